#pragma once
// The operator's settings and the block loop's own run state. One instance of each, read and
// written directly by the modules that use them.

#include <cstdint>

struct Settings {
    uint8_t beepOn;          // 0/1: the PC speaker follows the key at 880 Hz
    uint8_t tuneOut;         // 0/1: the noise rows are left out of the overall sum
    uint8_t autoFreqAdj;     // 0/1: shown only
    uint8_t autoTrack;       // 0/1: the interval averages become the thresholds
    int8_t offset;           // added to the keying threshold, 0..32
    uint16_t markThreshold;  // dot/dash boundary in steps
    uint16_t spaceThreshold; // character-gap boundary in steps
    uint8_t smoMorse;        // length of the mark and space windows, 11..255
    uint16_t nois;           // shortest interval in steps that counts
    uint8_t skip;            // sample stride of a frame, 1..128
    int16_t signalBin;       // centre row of the five signal rows, 2..12
    int16_t noiseBin;        // centre row of the three noise rows, 1..13
    uint8_t smooth;          // frames in the spectrum's moving average, 1..255
    uint16_t minRate;        // lower limit for lowering requestedRate
    uint16_t maxRate;        // upper limit for raising requestedRate
    uint16_t requestedRate;  // sample rate asked of the card
};

struct RunState {
    uint16_t programmedRate; // the rate the card runs at; 0 until the first pass programs it
    uint16_t dmaOverRuns;    // over-runs counted by the block loop, stops at 65534
    uint8_t quitRequested;   // set by ESC, never cleared
};

// The step of requestedRate, in samples per second: the rate keys' and an over-run's.
constexpr uint16_t kRateStep = 1500;

extern Settings settings;
extern RunState runState;

// Program load: every field to its default. minRate, maxRate and requestedRate are 0 until
// start-up sets them from the card type.
void resetSettings();
