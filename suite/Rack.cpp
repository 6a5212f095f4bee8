/*
 * Runs the vocal modules as one rack. setParameters copies the row values into every module and
 * reports whether any is on. analyse feeds the meter and detectors, and observe feeds the modules'
 * side analysis. process applies the gate, runs the modules ordered before the Room and the
 * in-the-mix stage, and fills the Room's send; processAfterRoom renders the Room and runs the rest
 * of the order. processFinal blends the rack limiter with the host's. process must come before
 * processAfterRoom in a block, since it sets roomActive, sendLeft and sendRight; order, params and
 * roleBeat are shared by every step.
 */
#include "suite/Rack.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/BrickwallLimiter.h"
#include "suite/LimiterRows.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace sk::suite {

namespace {

// The host splits its blocks; a larger one is a host fault. Release builds hold it to
// the 256 frames the rack's buffers have and never touch a frame beyond.
int slotFrames(long long frames) noexcept
{
    assert(frames <= Rack::kMaxFrames);
    return static_cast<int>(std::clamp<long long>(frames, 0, Rack::kMaxFrames));
}

// A float ramp counts as moving while either its current level or its target is above zero.
bool rampActive(float current, float target) noexcept { return current > 0.0f || target > 0.0f; }

} // namespace

void Rack::prepare(double rate, int hostChainLatency, int hostLimiterLookahead)
{
    sampleRate = rate;
    chainLatency = hostChainLatency;
    limiterLookahead = hostLimiterLookahead;
    // Every module is set up from the table defaults at the new rate; the meter, the fundamental
    // tracker and the in-the-mix stage take only the rate.
    const ParamValues& defaults = defaultValues();

    inputMeter.prepare(rate);
    gate.prepare(rate, hostChainLatency, defaults);
    hiss.prepare(rate, hostChainLatency, defaults);
    mic.prepare(rate, defaults);
    comp.prepare(rate, defaults);
    smoother.prepare(rate, defaults);
    softener.prepare(rate, defaults);
    doubler.prepare(rate, defaults);
    chorus.prepare(rate, defaults);
    widener.prepare(rate, defaults);
    room.prepare(rate, defaults);
    vocalFx.prepare(rate, defaults);
    limiter.prepare(rate, hostLimiterLookahead);
    tune.prepare(rate, defaults);
    multiband.prepare(rate, defaults);
    deEss.prepare(rate, defaults);
    leveler.prepare(rate, defaults);
    saturate.prepare(rate, defaults);
    balance.prepare(rate, defaults);
    bottom.prepare(rate, defaults);
    f0Tracker.prepare(rate);
    inTheMix.prepare(rate);

    // The set-ups above start every module from the table's defaults, disabled; the
    // last values come back so that the rate-dependent settings follow the new rate.
    if (applied) {
        // applied is set by the first setParameters, so until then the defaults stand.
        const ParamValues last = params;
        setParameters(last);
    }
}

bool Rack::readOrder(const ParamValues& v, ModuleOrder& out) noexcept
{
    // Indexed by id, 1..18, to catch an id used twice.
    bool taken[19] = {};
    ModuleOrder read{};
    for (int k = 0; k < kOrderLength; ++k) {
        int id = 0;
        const bool whole = readWhole(v, row::kOrder1 + k, id);
        // A slot that is not a whole number in 1..18, names the Limiter or repeats an id sends the
        // whole order back to the default; slots 4, 4 fail at the second.
        if (!whole || id < 1 || id > 18 || id == static_cast<int>(ModuleId::Limiter) || taken[id]) {
            out = kDefaultOrder;
            return false;
        }
        taken[id] = true;
        read[static_cast<std::size_t>(k)] = static_cast<ModuleId>(id);
    }
    out = read;
    return true;
}

namespace {

// Cuts at or below this are the Mic's "off" position.
constexpr double kMicCutOffHz = 20.5;
// Q of a Butterworth second-order section.
constexpr double kCutQ = 0.7071;

// |H|^2 of one section on the unit circle at hz, kept finite for any coefficients.
double sectionPower(const BiquadCoeffs& c, double hz, double rate) noexcept
{
    const double w = 2.0 * std::numbers::pi * hz / rate;
    // z1 is e^−jw, so each sum below is the section's polynomial in z^−1 evaluated on the unit
    // circle.
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const double num = std::norm(c.b0 + c.b1 * z1 + c.b2 * z2);
    const double den = std::norm(1.0 + c.a1 * z1 + c.a2 * z2);
    // Adding 1e-300 keeps log10 defined: a zero numerator reads as −3000 dB.
    return num / std::max(1e-300, den) + 1e-300;
}

double sectionDb(const BiquadCoeffs& c, double hz, double rate) noexcept
{
    return 10.0 * std::log10(sectionPower(c, hz, rate));
}

} // namespace

double Rack::micResponseDb(const ParamValues& v, double rate, double hz, float lowCutHz) noexcept
{
    // The tracked cut applies only with auto-cut on and a positive value; otherwise the manual HPF
    // row is used.
    const double cut = lowCutHz > 0.0f && isOn(v, row::kMicAutocut) ? lowCutHz : valueOf(v, row::kMicHpf);
    double db = valueOf(v, row::kMicGain);
    // Cuts of 20.5 Hz or less add no high-pass section.
    if (cut > kMicCutOffHz)
        db += sectionDb(designBiquadCookbook(kBiquadHighPass, rate, cut, kCutQ, 0.0), hz, rate);
    db += sectionDb(designBiquad(kBiquadLowShelf, rate, 160.0, 0.7, valueOf(v, row::kMicProx)), hz, rate);
    db += sectionDb(designBiquad(kBiquadPeak, rate, 320.0, 0.9, valueOf(v, row::kMicMud)), hz, rate);
    db += sectionDb(designBiquad(kBiquadPeak, rate, 4200.0, 0.7, valueOf(v, row::kMicPres)), hz, rate);
    db += sectionDb(designBiquad(kBiquadHighShelf, rate, std::min(0.42 * rate, 11000.0), 0.7,
                                 valueOf(v, row::kMicAir)),
                    hz, rate);
    return db;
}

float Rack::micShiftDb(const ParamValues& v, const InputMeter& meter, double rate, float lowCutHz) noexcept
{
    // With the Mic or the Suite off, the key hears no change.
    if (!isOn(v, row::kSuiteOn) || !isOn(v, row::kMicOn))
        return 0.0f;
    // The Comp's key hears the voice through its own filters: weigh each band of the
    // voice by what reaches the key, with and without the Mic.
    const BiquadCoeffs keyCut =
        designBiquadCookbook(kBiquadHighPass, rate, valueOf(v, row::kCompSchp), kCutQ, 0.0);
    const BiquadCoeffs keyPresence =
        designBiquad(kBiquadPeak, rate, std::min(0.3 * rate, 4000.0), 0.8, valueOf(v, row::kCompScemph));
    // Band levels come from the meter only after 2 s of accepted input; before that, the default
    // spectrum is used.
    const bool measured = meter.acceptedSeconds >= 2.0f;
    double without = 0.0;
    double with = 0.0;
    for (int b = 0; b < InputMeter::kBands; ++b) {
        const double hz = std::min(InputMeter::kBandHz[b], 0.42 * rate);
        const float level = measured ? meter.bandLevelDb[b] : InputMeter::kDefaultBandDb[b];
        const double r = std::clamp(static_cast<double>(level), -60.0, 6.0);
        const double key = sectionDb(keyCut, hz, rate) + sectionDb(keyPresence, hz, rate);
        const double mic = micResponseDb(v, rate, hz, lowCutHz);
        without += std::pow(10.0, (key + r) / 10.0);
        // Power sums weighted by what the key hears: a flat +6 dB Mic response gives with =
        // without·10^0.6, a shift of 6 dB.
        with += std::pow(10.0, (key + r) / 10.0 + mic / 10.0);
    }
    // A sum that is zero or NaN fails these tests, and the gain row stands in.
    if (without > 0.0 && with > 0.0)
        return static_cast<float>(std::clamp(10.0 * std::log10(with / without), -40.0, 60.0));
    return valueOf(v, row::kMicGain);
}

void Rack::updateMicShift(float cutHz) noexcept
{
    const float s = micShiftDb(params, inputMeter, sampleRate, cutHz);
    // Written as !(==) so that a NaN on either side also counts as a change; the makeup is
    // estimated again only on a change.
    if (!(s == comp.levelOffset)) {
        comp.levelOffset = s;
        comp.estimateAutoMakeup();
    }
}

bool Rack::setParameters(const ParamValues& v)
{
    // params keeps the last values for prepare and for the periodic Mic update.
    params = v;
    applied = true;
    (void)readOrder(v, order);

    const bool suiteOn = isOn(v, row::kSuiteOn);
    auto enabled = [&](int r) { return suiteOn && isOn(v, r); };
    auto target = [](bool on) { return on ? 1.0f : 0.0f; };

    // Mic, written here: a start from fully off takes every setting at once, so only
    // the on/off ramp fades it in.
    {
        // atRest is read before the new target is set, so wasOff tells whether the Mic was fully
        // off before this call.
        const bool wasOff = mic.ramp.atRest();
        const bool on = enabled(row::kMicOn);
        mic.ramp.target = target(on);
        mic.gainTarget = std::pow(10.0f, valueOf(v, row::kMicGain) * 0.05f);
        mic.proximityTarget = valueOf(v, row::kMicProx);
        mic.lowMidTarget = valueOf(v, row::kMicMud);
        mic.presenceTarget = valueOf(v, row::kMicPres);
        mic.airTarget = valueOf(v, row::kMicAir);
        mic.autoCut = isOn(v, row::kMicAutocut);
        mic.manualCutHz = valueOf(v, row::kMicHpf);
        // The cut in use depends on autoCut and manualCutHz, so it is computed after them.
        mic.cutLog2Target = std::log2(mic.cutInUseHz());
        if (wasOff && on) {
            mic.gainCurrent = mic.gainTarget;
            mic.proximityCurrent = mic.proximityTarget;
            mic.lowMidCurrent = mic.lowMidTarget;
            mic.presenceCurrent = mic.presenceTarget;
            mic.airCurrent = mic.airTarget;
            mic.cutLog2Current = mic.cutLog2Target;
            mic.updateFilters();
            mic.reset();
        }
    }
    // Comes after the Mic block because the shift uses the cut just chosen; analyseCounter
    // restarts, so the next periodic update is half a second away.
    updateMicShift(mic.cutInUseHz());
    analyseCounter = 0;

    gate.apply(v, enabled(row::kGateOn));

    // Hiss: its settings follow the rows the same way with Suite On off.
    hiss.apply(v, enabled(row::kHissOn));

    comp.apply(v, enabled(row::kCompOn));
    smoother.apply(v, enabled(row::kSmoothOn));
    softener.apply(v, enabled(row::kSoftOn));
    doubler.apply(v, enabled(row::kDblOn));
    chorus.apply(v, enabled(row::kChoOn));
    widener.apply(v, enabled(row::kWidOn));
    room.apply(v, enabled(row::kRoomOn));

    // Its row copy, and a reset when it starts from rest.
    vocalFx.apply(v, enabled(row::kVfxOn));

    // With Suite On off the settings still follow the rows, with the target at 0 and
    // without the reset of a start.
    limiter.apply(limiterSettings(v), enabled(row::kLimOn));

    tuneOn = enabled(row::kTuneOn);
    tune.apply(v, tuneOn);
    saturateOn = enabled(row::kSatOn);

    // With the Suite off, the Multiband fades with settings still following. With it off, at rest
    // or at the same band count, the values apply at once.
    if (!suiteOn) {
        multiband.pending = false;
        multiband.apply(v, false);
    } else if (!isOn(v, row::kMbOn) || multiband.ramp.atRest() ||
               Multiband::bandCountFor(v) == multiband.bandCount) {
        multiband.pending = false;
        multiband.apply(v, isOn(v, row::kMbOn));
    } else {
        // A new band count waits until the Multiband has faded out and takes it up then.
        multiband.pendingValues = v;
        multiband.pending = true;
    }

    deEss.apply(v, enabled(row::kDeOn));

    leveler.apply(v, enabled(row::kLevOn));

    saturate.apply(v, saturateOn);
    balance.apply(v, enabled(row::kBalOn));

    if (suiteOn) {
        bottom.apply(v, enabled(row::kBotOn));
    } else {
        // Copies Bottom::kRowCount rows from kBotOn on and sets every setting directly with the
        // target at 0, so a later start finds them current.
        std::copy_n(v.begin() + row::kBotOn, Bottom::kRowCount, bottom.rows);
        bottom.rowsCopied = true;
        bottom.ramp.target = 0.0f;
        bottom.autoMode = isOn(v, row::kBotAuto);
        bottom.cutHz = valueOf(v, row::kBotCut);
        bottom.boomHz = valueOf(v, row::kBotBoomHz);
        bottom.mudHz = valueOf(v, row::kBotMudHz);
        bottom.boomTargetDb = valueOf(v, row::kBotBoom);
        bottom.bodyTargetDb = valueOf(v, row::kBotBody);
        bottom.mudTargetDb = valueOf(v, row::kBotMud);
        bottom.even = valueOf(v, row::kBotEven) * 0.01f;
        bottom.warmthTarget = valueOf(v, row::kBotWarmth) * 0.0276f;
        bottom.mixTarget = valueOf(v, row::kBotMix) * 0.01f;
        bottom.updateFrequencies();
    }

    {
        InTheMix& m = inTheMix;
        m.enabled = enabled(row::kCtxOn);
        // A role above 0.5 is 1; roleBeat keeps it for the audio calls, which run the in-the-mix
        // stage only in role 0.
        m.role = valueOf(v, row::kCtxRole) > 0.5f ? 1 : 0;
        m.levelOn = isOn(v, row::kCtxLevOn);
        m.levelAuto = isOn(v, row::kCtxLevAuto);
        m.levelTarget = valueOf(v, row::kCtxLevTgt);
        m.levelRange = valueOf(v, row::kCtxLevRng);
        m.levelTrim = valueOf(v, row::kCtxLevTrim);
        m.clarityOn = isOn(v, row::kCtxClrOn);
        m.clarityAmount = valueOf(v, row::kCtxClrAmt) * 0.01f;
        m.clarityMax = valueOf(v, row::kCtxClrMax);
        m.claritySpeed = valueOf(v, row::kCtxClrSpd);
        m.carveDepth = valueOf(v, row::kCtxCrvDepth);
        m.carveDuck = valueOf(v, row::kCtxCrvDuck);
        m.carveSpeed = valueOf(v, row::kCtxCrvSpd);
        m.carveLow = valueOf(v, row::kCtxCrvLow);
        m.ramp.target = target(m.enabled);
        const float speed = m.claritySpeed > 0.05f ? m.claritySpeed : 0.05f;
        // One-pole coefficient per hop with speed floored at 0.05: speed 0.5, rate 48000 and a hop
        // of 480 give 1 − e^−0.02 ≈ 0.0198.
        m.clarityCoef = 1.0f - std::exp(-static_cast<float>(m.hop) / (speed * static_cast<float>(m.rate)));
        roleBeat = m.role;
    }

    // Each row's own toggle is ANDed with Suite On, and in-the-mix counts only in role 0.
    anyModuleOn = suiteOn && (isOn(v, row::kGateOn) || isOn(v, row::kHissOn) || isOn(v, row::kMicOn) ||
                              isOn(v, row::kCompOn) || isOn(v, row::kSmoothOn) || isOn(v, row::kSoftOn) ||
                              isOn(v, row::kDblOn) || isOn(v, row::kChoOn) || isOn(v, row::kWidOn) ||
                              isOn(v, row::kRoomOn) || isOn(v, row::kVfxOn) || isOn(v, row::kLimOn) || tuneOn ||
                              isOn(v, row::kMbOn) || isOn(v, row::kDeOn) || isOn(v, row::kLevOn) || saturateOn ||
                              isOn(v, row::kBalOn) || isOn(v, row::kBotOn) ||
                              (inTheMix.enabled && inTheMix.role == 0));
    return anyModuleOn;
}

bool Rack::isActive() const
{
    if (anyModuleOn)
        return true;
    // Beyond the on flags, the rack stays active while any ramp still fades, so tails finish.
    const bool anyRamp = gate.ramp.active() || hiss.ramp.active() || mic.ramp.active() || comp.ramp.active() ||
                         smoother.ramp.active() || softener.ramp.active() || doubler.ramp.active() ||
                         chorus.ramp.active() || widener.ramp.active() || room.ramp.active() ||
                         vocalFx.ramp.active() || rampActive(limiter.ramp, limiter.enabled) ||
                         tune.ramp.active() || multiband.ramp.active() || deEss.ramp.active() ||
                         leveler.ramp.active() || saturate.ramp.active() || balance.ramp.active() ||
                         bottom.ramp.active();
    if (anyRamp)
        return true;
    // In role 1, the in-the-mix ramp does not keep the rack active.
    if (roleBeat != 0)
        return false;
    return inTheMix.ramp.active();
}

int Rack::delayBeforeHiss() const noexcept
{
    // The Hiss's gains meet the audio they were computed from only if they wait for the
    // delay of the modules that run before it, counted as latency counts them.
    int total = 0;
    // Walks the order up to the Hiss, adding Tune's and Saturate's latency only while their ramps
    // move, the same way latency() counts them.
    for (ModuleId id : order) {
        if (id == ModuleId::Hiss)
            return total;
        if (id == ModuleId::Tune && tune.ramp.active())
            total += tune.latency();
        if (id == ModuleId::Saturate && saturate.ramp.active())
            total += Saturate::kLatency;
    }
    return 0; // the Hiss is always in the order
}

int Rack::latency() const
{
    // A module counts while it still fades out too: its audio stays delayed until its
    // ramp has come to rest.
    int total = 0;
    if (tune.ramp.active())
        total += tune.latency();
    if (saturate.ramp.active())
        total += Saturate::kLatency;
    return total;
}

void Rack::setWetAmount(float amount)
{
    // Held in 0..1; NaN fails both tests and gives 0.
    const float a = amount > 1.0f ? 1.0f : (amount > 0.0f ? amount : 0.0f);
    wetAmount = a;
    doubler.wetTarget = a;
    chorus.wetTarget = a;
    widener.wetTarget = a;
}

void Rack::trackFundamental(const float* left, const float* right, int frames) noexcept
{
    // Nothing changes until the tracker reports a result.
    if (!f0Tracker.process(left, right, frames))
        return;
    const float before = f0Histogram.estimate;
    f0Histogram.add(f0Tracker.result, 1.0f);
    const float now = f0Histogram.estimate;
    // Mic and Bottom are updated only when the histogram estimate changes or is NaN.
    if (now == before && !std::isnan(now))
        return;
    mic.trackedF0Hz = now;
    // With auto-cut on, the cut target follows the new fundamental.
    if (mic.autoCut)
        mic.cutLog2Target = std::log2(mic.automaticCutHz());
    bottom.trackedF0 = now;
    bottom.updateFrequencies();
}

void Rack::takeReference(int frames, const float*& left, const float*& right) noexcept
{
    ReferenceFeed& feed = referenceFeed;
    const long long end = static_cast<long long>(feed.position) + frames;
    // The reference is handed out only when both channels exist and the whole block fits;
    // otherwise both pointers are null, and the position moves on either way.
    if (feed.left != nullptr && feed.right != nullptr && feed.length >= end) {
        left = feed.left + feed.position;
        right = feed.right + feed.position;
    } else {
        left = nullptr;
        right = nullptr;
    }
    // Held at the top instead of wrapping after hours of blocks.
    feed.position = static_cast<std::int32_t>(std::min<long long>(end, std::numeric_limits<std::int32_t>::max()));
}

void Rack::analyse(const float* left, const float* right, int frames)
{
    const int n = slotFrames(frames);
    inputMeter.process(left, right, n);
    gate.detect(left, right, n);
    // Set before the Hiss analyses, so its gains wait for the modules ahead of it in the current
    // order.
    hiss.extraDelay = delayBeforeHiss();
    hiss.analyse(left, right, n);
    // Until setParameters has run, only the meter and detectors above work.
    if (!applied)
        return;
    analyseCounter += n;
    // Runs every half second of analysed frames: 24000 at 48 kHz, reached on the 94th block of
    // 256.
    if (analyseCounter >= static_cast<int>(0.5 * sampleRate)) {
        analyseCounter = 0;
        if (isOn(params, row::kSuiteOn) && isOn(params, row::kMicOn))
            updateMicShift(mic.cutInUseHz());
    }
}

void Rack::observe(const float* left, const float* right, int frames)
{
    const int n = slotFrames(frames);
    comp.observe(left, right, n);
    tune.observe(left, right, n);
    trackFundamental(left, right, n);
    multiband.observe(left, right, n);
    // De-ess, Leveler and Saturate take the input sample by sample; the first two take the mid, (L
    // + R) / 2.
    for (int i = 0; i < n; ++i) {
        const float mid = (left[i] + right[i]) * 0.5f;
        deEss.detect(mid);
        leveler.observeSample(mid);
        saturate.observeSample(left[i], right[i]);
    }
    balance.observe(left, right, n);
    bottom.observe(left, right, n);
    // The reference feed is read only in role 0.
    if (roleBeat == 0) {
        const float* refLeft = nullptr;
        const float* refRight = nullptr;
        takeReference(n, refLeft, refRight);
        inTheMix.observe(left, right, refLeft, refRight, n);
    }
}

int Rack::roomMarker() const noexcept
{
    for (int k = 0; k < kOrderLength; ++k)
        if (order[static_cast<std::size_t>(k)] == ModuleId::Room)
            return k;
    // With no Room, kOrderLength is returned, so process runs the whole order and processAfterRoom
    // runs none of it.
    return kOrderLength;
}

void Rack::runOrder(int from, int to, StereoBuffer& buffer, int frames) noexcept
{
    for (int k = from; k < to; ++k)
        runModule(order[static_cast<std::size_t>(k)], buffer, static_cast<unsigned>(frames));
}

void Rack::process(StereoBuffer& buffer, unsigned frames)
{
    const int n = slotFrames(frames);
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];

    // The gate gain is blended by the ramp as g = 1 + (curve − 1)·w: unity at w = 0 and the full
    // curve at w = 1.
    if (gate.ramp.active()) {
        const RampMove w = gate.ramp.advance(n);
        for (int i = 0; i < n; ++i) {
            const float g = 1.0f + (gate.gainCurve[i] - 1.0f) * w.at(i);
            left[i] *= g;
            right[i] *= g;
        }
    }

    runOrder(0, roomMarker(), buffer, n);

    if (roleBeat == 0) {
        const float* refLeft = nullptr;
        const float* refRight = nullptr;
        takeReference(n, refLeft, refRight);
        inTheMix.process(buffer, refLeft, refRight, n);
    }

    roomActive = room.ramp.active();
    if (roomActive) {
        // The send gain glides from the last block's value to wetAmount. Going from 1 to 0.5 over
        // 256 frames, it steps by about −0.002 and reaches exactly 0.5 on the last frame.
        const float d = (wetAmount - sendGain) / static_cast<float>(std::max(1, n));
        for (int i = 0; i < n; ++i) {
            const float g = sendGain + static_cast<float>(i + 1) * d;
            sendLeft[i] = left[i] * g;
            sendRight[i] = right[i] * g;
        }
    }
    // Stored even with the Room off, so a later send starts from the current wet amount.
    sendGain = wetAmount;
}

void Rack::processAfterRoom(StereoBuffer& buffer, int frames)
{
    const int n = slotFrames(frames);
    if (roomActive) {
        StereoBuffer send;
        send.channels[0] = sendLeft;
        send.channels[1] = sendRight;
        room.process(send, buffer, n);
    }
    // min keeps the start at kOrderLength when there is no Room.
    runOrder(std::min(roomMarker() + 1, kOrderLength), kOrderLength, buffer, n);
}

bool Rack::processFinal(StereoBuffer& buffer, int frames, BrickwallLimiter& hostLimiter)
{
    // With the rack limiter off and at rest, the result is false and the buffer is left as it is.
    if (!rampActive(limiter.ramp, limiter.enabled))
        return false;
    const int n = slotFrames(frames);
    // The host limiter works on its own copy of the input, so both limiters see the same signal.
    float hostLeft[kMaxFrames];
    float hostRight[kMaxFrames];
    std::copy_n(buffer.channels[0], n, hostLeft);
    std::copy_n(buffer.channels[1], n, hostRight);
    StereoBuffer host;
    host.channels[0] = hostLeft;
    host.channels[1] = hostRight;

    // While the limiter's delay line still fills after a reset its output is not yet
    // the signal: the host's limiter speaks alone and the fade waits.
    const int warmUp = limiter.warmUp();
    (void)limiter.process(buffer, n);
    // Both limiters run every block, so each stays current whichever one is heard.
    hostLimiter.process(host, n);
    if (warmUp > 0) {
        std::copy_n(hostLeft, n, buffer.channels[0]);
        std::copy_n(hostRight, n, buffer.channels[1]);
        return true;
    }

    // A Ramp is built from the float state and written back after advancing.
    Ramp ramp{limiter.ramp, limiter.enabled, limiter.rampStep};
    const RampMove w = ramp.advance(n);
    limiter.ramp = ramp.current;
    // Fully on, the rack limiter's output stands as it is: the blend would only add a
    // rounding step above its ceiling.
    if (w.from >= 1.0f && w.to >= 1.0f)
        return true;
    // Crossfades from the host limiter's output to the rack's by the ramp weight: at w = 0 the
    // host's is heard alone.
    for (int c = 0; c < 2; ++c) {
        float* out = buffer.channels[c];
        const float* own = host.channels[c];
        for (int i = 0; i < n; ++i)
            out[i] = own[i] + (out[i] - own[i]) * w.at(i);
    }
    return true;
}

void Rack::runModule(ModuleId id, StereoBuffer& buffer, unsigned frames) noexcept
{
    const int n = slotFrames(frames);
    switch (id) {
    case ModuleId::Hiss: hiss.process(buffer, n); break;
    case ModuleId::Mic: mic.process(buffer, n); break;
    case ModuleId::Comp: comp.process(buffer, n); break;
    case ModuleId::Smoother: smoother.process(buffer, n); break;
    case ModuleId::Softener: softener.process(buffer, n); break;
    case ModuleId::Doubler: doubler.process(buffer, n); break;
    case ModuleId::Chorus: chorus.process(buffer, n); break;
    case ModuleId::Widener: widener.process(buffer, n); break;
    case ModuleId::VocalFx: vocalFx.process(buffer, n); break;
    case ModuleId::Tune:
        // The fundamental tracker runs in this slot whether Tune is on or not.
        tune.observe(buffer.channels[0], buffer.channels[1], n);
        trackFundamental(buffer.channels[0], buffer.channels[1], n);
        tune.process(buffer, n);
        break;
    case ModuleId::Multiband: multiband.process(buffer, n); break;
    case ModuleId::DeEss: deEss.process(buffer, n); break;
    case ModuleId::Leveler: leveler.process(buffer, n); break;
    case ModuleId::Saturate: saturate.process(buffer, n); break;
    case ModuleId::Balance: balance.process(buffer, n); break;
    case ModuleId::Bottom: bottom.process(buffer, n); break;
    default: break; // none, the room marker, the limiter, anything else
    }
}

void Rack::reset()
{
    inputMeter.reset();
    // Only modules whose ramp is moving are reset; the meter is always reset.
    if (gate.ramp.active())
        gate.reset();
    auto resetIfActive = [](auto& module) {
        if (module.ramp.active())
            module.reset();
    };
    resetIfActive(hiss);
    resetIfActive(mic);
    resetIfActive(comp);
    resetIfActive(smoother);
    resetIfActive(softener);
    resetIfActive(doubler);
    resetIfActive(chorus);
    resetIfActive(widener);
    resetIfActive(room);
    resetIfActive(vocalFx);
    if (rampActive(limiter.ramp, limiter.enabled))
        limiter.reset();
    resetIfActive(tune);
    resetIfActive(multiband);
    resetIfActive(deEss);
    resetIfActive(leveler);
    resetIfActive(saturate);
    resetIfActive(balance);
    resetIfActive(bottom);
    resetIfActive(inTheMix);
    // The room send is dropped, and both wet gains return to 1.
    roomActive = false;
    wetAmount = 1.0f;
    sendGain = 1.0f;
}

} // namespace sk::suite
