/*
 * Links one master entry to its peers in a shared registry by matching their recent audio feeds.
 * exchange reads a window of the own feed and of each linked peer's ring-buffer feed, offset by
 * their start markers, and finds their delay by cross-correlating high-passed copies. It then
 * compares gated K-weighted block power over the aligned samples, picks one peer, and keeps
 * measurements in a history spaced in time and song position. The level it publishes is built from
 * that history, under the mutex, together with the chosen peer's fields. ownWindow and peerWindow
 * are member buffers that readFeedWindow fills and compareLoudness reads, so each peer must be
 * compared before the next one is read.
 */
#include "master/InTheMixLink.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "master/Registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace sk {

namespace {

// The entry's first flag byte: cleared with the master result, marks the preferred peer.
constexpr std::size_t kFirstFlag = 2;

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Acquire load of a sample counter, so feed samples read after it are at least as new as the
// count.
std::int64_t loadCount(std::int64_t& field) { return std::atomic_ref<std::int64_t>(field).load(std::memory_order_acquire); }

template <class T>
T loadRelaxed(T& field)
{
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

// Two identical 150 Hz second-order high-pass sections in series, each starting fresh; the corner
// is held just under Nyquist for low rates.
void highPassTwice(std::vector<float>& samples, double rate)
{
    const BiquadCoeffs c = designBiquad(kBiquadHighPass, rate, std::min(150.0, 0.4995 * rate), 0.7071, 0.0);
    for (int pass = 0; pass < 2; ++pass) {
        BiquadSection section{c};
        section.process(samples.data(), samples.size());
    }
}

// Applies the two K-weighting stages from LoudnessMeter in order, shelf then high-pass, in place.
void kWeight(std::vector<float>& samples, double rate)
{
    LoudnessMeter::WeightingStage shelf;
    LoudnessMeter::WeightingStage highPass;
    LoudnessMeter::designKWeighting(rate, shelf, highPass);
    for (const LoudnessMeter::WeightingStage* stage : {&shelf, &highPass}) {
        BiquadSection section{BiquadCoeffs{stage->b0, stage->b1, stage->b2, stage->a1, stage->a2}};
        section.process(samples.data(), samples.size());
    }
}

struct Measurement {
    std::shared_ptr<master::Entry> peer;
    PeerMatch match;
    float ratio = 1.0f;
    float levelDb = 0.0f;
    double firstPower = 0.0;
    double secondPower = 0.0;
    bool valid = false;
};

} // namespace

// Copies the `window` samples that end `back` samples before the newest one out of the entry's
// ring buffer. The copy is checked afterwards: if the writer has gone past `first + length`, the
// slot of the oldest sample read may hold newer audio and the read fails.
bool InTheMixLink::readFeedWindow(master::Entry& entry, std::int64_t window, std::int64_t back, std::vector<float>& out)
{
    if (window + back > kFeedReach)
        return false;
    const std::int64_t counter = loadCount(entry.writeCounter);
    if (counter < window + back)
        return false;
    // Example: counter 10, window 4, back 2 gives positions 4 to 7.
    const std::int64_t first = counter - back - window;
    const std::int64_t length = static_cast<std::int64_t>(entry.feed.size());
    out.resize(static_cast<std::size_t>(window));
    for (std::int64_t i = 0; i < window; ++i)
        out[static_cast<std::size_t>(i)] = loadRelaxed(entry.feed[static_cast<std::size_t>((first + i) % length)]);
    // The fence orders the relaxed sample loads before the counter reload. With a length of 8 and
    // first 4, a reloaded counter of 13 means position 12 overwrote slot 4, and the read fails.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::int64_t after = std::atomic_ref<std::int64_t>(entry.writeCounter).load(std::memory_order_relaxed);
    return after - first <= length;
}

void InTheMixLink::compareLoudness(const PeerMatch& match, double feedRate, float* outLevelDb, float* outRatio,
                                   bool* outValid, double* outFirstPower, double* outSecondPower)
{
    *outRatio = 1.0f;
    *outValid = false;
    *outLevelDb = 0.0f;
    *outFirstPower = 0.0;
    *outSecondPower = 0.0;

    // Pairs own[begin + i] with peer[begin + i + lag] and trims both ends. With w 10 and lag 3,
    // own 0..6 meets peer 3..9; with lag -3, own 3..9 meets peer 0..6.
    const std::int64_t w = static_cast<std::int64_t>(std::min(ownWindow.size(), peerWindow.size()));
    const std::int64_t lag = match.lag;
    const std::int64_t begin = std::max<std::int64_t>(0, -lag);
    const std::int64_t end = std::min(w, w - lag);
    const std::int64_t aligned = std::max<std::int64_t>(0, end - begin);
    ownWeighted.resize(static_cast<std::size_t>(aligned));
    peerWeighted.resize(static_cast<std::size_t>(aligned));
    for (std::int64_t i = 0; i < aligned; ++i) {
        ownWeighted[static_cast<std::size_t>(i)] = ownWindow[static_cast<std::size_t>(begin + i)];
        peerWeighted[static_cast<std::size_t>(i)] = peerWindow[static_cast<std::size_t>(begin + i + lag)];
    }
    kWeight(ownWeighted, feedRate);
    kWeight(peerWeighted, feedRate);

    // Blocks of 0.4 s, at least 16 samples. The first 0.05 s is left out, and so is any tail
    // shorter than a block.
    std::int64_t block = static_cast<std::int64_t>(0.4 * feedRate);
    if (block <= 16)
        block = 16;
    const std::int64_t skip = static_cast<std::int64_t>(0.05 * feedRate);
    if (aligned - skip < block)
        return;
    const std::int64_t blocks = (aligned - skip) / block;

    // match.levelDb is applied as a power factor to the own side, so the ratio and level below
    // include it.
    const double gain = std::pow(10.0, match.levelDb * 0.1);
    std::vector<double> p1(static_cast<std::size_t>(blocks));
    std::vector<double> p2(static_cast<std::size_t>(blocks));
    double sum1 = 0.0;
    double sum2 = 0.0;
    double largest = 0.0;
    for (std::int64_t b = 0; b < blocks; ++b) {
        double s1 = 0.0;
        double s2 = 0.0;
        for (std::int64_t i = skip + b * block; i < skip + (b + 1) * block; ++i) {
            s1 += static_cast<double>(ownWeighted[static_cast<std::size_t>(i)]) * ownWeighted[static_cast<std::size_t>(i)];
            s2 += static_cast<double>(peerWeighted[static_cast<std::size_t>(i)]) * peerWeighted[static_cast<std::size_t>(i)];
        }
        p1[static_cast<std::size_t>(b)] = s1 * gain;
        p2[static_cast<std::size_t>(b)] = s2;
        sum1 += s1 * gain;
        sum2 += s2;
        largest = std::max(largest, s1 * gain);
    }
    *outRatio = sum2 > 0.0 ? static_cast<float>(sum1 / sum2) : 1.0f;

    // Gate relative to the loudest block: only blocks whose own power is within 20 dB of it count,
    // on both sides.
    double kept1 = 0.0;
    double kept2 = 0.0;
    for (std::size_t b = 0; b < p1.size(); ++b) {
        if (p1[b] >= 0.01 * largest) {
            kept1 += p1[b];
            kept2 += p2[b];
        }
    }
    // Also invalid when the loudest block's mean square is at or below 1e-6, that is -60 dB.
    const bool valid = kept1 > 0.0 && kept2 > 0.0 && largest / static_cast<double>(block) > 1e-6;
    *outValid = valid;
    if (valid) {
        *outLevelDb = static_cast<float>(10.0 * std::log10(kept1 / kept2));
        *outFirstPower = kept1 / static_cast<double>(block);
        *outSecondPower = kept2 / static_cast<double>(block);
    }
}

void InTheMixLink::exchange(master::Registry& registry, master::Entry* own)
{
    if (own == nullptr)
        return;
    const double feedRate = own->feedRate;
    // Lazily sized to a 4 s window the first time, or whenever the correlator is unprepared.
    if (correlator.window <= 0 || !correlator.fft)
        correlator.prepare(static_cast<unsigned>(4.0 * feedRate), static_cast<unsigned>(0.5 * feedRate));

    // Snapshot of generation. A history record is added only if generation still holds this value
    // when the results are stored.
    std::uint32_t generationSeen = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        generationSeen = generation;
    }
    std::vector<std::shared_ptr<master::Entry>> peers;
    registry.withEntries([&](std::vector<std::shared_ptr<master::Entry>>& entries) {
        for (const std::shared_ptr<master::Entry>& entry : entries)
            if (entry.get() != own)
                peers.push_back(entry);
    });

    // When the own link byte is 0, only peerCount and historyCount are refreshed, and the history
    // is left as it is.
    if (std::atomic_ref<std::uint8_t>(own->linkByte).load() == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        peerCount = 0;
        historyCount = static_cast<std::int32_t>(history.size());
        return;
    }

    const std::int64_t window = correlator.window;
    const std::int32_t steps = own->decimationSteps;
    std::int64_t count = 0;
    std::vector<Measurement> measurements;
    for (const std::shared_ptr<master::Entry>& peer : peers) {
        if (std::atomic_ref<std::uint8_t>(peer->linkByte).load() != 1)
            continue;
        // Counts every peer whose link byte is 1, including those skipped below.
        ++count;
        const std::int64_t ownStart = loadCount(own->startMarker);
        const std::int64_t peerStart = loadCount(peer->startMarker);
        if (ownStart < 0 || peerStart < 0)
            continue;
        // Start markers are scaled down by 2^steps of the own entry. With steps 2 and a difference
        // of 400, the lag is 100 feed samples. Peers more than one second of feed apart are
        // skipped.
        const std::int64_t lag = (peerStart - ownStart) / (std::int64_t{1} << steps);
        if (static_cast<double>(std::llabs(lag)) > feedRate)
            continue;
        // The entry whose marker is later is read `|lag|` samples back from its newest sample, and
        // the other is read at its newest.
        const bool peerBehind = lag >= 0;
        if (!readFeedWindow(*own, window, peerBehind ? 0 : -lag, ownWindow))
            continue;
        if (!readFeedWindow(*peer, window, peerBehind ? lag : 0, peerWindow))
            continue;
        // The high-pass runs on copies, because compareLoudness reads the unfiltered windows.
        ownFiltered = ownWindow;
        peerFiltered = peerWindow;
        highPassTwice(ownFiltered, feedRate);
        highPassTwice(peerFiltered, feedRate);
        Measurement m;
        m.peer = peer;
        m.match = crossCorrelationDelay(correlator, peerFiltered, ownFiltered, true);
        if (!m.match.found)
            continue;
        compareLoudness(m.match, feedRate, &m.levelDb, &m.ratio, &m.valid, &m.firstPower, &m.secondPower);
        measurements.push_back(std::move(m));
    }

    bool markedOwn = false;
    const Measurement* chosen = nullptr;
    std::uint8_t chosenFlag = 0;
    float chosenLevel = 0.0f;
    for (const Measurement& m : measurements) {
        // A peer whose ratio exceeds 0.85 is kept only when its flag is 1, and markedOwn records
        // that such a peer was seen. Among the rest, a non-zero flag beats zero, and within the
        // same flag state the higher levelsDb[1] wins. On a tie the earlier peer stays.
        const std::uint8_t flag = std::atomic_ref<std::uint8_t>(m.peer->resultFlags[kFirstFlag]).load();
        if (m.ratio > 0.85f) {
            markedOwn = true;
            if (flag != 1)
                continue;
        }
        const float level = loadRelaxed(m.peer->levelsDb[1]);
        const bool better = chosen == nullptr || (flag != 0 && chosenFlag == 0) ||
                            ((flag != 0) == (chosenFlag != 0) && level > chosenLevel);
        if (better) {
            chosen = &m;
            chosenFlag = flag;
            chosenLevel = level;
        }
    }

    std::lock_guard<std::mutex> lock(mutex);
    peerCount = count;
    if (chosen == nullptr) {
        linked = false;
        mostlyOwn = markedOwn;
        return;
    }
    // A change of chosen peer discards the history measured against the previous one.
    if (chosen->peer.get() != lastPeer) {
        history.clear();
        lastPeer = chosen->peer.get();
    }
    const std::int64_t now = clock ? clock() : steadyNs();
    const std::int64_t position = loadCount(own->startMarker);
    // A new record needs the position to have moved by at least one window of undecimated samples,
    // at least 4 s since the last record, and a valid measurement.
    const bool spaced = history.empty() || historyPosition < 0 ||
                        std::llabs(position - historyPosition) >= (std::int64_t{1} << steps) * window;
    if (generation == generationSeen && now - historyTimeNs >= 4000000000LL && chosen->valid && spaced) {
        history.push_back({chosen->levelDb, chosen->firstPower, chosen->secondPower});
        // kMaxHistory bounds the history, dropping the oldest records first.
        while (history.size() > kMaxHistory)
            history.pop_front();
        // Records a measurement's place and time so the next one waits for new audio.
        historyPosition = position;
        historyTimeNs = now;
    }
    if (!history.empty()) {
        std::vector<float> sorted;
        for (const Record& r : history)
            sorted.push_back(r.levelDb);
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        // Upper median for even n. Records more than 6 dB from it are left out of the power sums,
        // and the median itself is used when the sums are empty.
        const float median = sorted[n / 2];
        double s1 = 0.0;
        double s2 = 0.0;
        for (const Record& r : history) {
            if (std::fabs(r.levelDb - median) <= 6.0f) {
                s1 += r.firstPower;
                s2 += r.secondPower;
            }
        }
        levelDb = s1 > 0.0 && s2 > 0.0 ? static_cast<float>(10.0 * std::log10(s1 / s2)) : median;
        // Half the interquartile range, only once there are four records. For n = 4 it is
        // (sorted[3] - sorted[1]) / 2.
        spreadDb = n >= 4 ? (sorted[3 * n / 4] - sorted[n / 4]) * 0.5f : 0.0f;
    }
    linked = true;
    peerFlag = chosenFlag;
    mostlyOwn = chosen->ratio > 0.85f;
    peak = chosen->match.peak;
    chosenMatch = chosen->match;
    peerLevel = chosenLevel;
    ownLevel = loadRelaxed(own->levelsDb[1]);
    master::Entry& p = *chosen->peer;
    peerBytes = {loadRelaxed(p.role), loadRelaxed(p.flagA), loadRelaxed(p.flagB)};
    peerTargetLoudness = loadRelaxed(p.targetLoudness);
    for (std::size_t i = 0; i < peerPublished.size(); ++i)
        peerPublished[i] = loadRelaxed(p.published[i]);
    historyCount = static_cast<std::int32_t>(history.size());
}

} // namespace sk
