#pragma once
// Key transitions timed in steps, filtered by nois, averaged in moving windows and classified as
// dots, dashes, character gaps and word gaps.

#include <cstdint>

struct IntervalWindow {
    uint16_t history[255];
    uint32_t sum;
    uint8_t count;
    uint8_t started;
    uint16_t average;
};

extern IntervalWindow markWindow;
extern IntervalWindow spaceWindow;
extern uint16_t durationSteps;

// Adds one length to the window; false when the guard refuses it (nothing recorded).
bool recordInterval(IntervalWindow& window, uint16_t length);
void timingStep(uint8_t prevKeyDown, uint8_t keyDown);
void applyAutoTrack();

void resetIntervalTiming();
