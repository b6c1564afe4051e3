#pragma once
// The seven status lines (rows 16..22 from column 37) and the focus markers beside the spectrum.

#include <cstdint>

void drawStatus();
void drawFocusMarkers(uint8_t on);
