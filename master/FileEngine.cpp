#include "master/FileEngine.h"

#include "dsp/LimiterPeakDetector.h"
#include "dsp/PageMapping.h"
#include "dsp/StereoBuffer.h"
#include "dsp/WorkPool.h"
#include "master/GainSearch.h"
#include "master/MasterChain.h"
#include "master/MasterDecisions.h"
#include "master/MasterOutcome.h"
#include "master/MixReport.h"
#include "master/SongChunk.h"
#include "master/SongMeter.h"
#include "master/StreamingTarget.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace sk::master {

namespace {

constexpr std::size_t kRenderChunk = 4096;
constexpr int kBlock = 256;
// The saturator's oversampling adds its own delay after the limiter's look-ahead.
constexpr int kChainExtraDelay = 39;

// Moves plane[shift, frames) to plane[0, frames - shift) for both planes, in pieces
// on the pool. A piece writes over the first `shift` frames that the piece before it
// reads: those are kept aside before any piece moves.
void shiftBackSideBySide(std::vector<float>* const (&planes)[2], std::size_t frames, std::size_t shift,
                         WorkPool* pool)
{
    const std::size_t moved = frames - shift;
    const std::size_t pieces = planePieces(pool, moved, shift);
    const auto from = [&](std::size_t q) { return moved * q / pieces; };
    // kept[c][q] holds the sources [from(q + 1), from(q + 1) + shift): the last frames
    // piece q reads, which piece q + 1 writes first.
    std::vector<float> kept[2];
    for (std::size_t c = 0; c < 2; ++c) {
        kept[c].resize((pieces - 1) * shift);
        for (std::size_t q = 0; q + 1 < pieces; ++q) {
            const float* source = planes[c]->data() + from(q + 1);
            std::copy(source, source + shift, kept[c].data() + q * shift);
        }
    }
    runPieces(pool, 2 * pieces, [&](std::size_t p) {
        const std::size_t c = p % 2;
        const std::size_t q = p / 2;
        float* const plane = planes[c]->data();
        const std::size_t begin = from(q);
        const std::size_t end = from(q + 1);
        if (q + 1 == pieces) {
            std::move(plane + begin + shift, plane + end + shift, plane + begin);
            return;
        }
        // Moving down within the piece reads each source before it is written over.
        std::move(plane + begin + shift, plane + end, plane + begin);
        std::copy(kept[c].data() + q * shift, kept[c].data() + (q + 1) * shift, plane + end - shift);
    });
}

// Feeds both planes to a meter, reporting the share fed after each stretch; false once
// the progress asks to stop.
bool measure(SongMeter& meter, const std::vector<float>& left, const std::vector<float>& right, std::size_t frames,
             const prep::Progress& progress)
{
    return meter.processSong(left.data(), right.data(), frames, progress.pool, [&](std::size_t fed) {
        return progress.report(static_cast<float>(static_cast<double>(fed) / static_cast<double>(frames)));
    });
}

// The stages below `first` on `before`, the rest on `chain`, block by block.
void runChain(MasterChain& before, MasterChain& chain, std::size_t first, float* left, float* right, std::size_t count)
{
    for (std::size_t done = 0; done < count; done += kBlock) {
        StereoBuffer block;
        block.channels[0] = left + done;
        block.channels[1] = right + done;
        const int frames = static_cast<int>(std::min<std::size_t>(kBlock, count - done));
        for (std::size_t stage = 0; stage < MasterChain::kStages; ++stage)
            (stage < first ? before : chain).processStage(stage, block, frames);
    }
}

// Where the song's status keeps what the shared steps write.
constexpr JobStatusFields<FileSnapshot> kStatusFields{
    &FileSnapshot::mastered, &FileSnapshot::saveCount,
    &FileSnapshot::path, &FileSnapshot::channels, &FileSnapshot::sampleRate, &FileSnapshot::lengthSeconds,
    &FileSnapshot::note, &FileSnapshot::noteFile, &FileSnapshot::noteCount};

// The engine's own stages, between the shared ones.
constexpr std::int32_t kStageAnalysing = 2;
constexpr std::int32_t kStageMastering = 3;

} // namespace

FileEngine::FileEngine()
    : JobWorker(kStatusFields, {&unloadRequest, &loadPath},
                {"Could not start the mastering (no thread available).",
                 "Something went wrong while mastering this file."})
{
}

FileEngine::~FileEngine() { endWorker(); }

FileEngine::PreviewGains FileEngine::previewGains(float loudnessChangeDb, float beforeTruePeakDbtp) noexcept
{
    const float g = std::min(0.0f, -0.3f - (beforeTruePeakDbtp + loudnessChangeDb));
    return {g, g + loudnessChangeDb};
}

bool FileEngine::cancelled() const noexcept { return cancel.load() != 0 || stop.load() == 1; }

prep::Progress FileEngine::reporter(float offset, float scale, bool stoppable)
{
    prep::Progress step{&progress, &cancel, stoppable ? &stop : nullptr, offset, scale};
    step.pool = pool.get();
    if (progressSet)
        step.told = &progressSet;
    return step;
}

void FileEngine::requestUnload()
{
    {
        MutexLock lock(mutex);
        if (!worker.joinable())
            return;
        unloadRequest = 1;
        // A pass in progress works on what the unload throws away: it ends at once.
        cancel.exchange(1);
    }
    wake.notify_all();
}

void FileEngine::serve(Batch& batch)
{
    // An unload drops a process or save taken with it.
    if (batch.unload && !batch.load) {
        reset();
        return;
    }
    if (batch.load)
        loadSong(batch.loadPath);
    else if (batch.process && analysed != 0)
        processSong(0.0f);
    if (batch.save)
        save(batch.savePath, batch.saveBits, batch.saveGeneration);
}

void FileEngine::clearWork()
{
    analysed = 0;
    song.clear();
    songAnalysis = SongAnalysis();
}

void FileEngine::loadSong(const std::string& path)
{
    // Once the file is read the bar goes on from where it stood: a load never drops it
    // back to the start.
    AudioBuffer audio;
    if (!readFile(path, audio, 0.02f, kStageAnalysing))
        return;

    const prep::Progress step = reporter(0.08f, 0.17f, false);
    std::string error;
    bool ok = false;
    try {
        ok = analyse(audio, error, step);
    } catch (const std::bad_alloc&) {
        ok = false;
        error = kNoMemory;
    }
    if (ok) {
        processSong(0.25f);
        return;
    }
    clearWork();
    if (cancel.load() != 0) {
        interrupted(path, true);
        return;
    }
    MutexLock lock(mutex);
    showFailure(error.empty() ? kCouldNotAnalyze : error);
}

bool FileEngine::analyse(AudioBuffer& audio, std::string& error, const prep::Progress& step)
{
    clearWork();
    if (audio.channels <= 0 || audio.planes[0].size() < 4) {
        error = "The file holds no audio.";
        return false;
    }
    if (!(audio.sampleRate >= 8000.0 && audio.sampleRate <= 384000.0)) {
        error = "Unusual sample rate.";
        return false;
    }
    song.sampleRate = audio.sampleRate;
    song.channels = audio.channels;
    song.planes[0] = std::move(audio.planes[0]);
    song.planes[1] = std::move(audio.planes[1]);
    audio.clear();
    sourceChannels = song.channels;
    if (song.channels == 1) {
        song.planes[1] = song.planes[0];
        song.channels = 2;
    }
    const std::size_t frames = std::min(song.planes[0].size(), song.planes[1].size());
    if (frames < static_cast<std::size_t>(song.sampleRate * 2.0)) {
        error = "The file is shorter than two seconds.";
        song.clear();
        return false;
    }

    auto meter = std::make_unique<SongMeter>();
    meter->prepare(song.sampleRate);
    if (!measure(*meter, song.planes[0], song.planes[1], frames, step)) {
        song.clear();
        return false;
    }
    meter->evaluate(songAnalysis);
    // A song in which no block passed the loudness gates has no integrated loudness to
    // master from, even when enough hops counted for the record to be valid.
    if (!songAnalysis.isValid() || !(songAnalysis[song::gatedSeconds] > 0.0f)) {
        error = "Too little audio to measure (the file is silent or far too short).";
        song.clear();
        return false;
    }
    analysed = 1;
    return true;
}

bool FileEngine::render(const Prefs& chosen, FileResult& result, const prep::Progress& step)
{
    if (analysed == 0)
        return false;
    const double rate = song.sampleRate;
    const std::size_t frames = std::min(song.planes[0].size(), song.planes[1].size());

    MasterSettings settings;
    decideMasterSettings(settings, songAnalysis, chosen);
    // The calibration renders the whole song up to the limiter with the settings the
    // master uses: its render is the master's up to the gain, and its chain goes on from
    // the song's end into the tail.
    GainSearchContext calibrated;
    {
        std::vector<SongChunk> chunks(1);
        copySideBySide(song.planes[0], chunks[0].left, step.pool);
        copySideBySide(song.planes[1], chunks[0].right, step.pool);
        chunks[0].loudnessLufs = songAnalysis[song::maxShortTermLufs];
        const prep::Progress calibration = step.sub(0.0f, 0.6f);
        calibrateMasterSettings(settings, songAnalysis, chunks, rate, true,
                                [calibration](float p) { return calibration.report(p); }, step.pool, &calibrated);
    }
    if (cancelled())
        return false;

    result.sampleRate = rate;
    result.channels = 2;
    auto chain = std::make_unique<MasterChain>();
    chain->prepare(rate);
    chain->configure(settings, true);
    // The stages the master still has to run, from `first` on: the gain and the limiter
    // when the calibration's render can be taken, else every one.
    std::size_t first = 0;
    MasterChain* before = chain.get();
    if (calibrated.chains.size() == 1 && calibrated.rendered.size() == 1 &&
        calibrated.rendered[0].left.size() == song.planes[0].size() &&
        calibrated.rendered[0].right.size() == song.planes[1].size()) {
        result.left = std::move(calibrated.rendered[0].left);
        result.right = std::move(calibrated.rendered[0].right);
        calibrated.rendered.clear();
        first = MasterChain::kStages - 1;
        before = calibrated.chains[0].get();
    } else {
        result.left = song.planes[0];
        result.right = song.planes[1];
    }
    const std::size_t stages = chain->stages() - first;

    // The chain's stages as a pipeline over stretches of chunks: a stage works on a
    // stretch once the stage before it is done with it, and takes the stretches in order.
    // A stretch of several chunks makes each meeting of the stages pay for itself.
    constexpr std::size_t kChunksPerStretch = 8;
    constexpr std::size_t kStretch = kChunksPerStretch * kRenderChunk;
    const std::size_t stretches = (frames + kStretch - 1) / kStretch;
    // When only the limiter is left, its detector's readings of a stretch are made on the
    // pool, chunk by chunk side by side, a round before the limiter takes the stretch.
    // A chunk's readings start from the 32 frames before it, which for a stretch's first
    // chunk the limiter may be overwriting by then: the readings of each stretch keep
    // its last frames for the next.
    constexpr std::size_t kHistory = 32;
    constexpr std::size_t kRead = kLimiterPeakHistory; // of those, the ones a reading looks at
    const float threshold = first + 1 == MasterChain::kStages ? chain->limiterReadingThreshold() : 0.0f;
    const float gain = chain->limiterReadingGain();
    const bool readAhead = threshold > 0.0f;
    std::vector<float> readings[2];
    float history[2][2][kHistory] = {}; // for the stretch of that parity: left, right
    if (readAhead)
        for (std::vector<float>& room : readings)
            room.resize(kStretch);
    const bool rendered = runStages(
        step.pool, readAhead ? 2 : stages, stretches,
        [&](std::size_t stage, std::size_t s) {
            const std::size_t begin = s * kStretch;
            const std::size_t end = std::min(frames, (s + 1) * kStretch);
            float* read = readAhead ? readings[s % 2].data() : nullptr;
            if (readAhead && stage == 0) {
                const float* planes[2] = {result.left.data(), result.right.data()};
                const auto& carried = history[s % 2];
                runPieces(step.pool, (end - begin + kRenderChunk - 1) / kRenderChunk, [&](std::size_t q) {
                    if (cancelled())
                        return;
                    const std::size_t from = begin + q * kRenderChunk;
                    const std::size_t to = std::min(end, from + kRenderChunk);
                    // The chunk after the gain behind the frames the limiter's ring holds
                    // at `from`, read in one span.
                    float line[2][kRead + kRenderChunk];
                    for (std::size_t k = 0; k < kRead; ++k) {
                        const std::size_t at = from + k + kHistory - kRead; // the frame kRead before it
                        const bool song = at >= kHistory; // silence before the song
                        const bool kept = song && at < begin + kHistory;
                        for (std::size_t c = 0; c < 2; ++c)
                            line[c][k] = !song ? 0.0f
                                         : kept ? carried[c][at - begin] * gain
                                                : planes[c][at - kHistory] * gain;
                    }
                    for (std::size_t i = from; i < to; ++i) {
                        line[0][kRead + i - from] = planes[0][i] * gain;
                        line[1][kRead + i - from] = planes[1][i] * gain;
                    }
                    truePeak8xSpan(line[0] + kRead, line[1] + kRead, to - from, threshold, read + (from - begin));
                });
                if (end >= begin + kHistory)
                    for (std::size_t c = 0; c < 2; ++c)
                        std::copy(planes[c] + end - kHistory, planes[c] + end, history[(s + 1) % 2][c]);
                return;
            }
            // A cancelled pass is thrown away: each stage leaves its stretch at once.
            for (std::size_t start = begin; start < end && !cancelled(); start += kRenderChunk) {
                const std::size_t count = std::min(kRenderChunk, end - start);
                StereoBuffer block;
                block.channels[0] = result.left.data() + start;
                block.channels[1] = result.right.data() + start;
                if (readAhead)
                    chain->processLimiterStage(block, static_cast<int>(count), read + (start - begin), threshold);
                else
                    chain->processStage(first + stage, block, static_cast<int>(count));
                if ((readAhead || stage + 1 == stages) &&
                    !step.report(0.6f + 0.3f * static_cast<float>(static_cast<double>(start + count) /
                                                                  static_cast<double>(frames))))
                    return;
            }
        },
        [this] { return cancelled(); });
    if (!rendered || cancelled())
        return false;

    // Flush the chain's delay and shift the master back so that it lines up with the song.
    const auto tail = static_cast<std::size_t>(chain->latency() + kChainExtraDelay);
    std::vector<float> tailLeft(tail, 0.0f);
    std::vector<float> tailRight(tail, 0.0f);
    runChain(*before, *chain, first, tailLeft.data(), tailRight.data(), tail);
    if (tail < frames) {
        std::vector<float>* const planes[2] = {&result.left, &result.right};
        shiftBackSideBySide(planes, frames, tail, step.pool);
        std::copy(tailLeft.begin(), tailLeft.end(), result.left.begin() + static_cast<std::ptrdiff_t>(frames - tail));
        std::copy(tailRight.begin(), tailRight.end(), result.right.begin() + static_cast<std::ptrdiff_t>(frames - tail));
    }

    auto meter = std::make_unique<SongMeter>();
    meter->prepare(rate);
    if (!measure(*meter, result.left, result.right, frames, step.sub(0.9f, 0.1f)))
        return false;
    meter->evaluate(result.measures.after);

    result.measures.before = songAnalysis;
    result.measures.settings = settings;
    MasterOutcome outcome; // no vocal instance is consulted for a file
    result.measures.report = writeMixReport(songAnalysis, settings, outcome, false);
    writeStreamingParagraph(result.measures.report, result.measures.after[song::integratedLufs],
                            result.measures.after[song::truePeakDbtp], false);
    result.measures.loudnessChangeDb = result.measures.after[song::integratedLufs] - songAnalysis[song::integratedLufs];
    result.measures.sampleRate = rate;
    result.measures.channels = sourceChannels;
    return true;
}

void FileEngine::processSong(float offset)
{
    const Prefs chosen = beginProcess(&prefs, stop, kStageMastering);
    setProgress(offset);
    const prep::Progress step = reporter(offset, 1.0f - offset, true);

    auto result = std::make_unique<FileResult>();
    bool ok = false;
    const char* failure = kProcessingFailed;
    try {
        ok = render(chosen, *result, step);
    } catch (const std::bad_alloc&) {
        ok = false;
        failure = kNoMemoryToProcess;
    }
    if (!ok) {
        if (cancelled())
            processStopped();
        else
            processFailed(failure);
        return;
    }

    auto buffer = std::make_unique<prep::PreviewBuffer>();
    buffer->prepared.sampleRate = result->sampleRate;
    buffer->prepared.channels = result->channels;
    buffer->prepared.planes[0] = std::move(result->left);
    buffer->prepared.planes[1] = std::move(result->right);
    buffer->original = &song;
    buffer->sampleRate = result->sampleRate;
    const auto framesOf = [](const AudioBuffer& a) -> std::int64_t {
        return a.channels > 0 ? static_cast<std::int64_t>(a.planes[0].size()) : 0;
    };
    buffer->frames = std::min(framesOf(song), framesOf(buffer->prepared));
    const PreviewGains gains = previewGains(result->measures.loudnessChangeDb, songAnalysis[song::truePeakDbtp]);
    buffer->preparedGain = static_cast<float>(std::pow(10.0, gains.masterDb * 0.05));
    buffer->originalGain = static_cast<float>(std::pow(10.0, gains.songDb * 0.05));
    publishPreview(std::move(buffer));

    {
        MutexLock lock(mutex);
        status.measures = result->measures;
        status.prefs = chosen;
        showNewResult();
    }
    setProgress(1.0f);
    setStage(kResultShown, 0);
}

void FileEngine::save(const std::string& path, std::int32_t bits, std::int32_t generation)
{
    savePreview(path, bits, generation, &FileSnapshot::mastered, &FileSnapshot::saveCount,
                {{&FileSnapshot::path, "The mastered song cannot be saved over the original song."}});
}

} // namespace sk::master
