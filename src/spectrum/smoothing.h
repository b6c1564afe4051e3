#pragma once
// The moving average of the last `smooth` frames' magnitudes, bin by bin.

#include <cstdint>

#include "spectrum/frame_spectrum.h"

extern uint8_t BinLevels[kBins];      // the averaged levels, index r = spectrum row r
extern uint8_t previousLevels[kBins]; // BinLevels before the latest smoothFrame

void smoothFrame();
// Empties the average (BinLevels untouched); called by clearSpectrum.
void resetSmoothing();

// Program load: all smoothing state, BinLevels included, to zero.
void resetSmoothingState();
