#pragma once
// One frame of 32 samples from a block, every skip-th sample, and the magnitudes of bins 1..15 of
// its 32-point DFT in 16-bit integer arithmetic.

#include <cstdint>

#include "hw/hw.h"

constexpr int kBins = 15;

// Index r holds bin r + 1 of the last frame, 0..30 for ordinary input (any byte possible).
extern uint8_t frameMagnitudes[kBins];

// block: the buffer holding the block (positions counted from its first byte). Reads settings.skip.
void analyzeFrame(hw::FarPtr block);

// One bin's magnitude from its two sums, each the bit pattern of a signed 16-bit value:
// (h(first) + h(second)) mod 256, h(v) = |v| >> 11 in 16-bit two's complement (h(-32768) = -16).
uint8_t binMagnitude(uint16_t firstSum, uint16_t secondSum);

void resetFrameSpectrum();
