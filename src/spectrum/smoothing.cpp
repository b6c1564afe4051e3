#include "spectrum/smoothing.h"

#include <cstring>

#include "app/settings.h"

uint8_t BinLevels[kBins] = {};
uint8_t previousLevels[kBins] = {};

namespace {

constexpr int kHistorySlots = 255; // room for the longest window
constexpr int kSlotBytes = 16;     // 15 magnitudes; byte 15 is never written

// Per bin, the sum of its magnitudes over the frames in the window. At most 255 frames of at most
// 255 each: 65025, within 16 bits.
uint16_t binSums[kBins] = {};

// The window's frames, oldest in slot 0, newest in slot smooth - 1.
uint8_t spectrumHistory[kHistorySlots][kSlotBytes] = {};

// 0 after a reset, 1 from the first frame on.
uint8_t spectrumPrimed = 0;

} // namespace

void smoothFrame()
{
    const unsigned frames = settings.smooth;

    std::memcpy(previousLevels, BinLevels, sizeof previousLevels);

    // The oldest frame leaves the window. Right after a reset slot 0 holds zeros anyway.
    if (spectrumPrimed != 0) {
        for (int i = 0; i < kBins; ++i)
            binSums[i] = static_cast<uint16_t>(binSums[i] - spectrumHistory[0][i]);
    }
    spectrumPrimed = 1;

    // Keep the slots in age order: one block move of (frames - 1) slots toward slot 0.
    if (frames > 1)
        std::memmove(spectrumHistory[0], spectrumHistory[1], (frames - 1) * kSlotBytes);

    uint8_t* newest = spectrumHistory[frames - 1];
    for (int i = 0; i < kBins; ++i) {
        newest[i] = frameMagnitudes[i];
        binSums[i] = static_cast<uint16_t>(binSums[i] + frameMagnitudes[i]);
        BinLevels[i] = static_cast<uint8_t>(binSums[i] / frames); // remainder dropped
    }
}

void resetSmoothing()
{
    std::memset(previousLevels, 0, sizeof previousLevels);
    std::memset(binSums, 0, sizeof binSums);
    std::memset(spectrumHistory, 0, sizeof spectrumHistory);
    spectrumPrimed = 0;
}

void resetSmoothingState()
{
    resetSmoothing();
    std::memset(BinLevels, 0, sizeof BinLevels);
}
