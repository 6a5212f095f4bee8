/*
 * Writes a chain settings record's default values. The record is zeroed first, then fixed runs of
 * values are copied to fixed positions. One eight-value pattern fills the eleven slots that start
 * at kToneSlots, and another fills the fourteen slots that start at kLowBandBank.
 */
#include "engine/ChainSettings.h"

#include <algorithm>

namespace sk {

namespace {

// Copies the list into the record from index first onward; the caller keeps first plus the list
// length inside the record.
void fill(float* record, std::size_t first, std::initializer_list<float> values) noexcept
{
    std::copy(values.begin(), values.end(), record + first);
}

void writeEqSlot(float* slot) noexcept { fill(slot, 0, {0.0f, 0.0f, 1000.0f, 0.0f, 0.7f, 24.0f, 0.0f, 0.0f}); }

void writeBankSlot(float* slot) noexcept { fill(slot, 0, {1000.0f, 2.0f, 40.0f, 0.0f, 0.6f, 40.0f, 0.0f, 0.8f}); }

} // namespace

void ChainSettings::writeDefaults(float* r) noexcept
{
    // Zeroing first means any index that no later fill touches defaults to 0.
    std::fill(r, r + kCount, 0.0f);

    fill(r, 3, {-60.0f, 2.0f, 6.0f});
    fill(r, 6, {-20.0f, 6.0f, -45.0f, 300.0f});
    fill(r, 10, {150.0f, 40.0f, 0.0f});
    // Slots are kSlotSize apart, and each write covers only the first eight values of a slot, so
    // any later values in a slot keep the zero from above.
    for (std::size_t slot = 0; slot < 11; ++slot) // eight tone slots, then three notch slots
        writeEqSlot(r + kToneSlots + slot * kSlotSize);
    fill(r, 101, {0.0f, 4.0f, 6.0f, 1.0f, 70.0f, 0.0f, 0.0f, 1.0f});
    fill(r, 109, {0.0f, 3.0f, 8.0f, 12.0f, 80.0f, 900.0f, 0.0f, 0.0f});
    fill(r, 117, {6500.0f, 4500.0f, 0.0f, 5.0f, 10.0f, 0.0f});
    fill(r, 123, {0.0f, 1.0f, 0.0f, 0.0f, 3200.0f, 0.0f});
    fill(r, 129, {1.0f, 1.5f, 25.0f, 300.0f, 8000.0f, 0.35f, -100.0f, 4.0f});
    fill(r, 137, {1.0f, 1.0f, 0.0f, 0.2f, 0.0f, 0.5f, 300.0f, 5000.0f, -100.0f, 6.0f, -100.0f, 1.0f});
    r[149] = 90.0f;
    fill(r, 150, {-18.0f, -40.0f, 0.0f, -40.0f, 0.0f, 6.0f, 0.5f, 3.0f, 0.8f, 13.0f});
    r[180] = -20.0f;
    fill(r, 221, {320.0f, 1.2f, -5.0f, 0.0f});
    fill(r, 225, {3500.0f, 1.4f, -16.5f, 0.0f});
    fill(r, 229, {9000.0f, 6750.0f, -6.0f, 0.0f});
    fill(r, 233, {-5.0f, -16.5f, -6.0f});
    // Both banks follow one another with the same stride, so one loop of 6 + 8 slots covers them.
    for (std::size_t slot = 0; slot < 6 + 8; ++slot) // low bank then high bank, back to back
        writeBankSlot(r + kLowBandBank + slot * kSlotSize);
    fill(r, 467, {-99.0f, -99.0f});
    fill(r, 472, {0.0f, 150.0f, 0.0f, 5.0f, 150.0f, 16000.0f, 0.0f, 0.5f, 0.0f, -70.0f,
                  0.0f, 0.0f, 0.0f, 0.5f, 0.0f, -40.0f, 0.2f, 0.0f, 0.0f});
    r[597] = -99.0f;
    fill(r, 607, {-99.0f, -99.0f});
    fill(r, 615, {-99.0f, -99.0f, -99.0f, -99.0f});
    fill(r, 677, {0.0f, 0.0f, -45.0f, -99.0f});
}

} // namespace sk
