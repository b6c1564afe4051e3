#pragma once
// The timing assist. The program's timing starts from fixed thresholds and, with its automatic
// tracking, copies the averages of the last intervals into them; those averages mix dots with
// dashes and the gaps inside characters with those between characters and words. A sender much
// faster or slower than the first thresholds is misread at first, and the averages put the
// word-gap boundary (three times the character-gap threshold) near or past the word gaps of
// text with many short words, and of any sender from about 25 WPM.
//
// Once the receiver knows the speed, the assist types the keys an operator would press: "?" to
// turn the automatic tracking off, i/o for the dot/dash boundary and k/l for the character gap,
// to two dots and a little below, again whenever the speed moves away from them, and for the
// fastest senders z to take the shortest interval to 1 step. It steps back for the rest of the
// signal as soon as anyone else changes what it holds.

#include <cstdint>
#include <optional>
#include <vector>

#include "pc/keyboard.h"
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
    // Types the assist's keys into the BIOS buffer: the buffer holds 15 keys and drops the
    // rest, and a slow sender's thresholds take more, so they go in as the program takes them,
    // and the screen is looked at again once it has taken the last of them.
    void serve(pc::Keyboard& keyboard, const uint8_t* video, const radio::ReceiverStatus& status,
               double cardRateHz);

    // The assist holds the timing of the signal heard now.
    bool done() const { return holding_; }

    // A held threshold this many steps or more from where the measured speed puts it is moved.
    static constexpr double kFollowSteps = 1.0;

private:
    bool holding_ = false;
    bool steppedBack_ = false;
    bool wasSquelched_ = true;
    TimingThresholds held_;
    std::vector<uint16_t> pending_; // typed; those from next_ on are not yet in the BIOS buffer
    size_t next_ = 0;
};

} // namespace host
