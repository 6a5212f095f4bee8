// Records what other JACK clients play: connects its two inputs to the given output
// ports, skips a number of frames, then keeps the next ones and writes them to a file of
// interleaved 32-bit floats (left, right). Prints the frame count and the peak.
//   orva_jack_capture SOURCE-LEFT SOURCE-RIGHT FRAMES OUT-FILE [SKIP-FRAMES]
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Recorder {
    jack_port_t* ports[2] = {nullptr, nullptr};
    std::vector<float> samples; // interleaved
    std::size_t wanted = 0;
    std::size_t skip = 0;
    std::size_t seen = 0;
    std::atomic<std::size_t> kept{0};
};

int process(jack_nframes_t frames, void* arg)
{
    auto& r = *static_cast<Recorder*>(arg);
    const auto* left = static_cast<const float*>(jack_port_get_buffer(r.ports[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(r.ports[1], frames));
    std::size_t kept = r.kept.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames && kept < r.wanted; ++i, ++r.seen) {
        if (r.seen < r.skip)
            continue;
        r.samples[2 * kept] = left[i];
        r.samples[2 * kept + 1] = right[i];
        ++kept;
    }
    r.kept.store(kept, std::memory_order_release);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOURCE-LEFT SOURCE-RIGHT FRAMES OUT-FILE [SKIP-FRAMES]\n", argv[0]);
        return 2;
    }
    Recorder recorder;
    recorder.wanted = std::strtoul(argv[3], nullptr, 10);
    recorder.skip = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 0;
    recorder.samples.assign(2 * recorder.wanted, 0.0f);

    jack_status_t status{};
    jack_client_t* client = jack_client_open("orva-capture", JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "cannot open a JACK client (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    recorder.ports[0] = jack_port_register(client, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recorder.ports[1] = jack_port_register(client, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (recorder.ports[0] == nullptr || recorder.ports[1] == nullptr ||
        jack_set_process_callback(client, process, &recorder) != 0 || jack_activate(client) != 0) {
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
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(
                           2000.0 + 3000.0 * static_cast<double>(recorder.wanted + recorder.skip) / rate));
    while (recorder.kept.load(std::memory_order_acquire) < recorder.wanted &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    std::printf("frames=%zu rate=%.0f peak=%.9g\n", kept, rate, static_cast<double>(peak));
    return kept == recorder.wanted ? 0 : 1;
}
