/*
 * Defines the one shared copy of settings and run state, all zero until resetSettings runs, which
 * would leave skip below its minimum of 1.
 */
#include "app/settings.h"

Settings settings;
RunState runState;

void resetSettings()
{
    // Initialisers must keep the struct's declaration order; a field left out here silently
    // becomes 0.
    settings = Settings{
        .beepOn = 0,
        .tuneOut = 1,
        .autoFreqAdj = 1,
        .autoTrack = 1,
        .offset = 2,
        .markThreshold = 8,
        .spaceThreshold = 7,
        .smoMorse = 255,
        .nois = 2,
        .skip = 9,
        .signalBin = 4,
        .noiseBin = 2,
        .smooth = 1,
        .minRate = 0,
        .maxRate = 0,
        .requestedRate = 0,
    };
    runState = RunState{.programmedRate = 0, .dmaOverRuns = 0, .quitRequested = 0};
}
