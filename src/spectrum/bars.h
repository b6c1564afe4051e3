#pragma once
// The fifteen spectrum bars (rows 0..14, columns 41..71) with their peak-hold markers.

#include <cstdint>

extern uint8_t peakHold[16]; // marker position per row, 0 = none since the last reset

void drawBars();
void decayPeaks();
void clearSpectrum();

void resetBars();
