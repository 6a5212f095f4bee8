// Records what other JACK clients play: connects its two inputs to the given output
// ports and writes the frames it keeps to a file of interleaved 32-bit floats (left,
// right). Prints the frame count, the peak, the xruns the server told of and the
// cycles of the server's clock that passed without this client (a busy machine).
//   orva_jack_capture SOURCE-LEFT SOURCE-RIGHT FRAMES OUT-FILE [SKIP-FRAMES]
//   orva_jack_capture SOURCE-LEFT SOURCE-RIGHT FRAMES OUT-FILE --from-sound
// With a number of frames to skip, it keeps the frames after those. With --from-sound
// it first waits for one whole cycle of exact silence on both ports (a stopped
// player), says "armed" on a line of its own, and keeps the frames from the first
// sample that is not zero: a test clicks PLAY once it reads "armed" and so records
// the sound from its very start, however late the click is taken. Every wait has a
// bound only as a guard against a hang.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

enum Phase : int { waitingForSilence, armed, keeping };

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    std::vector<float> samples; // interleaved
    std::size_t wanted = 0;
    std::size_t skip = 0;
    std::size_t seen = 0;
    bool fromSound = false;
    std::atomic<int> phase{keeping};
    std::atomic<std::size_t> kept{0};
    // The server's frame clock at the start of the cycle after the last one kept from.
    jack_nframes_t nextCycle = 0;
    std::atomic<int> xruns{0};
    std::atomic<int> xrunsWhileKeeping{0};
    std::atomic<int> cyclesMissed{0};
};

int process(jack_nframes_t frames, void* arg)
{
    auto& r = *static_cast<Recorder*>(arg);
    const auto* left = static_cast<const float*>(jack_port_get_buffer(r.ports[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(r.ports[1], frames));
    const jack_nframes_t cycle = jack_last_frame_time(r.client);
    std::size_t kept = r.kept.load(std::memory_order_relaxed);
    jack_nframes_t i = 0;
    int phase = r.phase.load(std::memory_order_relaxed);
    if (phase == waitingForSilence) {
        bool silent = true;
        for (jack_nframes_t k = 0; k < frames && silent; ++k)
            silent = left[k] == 0.0f && right[k] == 0.0f;
        if (silent)
            r.phase.store(armed, std::memory_order_release);
        return 0;
    }
    if (phase == armed) {
        while (i < frames && left[i] == 0.0f && right[i] == 0.0f)
            ++i;
        if (i == frames)
            return 0;
        phase = keeping;
        r.phase.store(keeping, std::memory_order_release);
    } else if (r.fromSound && kept > 0 && kept < r.wanted && cycle != r.nextCycle) {
        r.cyclesMissed.fetch_add(1, std::memory_order_relaxed);
    }
    for (; i < frames && kept < r.wanted; ++i, ++r.seen) {
        if (r.seen < r.skip)
            continue;
        r.samples[2 * kept] = left[i];
        r.samples[2 * kept + 1] = right[i];
        ++kept;
    }
    r.nextCycle = cycle + frames;
    r.kept.store(kept, std::memory_order_release);
    return 0;
}

int xrun(void* arg)
{
    auto& r = *static_cast<Recorder*>(arg);
    r.xruns.fetch_add(1);
    const std::size_t kept = r.kept.load(std::memory_order_acquire);
    if (r.phase.load(std::memory_order_acquire) == keeping && kept > 0 && kept < r.wanted)
        r.xrunsWhileKeeping.fetch_add(1);
    return 0;
}

// Waits until `done` holds or the guard runs out; says whether it holds.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds guard)
{
    const auto limit = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOURCE-LEFT SOURCE-RIGHT FRAMES OUT-FILE [SKIP-FRAMES | --from-sound]\n",
                     argv[0]);
        return 2;
    }
    Recorder recorder;
    recorder.wanted = std::strtoul(argv[3], nullptr, 10);
    recorder.fromSound = argc > 5 && std::strcmp(argv[5], "--from-sound") == 0;
    recorder.skip = argc > 5 && !recorder.fromSound ? std::strtoul(argv[5], nullptr, 10) : 0;
    recorder.samples.assign(2 * recorder.wanted, 0.0f);
    if (recorder.fromSound)
        recorder.phase.store(waitingForSilence);

    jack_status_t status{};
    jack_client_t* client = jack_client_open("orva-capture", JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "cannot open a JACK client (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    recorder.client = client;
    recorder.ports[0] = jack_port_register(client, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recorder.ports[1] = jack_port_register(client, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (recorder.ports[0] == nullptr || recorder.ports[1] == nullptr ||
        jack_set_process_callback(client, process, &recorder) != 0 ||
        jack_set_xrun_callback(client, xrun, &recorder) != 0 || jack_activate(client) != 0) {
        std::fprintf(stderr, "cannot set the JACK client up\n");
        jack_client_close(client);
        return 1;
    }
    for (int c = 0; c < 2; ++c) {
        if (jack_connect(client, argv[1 + c], jack_port_name(recorder.ports[c])) != 0) {
            std::fprintf(stderr, "cannot connect %s\n", argv[1 + c]);
            jack_client_close(client);
            return 1;
        }
    }

    const double rate = jack_get_sample_rate(client);
    const auto seconds = [](double s) { return std::chrono::milliseconds(static_cast<long>(1000.0 * s)); };
    bool waited = true;
    if (recorder.fromSound) {
        // Until the silence: the cycles before the connection was made may hold the
        // ports' old buffers, so only a whole silent cycle after it counts.
        waited = waitFor([&] { return recorder.phase.load(std::memory_order_acquire) != waitingForSilence; },
                         seconds(60.0));
        if (!waited) {
            std::fprintf(stderr, "the outputs never fell silent\n");
        } else {
            std::printf("armed\n");
            std::fflush(stdout);
            waited = waitFor([&] { return recorder.phase.load(std::memory_order_acquire) == keeping; },
                             seconds(60.0));
            if (!waited)
                std::fprintf(stderr, "no sound came\n");
        }
    }
    if (waited)
        waitFor([&] { return recorder.kept.load(std::memory_order_acquire) >= recorder.wanted; },
                seconds(30.0 + 4.0 * static_cast<double>(recorder.wanted + recorder.skip) / rate));
    jack_deactivate(client);
    jack_client_close(client);

    const std::size_t kept = recorder.kept.load();
    float peak = 0.0f;
    for (std::size_t i = 0; i < 2 * kept; ++i)
        peak = std::max(peak, std::fabs(recorder.samples[i]));
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr || std::fwrite(recorder.samples.data(), sizeof(float), 2 * kept, out) != 2 * kept) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        if (out != nullptr)
            std::fclose(out);
        return 1;
    }
    std::fclose(out);
    std::printf("frames=%zu rate=%.0f xruns=%d while-kept=%d cycles-missed=%d peak=%.9g\n", kept, rate,
                recorder.xruns.load(), recorder.xrunsWhileKeeping.load(), recorder.cyclesMissed.load(),
                static_cast<double>(peak));
    return kept == recorder.wanted ? 0 : 1;
}
