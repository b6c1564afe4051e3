#pragma once
// Once per step: key down or key up, from the signal rows against a threshold that follows the
// overall and noise levels; the level row, the keying strip and the side tone.

#include <cstdint>

struct DetectorState {
    int16_t signalSum;
    int16_t signalLevel;
    int16_t overallSum;
    int16_t overallLevel;
    int16_t noiseLevel;
    int16_t threshold;
    uint8_t keyDown;
    uint8_t prevKeyDown;
};

extern DetectorState detector;

void detectorStep();

void resetKeyingDetector();
