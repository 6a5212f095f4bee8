/*
 * Maps the DAZA job's stage and its saving, busy and playing flags to the header pill's text,
 * palette colour and lit and pulsing flags, and gives the brightness of the pill's dot over time.
 */
#include "ui/StatusPill.h"

#include <cmath>

namespace sk {

StatusPill StatusPill::of(std::int32_t stage, bool busy, bool saving, bool playing, std::int32_t source) noexcept
{
    // Starts as the no-file pill. It is lit for any nonzero stage and pulses while saving or busy,
    // so an unknown stage keeps NO FILE and the dim colour but still shows lit.
    StatusPill pill{"NO FILE", &Palette::textDim, stage != 0, saving || busy};
    // Saving outranks every stage, so a save during playback still reads SAVING.
    if (saving) {
        pill.text = "SAVING";
        pill.colour = &Palette::amber;
        return pill;
    }
    switch (stage) {
    case 1: pill.text = "LOADING"; pill.colour = &Palette::info; break;
    case 2: pill.text = "ANALYZING"; pill.colour = &Palette::amber; break;
    case 3: pill.text = "PREPARING"; pill.colour = &Palette::amber; break;
    case 4:
        if (!playing) {
            pill.text = "PREPARED";
            pill.colour = &Palette::good;
        } else if (source == 1) {
            pill.text = "PLAYING ORIGINAL";
            pill.colour = &Palette::warn;
        } else {
            pill.text = "PLAYING PREPARED";
            pill.colour = &Palette::good;
        }
        break;
    case 5: pill.text = "CAN'T PREPARE"; pill.colour = &Palette::warn; break;
    // Aligning is work on the take like preparing, and is shown in the same colour.
    case 6: pill.text = "ALIGNING"; pill.colour = &Palette::amber; break;
    default: break;
    }
    return pill;
}

float StatusPill::dotStrength(bool lit, bool pulsing, double time) noexcept
{
    if (!lit)
        return 0.45f;
    // A pulsing dot swings 0.725 ± 0.275, that is 0.45 to 1.0, at 5 rad/s, a period of about 1.26
    // s. An unlit dot sits at the pulse's floor of 0.45.
    return pulsing ? 0.725f + 0.275f * static_cast<float>(std::sin(5.0 * time)) : 1.0f;
}

} // namespace sk
