#pragma once
// The timing assist. The program's timing starts from fixed thresholds and, with its automatic
// tracking, follows the averages of the last intervals; those averages mix dots with dashes and
// the gaps inside characters with those between characters and words, so a sender much faster
// or slower than the first thresholds is misread at first, and above about 25 WPM the averages
// put the word-gap boundary (three times the character-gap threshold) past the word gaps.
//
// Once the receiver knows the speed, the assist types the keys an operator would press (i/o for
// the dot/dash boundary, k/l for the character gap), once per signal, to put both at two dots
// where they are far from there. For a fast sender it holds them instead: "?" turns the
// automatic tracking off, both thresholds go to two dots and follow the speed whenever it moves
// a step away, and for the fastest senders z takes the shortest interval to 1 step. It steps
// back for the rest of the signal as soon as anyone else changes what it holds.

#include <cstdint>
#include <optional>
#include <vector>

#include "radio/receiver.h"

namespace host {

// The status panel's timing fields as the screen shows them ("(IO) Mark: avg /thr",
// "(KL) Spc : avg /thr", "(ZX) Nois: n", "Autotrak *"), or nothing where the screen does not
// say.
struct TimingThresholds {
    uint32_t mark = 0;
    uint32_t space = 0;
    uint32_t shortest = 0; // "(ZX) Nois"
    bool autoTrack = false;
    friend bool operator==(const TimingThresholds&, const TimingThresholds&) = default;
};
std::optional<TimingThresholds> readTimingThresholds(const uint8_t* video);

class TimingAssist {
public:
    // The keys to type now (BIOS codes), from the screen, the receiver's state and the card's
    // rate. Call it only once the keys it gave before have all been taken by the program, so
    // that the screen shows their effect.
    std::vector<uint16_t> keys(const uint8_t* video, const radio::ReceiverStatus& status,
                               double cardRateHz);
    // The assist has set or holds the thresholds of the signal heard now.
    bool done() const { return holding_ || setOnce_; }

    // Thresholds this many steps or more from the sender's are far from it.
    static constexpr uint32_t kFarSteps = 2;
    // A held threshold this many steps or more from two dots of the measured speed is moved.
    static constexpr double kFollowSteps = 1.5;

private:
    bool holding_ = false;
    bool setOnce_ = false;
    bool decided_ = false; // whether the signal heard now is held or set once
    bool steppedBack_ = false;
    bool wasSquelched_ = true;
    TimingThresholds held_;
};

} // namespace host
