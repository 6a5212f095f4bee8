/*
 * Prepares one take on a worker thread and plays the result on the audio thread. Interface calls
 * set requests and settings under the mutex, raise cancel or settingsChanged to interrupt the
 * running step, and wake the worker. serve then handles one round in a fixed order: reset,
 * optional lead vocal, alignment, analysis and processing, then save. Each finished pass publishes
 * a preview buffer and a result that copyResultIfNewer hands out once per generation.
 * renderPreview takes no lock: it reads the preview through acquirePreview and releasePreview and
 * shares its playing state through atomic members.
 */
#include "prep/Job.h"

#include "engine/io/AudioFile.h"
#include "prep/TakeAlignment.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

namespace sk::prep {

namespace {

// This is the largest shift, in seconds, that alignTake may apply to the take.
constexpr float kMaxShiftSeconds = 1.5f;

// NaN and anything under 0.0005 become 0. The rest is capped at 1.5 and rounded to thousandths
// (0.12345 becomes 0.123), so jitter below that compares equal in applyPageSettings.
float roundAmount(float v) noexcept
{
    if (!(v >= 0.0005f))
        return 0.0f;
    return static_cast<float>(std::round(std::min(static_cast<double>(v), 1.5) * 1000.0) * 0.001);
}

// NaN becomes -18. The target is held to -30..-10 and rounded to tenths, so -14.27 becomes -14.3.
float roundTarget(float t) noexcept
{
    if (std::isnan(t))
        return -18.0f;
    if (t < -30.0f)
        return -30.0f;
    return static_cast<float>(std::round(std::min(static_cast<double>(t), -10.0) * 10.0) * 0.1);
}

// The shared steps show the stages of the take's status under these numbers.
static_assert(kStageNoFile == Job::kNothingLoaded && kStageLoading == Job::kReading &&
              kStagePrepared == Job::kResultShown && kStageCantPrepare == Job::kFailed);

// Where the take's status keeps what the shared steps write.
constexpr JobStatusFields<FileSnapshot> kStatusFields{
    &FileSnapshot::prepared, &FileSnapshot::saveCounter,
    &FileSnapshot::takePath, &FileSnapshot::fileChannels, &FileSnapshot::fileRate, &FileSnapshot::durationSeconds,
    &FileSnapshot::noteText, &FileSnapshot::noteFileName, &FileSnapshot::noteCounter};

} // namespace

// The base gets the status fields above, this job's extra request members and two failure texts.
Job::Job()
    : JobWorker(kStatusFields, {&resetRequest, &takePath, &leadRequest, &leadPath},
                {"Could not start the preparation (no thread available).",
                 "Something went wrong while preparing this file."})
{
}

// The worker is ended here, while this class's members still exist; the base destructor runs only
// after they are destroyed.
Job::~Job() { endWorker(); }

// The values come in page order: clean-up, level, de-ess, de-mud, target loudness, de-breath.
PageSettings Job::roundPageSettings(const float values[6]) noexcept
{
    PageSettings s;
    s.cleanUp = roundAmount(values[0]);
    s.level = roundAmount(values[1]);
    s.deEss = roundAmount(values[2]);
    s.deMud = roundAmount(values[3]);
    s.targetLufs = roundTarget(values[4]);
    s.deBreath = roundAmount(values[5]);
    return s;
}

// offset and scale are the share of the bar a step fills, as loadTake uses them: without a lead,
// analysis spans 0.08 to 0.20 and processing starts there. told is set only when progressSet is.
Progress Job::reporter(float offset, float scale)
{
    Progress step;
    step.progress = &progress;
    step.cancel = &cancel;
    step.pool = pool.get();
    step.offset = offset;
    step.scale = scale;
    if (progressSet)
        step.told = &progressSet;
    return step;
}

void Job::requestLead(const std::string& path)
{
    {
        MutexLock lock(mutex);
        // No request is queued when the worker cannot be started.
        if (!startWorker())
            return;
        leadRequest = 1;
        leadPath = path;
        // An empty path asks for the lead to be removed, so nothing is shown as loading.
        status.leadLoading = path.empty() ? 0 : 1;
        status.leadMessage.clear();
        // cancel interrupts the worker's current step, and waking happens only after the lock is
        // released.
        cancel.store(1);
    }
    wake.notify_all();
}

void Job::requestReset()
{
    // Playback stops at once without the lock, since renderPreview reads playing as an atomic.
    playing.exchange(0);
    {
        MutexLock lock(mutex);
        if (!worker.joinable())
            return;
        // Pending load, process and save are dropped, so the next round only resets.
        loadRequest = 0;
        processRequest = 0;
        saveRequest = 0;
        resetRequest = 1;
        cancel.store(1);
    }
    wake.notify_all();
}

void Job::applyPageSettings(const float values[6])
{
    // Settings are rounded first, so changes that round to the same values start no new pass.
    const PageSettings rounded = roundPageSettings(values);
    {
        MutexLock lock(mutex);
        if (rounded == settings)
            return;
        // The settings are stored even without a worker, so a later load uses them.
        settings = rounded;
        if (!worker.joinable())
            return;
        processRequest = 1;
        // settingsChanged is also a running pass's stop flag (see processTake), so the current
        // pass ends early and processRequest starts another.
        settingsChanged.store(1);
    }
    wake.notify_all();
}

PageSettings Job::pageSettings() const
{
    MutexLock lock(mutex);
    return settings;
}

void Job::postNote(const std::string& text, const std::string& fileName)
{
    MutexLock lock(mutex);
    showNote(text, fileName);
}

FileSnapshot Job::statusWithProgress() const
{
    // progress is an atomic updated outside the lock, so it is read on its own after the copy.
    FileSnapshot out = statusCopy();
    out.progress = progress.load();
    return out;
}

void Job::play(std::int32_t from)
{
    // The source switches in renderPreview only once the old source has faded to silence.
    source.exchange(from);
    playing.exchange(1);
}

void Job::playFrom(std::int32_t from, double seconds)
{
    source.exchange(from);
    // The source and seek are stored before playing is raised.
    seekRequest.exchange(seconds);
    playing.exchange(1);
}

// Seconds; renderPreview turns them into frames and jumps only while the source is silent.
void Job::seek(double seconds) { seekRequest.exchange(seconds); }

void Job::stop() { playing.exchange(0); }

Job::PlayerView Job::playerView() const
{
    PlayerView view;
    view.playing = playing.load() != 0;
    view.source = source.load();
    view.position = position.load();
    return view;
}

// Returns false when seenGeneration already matches. Otherwise it copies the result and records
// its generation under one lock, so the two belong together.
bool Job::copyResultIfNewer(std::int32_t& seenGeneration, ResultSnapshot& out)
{
    MutexLock lock(mutex);
    if (seenGeneration == status.generation)
        return false;
    out = result;
    seenGeneration = status.generation;
    return true;
}

void Job::serve(Batch& batch)
{
    // The order within one round: reset, lead, load or process, save.
    const bool resetOnly = batch.unload && !batch.load;
    // An unload without a load means a reset only.
    if (resetOnly)
        reset();
    // loadLead returns false only when interrupted. Once a lead request has been served (even with
    // a failure message) and no other take is asked for, the loaded take is queued for loading
    // again.
    if (batch.lead && loadLead(batch.leadPath) && !batch.unload && !batch.load) {
        // The loaded take is done again with the new lead, or without it.
        MutexLock lock(mutex);
        if (!status.takePath.empty()) {
            batch.load = true;
            batch.loadPath = status.takePath;
        }
    }
    if (resetOnly)
        return;
    // A load runs its own processing, so process runs only without a load and only on an analysed
    // take.
    if (batch.load)
        loadTake(batch.loadPath);
    else if (batch.process && take.analysed)
        processTake(0.0f);
    // Saving comes after any new result of this round.
    if (batch.save)
        save(batch.savePath, batch.saveBits, batch.saveGeneration);
}

void Job::clearWork()
{
    // Returns the take to unanalysed with its buffers emptied, so serve ignores process requests
    // until the next load succeeds.
    take.analysed = false;
    take.audio.clear();
    take.work.clear();
    take.analysedWork.clear();
    take.spares.clear();
    take.workAmount = -1.0f;
}

void Job::carryOver(FileSnapshot& fresh)
{
    // The lead fields move from status into the fresh status, so loading another take keeps the
    // lead and its message.
    fresh.leadPath = std::move(status.leadPath);
    fresh.leadFileName = std::move(status.leadFileName);
    fresh.leadLoaded = status.leadLoaded;
    fresh.leadLoading = status.leadLoading;
    fresh.leadMessage = std::move(status.leadMessage);
    fresh.leadCounter = status.leadCounter;
}

void Job::dropResult() { result = ResultSnapshot{}; }

bool Job::loadLead(const std::string& path)
{
    // An empty path removes the lead and every alignment figure. leadCounter rises on each
    // finished lead request, removal included.
    if (path.empty()) {
        leadPresent = 0;
        leadDescription = VocalDescription{};
        leadNorm = FeatureNorm{};
        MutexLock lock(mutex);
        status.leadPath.clear();
        status.leadFileName.clear();
        status.leadLoaded = 0;
        status.leadLoading = 0;
        status.leadMessage.clear();
        status.aligned = 0;
        status.alignResult = AlignResult{};
        status.alignText.clear();
        ++status.leadCounter;
        return true;
    }

    AudioBuffer audio;
    AudioFileInfo info;
    std::string message;
    // Reading and describing both watch cancel.
    const bool read = loadAudioFileLeavable(path, audio, info, message, kMaxLoadSeconds, &cancel, fileLoader);
    VocalDescription description;
    FeatureNorm norm;
    bool described = false;
    if (read) {
        Progress step;
        step.cancel = &cancel;
        step.pool = pool.get();
        described = describeVocal(audio, description, norm, step);
    }

    // The lead is replaced only when both steps succeed; otherwise the previous lead stays.
    if (read && described) {
        leadDescription = std::move(description);
        leadNorm = norm;
        leadPresent = 1;
        MutexLock lock(mutex);
        status.leadPath = path;
        status.leadFileName = fileNameOf(path);
        status.leadLoaded = 1;
        status.leadLoading = 0;
        status.leadMessage.clear();
        ++status.leadCounter;
        return true;
    }

    MutexLock lock(mutex);
    // An interrupted load is queued again unless quitting or another lead request is already
    // pending. Returning false keeps serve from reloading the take.
    if (cancel.load() == 1) {
        if (!quitRequest && !leadRequest) {
            leadRequest = 1;
            leadPath = path;
            status.leadLoading = 1;
        }
        return false;
    }
    // A real failure ends the request: its message is shown and true is returned.
    status.leadLoading = 0;
    if (read)
        status.leadMessage = "The lead vocal could not be described.";
    else
        status.leadMessage = message.empty() ? "Could not read the lead vocal." : message;
    ++status.leadCounter;
    return true;
}

void Job::loadTake(const std::string& path)
{
    // The fresh status the read leaves holds no alignment yet.
    AudioBuffer audio;
    // The stage shown depends on whether a lead will be aligned.
    if (!readFile(path, audio, 0.0f, leadPresent == 1 ? kStageAligning : kStageAnalysing))
        return;

    if (leadPresent == 1) {
        AudioBuffer aligned;
        AlignResult figures;
        std::string alignMessage;
        // Alignment fills 0.04..0.14 of the bar and analysis then 0.14..0.22; without a lead,
        // analysis fills 0.08..0.20.
        const Progress step = reporter(0.04f, 0.10f);
        bool ok = false;
        // Running out of memory becomes a message instead of escaping the worker.
        try {
            ok = alignTake(leadDescription, leadNorm, audio, aligned, figures, alignMessage, step, kMaxShiftSeconds);
        } catch (const std::bad_alloc&) {
            ok = false;
            alignMessage = "Not enough memory to align this file.";
        }
        // Cancel with no message is an interruption. Any other failure keeps the unaligned audio,
        // records why and goes on to analysis.
        if (ok) {
            audio = std::move(aligned);
            MutexLock lock(mutex);
            status.aligned = 1;
            status.alignResult = figures;
        } else if (cancel.load() == 1 && alignMessage.empty()) {
            interrupted(path, true);
            return;
        } else {
            MutexLock lock(mutex);
            status.alignText = alignMessage.empty() ? "The take could not be aligned." : alignMessage;
        }
    }

    setStage(kStageAnalysing, 1);
    const Progress step = leadPresent == 1 ? reporter(0.14f, 0.08f) : reporter(0.08f, 0.12f);
    std::string analysisMessage;
    bool analysed = false;
    try {
        analysed = take.analyse(audio, analysisMessage, step);
    } catch (const std::bad_alloc&) {
        analysed = false;
        analysisMessage = kNoMemory;
    }
    // processTake continues the bar from where analysis stopped.
    if (analysed) {
        processTake(leadPresent == 1 ? 0.22f : 0.20f);
        return;
    }
    // A failed analysis leaves no partly filled work behind.
    clearWork();
    if (cancel.load() == 1 && analysisMessage.empty()) {
        interrupted(path, true);
        return;
    }
    MutexLock lock(mutex);
    showFailure(analysisMessage.empty() ? kCouldNotAnalyze : analysisMessage);
}

void Job::processTake(float start)
{
    // beginProcess returns the settings this pass uses. settingsChanged doubles as the pass's stop
    // flag, so a settings change ends it early.
    const PageSettings used = beginProcess(&settings, settingsChanged, kStagePreparing);
    Progress step = reporter(start, 1.0f - start);
    step.stop = &settingsChanged;
    setProgress(start);

    std::string failure;
    try {
        PassResult pass;
        if (take.process(used, pass, step)) {
            auto buffer = std::make_unique<PreviewBuffer>();
            buffer->prepared = std::move(pass.audio);
            // The original is pointed at rather than copied, so the preview plays take.audio as it
            // stands.
            buffer->original = &take.audio;
            buffer->sampleRate = buffer->prepared.sampleRate;
            const auto framesOf = [](const AudioBuffer& a) {
                return a.channels < 1 ? std::int64_t{0} : static_cast<std::int64_t>(a.planes[0].size());
            };
            // frames is the shorter of the two lengths, so either source can be read at any
            // position.
            buffer->frames = std::min(framesOf(take.audio), framesOf(buffer->prepared));
            buffer->setGains(pass.report.loudnessChangeDb, pass.report.before.samplePeakDb);
            // The result that stops playing lends its storage to the next pass's copy.
            if (const auto retired = publishPreview(std::move(buffer)))
                take.recycle(retired->prepared);
            {
                // Status and result are updated under one lock, so readers see both from the same
                // pass.
                MutexLock lock(mutex);
                status.report = pass.report;
                status.settingsUsed = used;
                showNewResult();
                result.columns = pass.columns;
                result.originalPeak = std::move(pass.originalPeak);
                result.preparedPeak = std::move(pass.preparedPeak);
                result.rideDb = std::move(pass.rideDb);
                result.frameClass = std::move(pass.frameClass);
            }
            setProgress(1.0f);
            setStage(kStagePrepared, 0);
            return;
        }
        // A false return after cancel or a settings change counts as a stop, not a failure.
        if (cancel.load() != 0 || settingsChanged.load() != 0) {
            processStopped();
            return;
        }
        failure = kProcessingFailed;
    } catch (const std::bad_alloc&) {
        failure = kNoMemoryToProcess;
    }
    processFailed(failure);
}

void Job::save(const std::string& path, std::int32_t bits, std::int32_t generation)
{
    // Each pair names a status path the save must not overwrite and the text shown if it would.
    savePreview(path, bits, generation, &FileSnapshot::prepared, &FileSnapshot::saveCounter,
                {{&FileSnapshot::takePath, "The prepared take cannot be saved over the original recording."},
                 {&FileSnapshot::leadPath, "The prepared take cannot be saved over the lead vocal."}});
}

// Runs on the audio thread and mixes the preview into left and right. It returns false, leaving
// them untouched, when nothing is playing or fading.
bool Job::renderPreview(float* left, float* right, std::uint32_t frames, double deviceRate) noexcept
{
    if (playing.load() == 0 && sourceFade <= 0.0f && outputFade <= 0.0f) {
        atEnd = 0;
        audioIdle.store(1);
        return false;
    }
    // Fades move 125 per second, so a full fade takes 8 ms; at 48 kHz that is 0.0026 a sample.
    const float fadeStep = deviceRate > 0.0 ? static_cast<float>(125.0 / deviceRate) : 1.0f;

    PreviewBuffer* const p = acquirePreview();

    // Without a buffer of at least four frames, or without a valid device rate, playback stops and
    // the output fade runs back to the device signal. It returns true while that fade still runs.
    if (p == nullptr || !(deviceRate > 0.0) || p->frames <= 3) {
        releasePreview();
        playing.exchange(0);
        sourceFade = 0.0f;
        atEnd = 0;
        pendingSeek = -1.0;
        for (std::uint32_t i = 0; i < frames && outputFade > 0.0f; ++i) {
            outputFade = std::max(0.0f, outputFade - fadeStep);
            const float o = outputFade;
            // g is one minus the smoothstep of the output fade: the device signal passes fully at
            // 0 and is silenced at 1.
            const float g = 1.0f - 3.0f * o * o + 2.0f * o * o * o;
            left[i] *= g;
            right[i] *= g;
        }
        audioIdle.store(outputFade <= 0.0f ? 1 : 0);
        return outputFade > 0.0f;
    }

    audioIdle.store(0);
    // Reads past either end are clamped to the edge samples, so interpolation near the end stays
    // in range.
    const double last = static_cast<double>(p->frames - 2);
    // A seek in seconds becomes a frame position, held to last below.
    const double seek = seekRequest.exchange(-1.0);
    if (seek >= 0.0)
        pendingSeek = seek * p->sampleRate;
    if (pendingSeek > last)
        pendingSeek = last;
    // A NaN position, or one past the buffer, restarts at 0.
    if (!(readPosition >= 0.0) || readPosition > last)
        readPosition = 0.0;
    if (sourceInUse < 0)
        sourceInUse = source.load();
    // This resampling step means a 44.1 kHz preview on a 48 kHz device advances 0.91875 frames per
    // output sample.
    const double step = p->sampleRate / deviceRate;
    const std::int64_t n = p->frames;

    for (std::uint32_t i = 0; i < frames; ++i) {
        const bool isPlaying = playing.load() == 1;
        // The source fades in only while playing, before the end, with no source change, no
        // pending seek and no swap; otherwise it fades out.
        if (isPlaying && atEnd == 0 && source.load() == sourceInUse && pendingSeek < 0.0 && swapping.load() == 0)
            sourceFade = std::min(1.0f, sourceFade + fadeStep);
        else
            sourceFade = std::max(0.0f, sourceFade - fadeStep);
        // Source changes and seeks take effect only while the source is silent.
        if (sourceFade <= 0.0f) {
            sourceInUse = source.load();
            if (pendingSeek >= 0.0) {
                readPosition = pendingSeek;
                pendingSeek = -1.0;
                atEnd = 0;
            }
        }
        // The output fade follows playing and the end, and decides how much of the device signal
        // is replaced.
        if (isPlaying && atEnd == 0)
            outputFade = std::min(1.0f, outputFade + fadeStep);
        else
            outputFade = std::max(0.0f, outputFade - fadeStep);

        float l = 0.0f;
        float r = 0.0f;
        if (sourceFade > 0.0f) {
            const bool original = sourceInUse == 1 && p->original != nullptr;
            const AudioBuffer& src = original ? *p->original : p->prepared;
            const float gain = original ? p->originalGain : p->preparedGain;
            const float s = sourceFade;
            // w is the smoothstep of the source fade times the buffer's own gain.
            const float w = s * s * (3.0f - 2.0f * s) * gain;
            const auto k = static_cast<std::int64_t>(readPosition);
            const auto t = static_cast<float>(readPosition - static_cast<double>(k));
            const auto at = [&](int plane, std::int64_t idx) {
                return src.planes[static_cast<size_t>(plane)][static_cast<size_t>(std::clamp<std::int64_t>(idx, 0, n - 1))];
            };
            // Catmull-Rom cubic between b and c at fraction t.
            const auto cubic = [&](int plane) {
                const float a = at(plane, k - 1), b = at(plane, k), c = at(plane, k + 1), d = at(plane, k + 2);
                const float c1 = 0.5f * (c - a);
                const float c2 = a - 2.5f * b + 2.0f * c - 0.5f * d;
                const float c3 = 0.5f * (d - a) + 1.5f * (b - c);
                return ((c3 * t + c2) * t + c1) * t + b;
            };
            if (src.channels >= 1) {
                l = cubic(0) * w;
                // A mono source feeds both sides.
                r = src.channels >= 2 ? cubic(1) * w : l;
            }
            readPosition += step;
            if (readPosition >= last) {
                readPosition = last;
                atEnd = 1;
            }
        }
        const float o = outputFade;
        const float g = 1.0f - 3.0f * o * o + 2.0f * o * o * o;
        // The device signal is scaled by g and the preview added.
        left[i] = left[i] * g + l;
        right[i] = right[i] * g + r;
    }

    // Once the end is reached and the source has faded out, playback stops and rewinds to the
    // start.
    if (atEnd == 1 && sourceFade <= 0.0f) {
        playing.exchange(0);
        readPosition = 0.0;
        atEnd = 0;
        position.store(0.0);
    } else {
        position.store(readPosition / p->sampleRate);
    }
    // audioIdle is 0 while the preview sounds and 1 while it is silent during playing. Otherwise
    // it becomes 1 only once the output fade has finished.
    if (sourceFade > 0.0f)
        audioIdle.store(0);
    else if (playing.load() == 1)
        audioIdle.store(1);
    else
        audioIdle.store(outputFade <= 0.0f ? 1 : 0);
    releasePreview();
    return true;
}

} // namespace sk::prep
