#include "morse/interval_timing.h"

#include <cstring>

#include "app/settings.h"
#include "morse/char_decoder.h"

IntervalWindow markWindow;
IntervalWindow spaceWindow;
uint16_t durationSteps;

namespace {

// Windows must hold more than this many lengths before their averages become the thresholds.
constexpr uint8_t kAutoTrackMinimumCount = 20;

// Three times spaceThreshold, in 32 bits so that no threshold wraps it.
uint32_t longSilenceSteps()
{
    return 3u * uint32_t{settings.spaceThreshold};
}

} // namespace

// The window is history[0 .. smoMorse - 1], newest last. The sum is kept incrementally and
// never recomputed, so after smoMorse has changed it is only what the updates below made it.
bool recordInterval(IntervalWindow& window, uint16_t length)
{
    // A length of 0, or one that would carry the 32-bit sum past its top, is refused.
    const uint32_t grown = window.sum + uint32_t{length};
    if (grown <= window.sum)
        return false;

    if (window.started != 0)
        window.sum -= window.history[0];
    window.started = 1;

    const uint8_t windowLength = settings.smoMorse;
    std::memmove(&window.history[0], &window.history[1], (windowLength - 1u) * sizeof(uint16_t));

    if (window.count < windowLength) {
        window.count = static_cast<uint8_t>(window.count + 1);
    } else if (window.count > windowLength) {
        // The window was shortened: the lengths that fell out of it leave the sum as so many
        // times the average, a 16-bit product of which only the low 16 bits count.
        const auto excess = static_cast<uint16_t>(
            static_cast<uint32_t>(window.count - windowLength) * uint32_t{window.average});
        window.sum -= excess;
        window.count = windowLength;
    }

    window.history[windowLength - 1] = length;
    window.sum += length;
    // count is at least 1 here; the quotient keeps its low 16 bits.
    window.average = static_cast<uint16_t>(window.sum / window.count);
    return true;
}

// At a transition durationSteps holds the length of the interval it ends. A transition sooner
// than nois steps after the last accepted one is not timed: its steps go into the next interval.
void timingStep(uint8_t prevKeyDown, uint8_t keyDown)
{
    if (prevKeyDown != keyDown) {
        if (durationSteps >= settings.nois) {
            if (keyDown != 0) {
                // A space has ended.
                if (recordInterval(spaceWindow, durationSteps) &&
                    durationSteps >= settings.spaceThreshold)
                    endCharacter(durationSteps);
            } else {
                // A mark has ended.
                if (recordInterval(markWindow, durationSteps)) {
                    if (durationSteps < settings.markThreshold)
                        addDot();
                    else
                        addDash();
                }
            }
            durationSteps = 0;
        }
    } else if (keyDown == 0 && charPending != 0 && durationSteps > longSilenceSteps()) {
        // A long silence ends the pending character (and makes a word gap) without waiting for
        // the next key-down, and counts as a space.
        endCharacter(durationSteps);
        recordInterval(spaceWindow, durationSteps);
        durationSteps = 0;
    }
    durationSteps = static_cast<uint16_t>(durationSteps + 1u); // wraps from 65535 to 0
}

void applyAutoTrack()
{
    if (settings.autoTrack != 0 && spaceWindow.count > kAutoTrackMinimumCount &&
        markWindow.count > kAutoTrackMinimumCount) {
        settings.markThreshold = markWindow.average;
        settings.spaceThreshold = spaceWindow.average;
    }
}

void resetIntervalTiming()
{
    markWindow = IntervalWindow{};
    spaceWindow = IntervalWindow{};
    durationSteps = 0;
}
