#pragma once
// The quick start: the program's timing starts from fixed thresholds and follows the sender
// only once its averages hold some twenty intervals, so a sender much faster or slower than
// the thresholds is misread at first. Once per signal, when the receiver knows the speed and
// the thresholds on the screen are far from it, the assist types the keys an operator would
// press (i/o for the dot/dash boundary, k/l for the character gap) to put both at two dots;
// the automatic tracking goes on from there.

#include <cstdint>
#include <optional>
#include <vector>

#include "radio/receiver.h"

namespace host {

// The status panel's thresholds in steps, as the screen shows them ("(IO) Mark: avg /thr",
// "(KL) Spc : avg /thr"), or nothing where the screen does not say.
struct TimingThresholds {
    uint32_t mark = 0;
    uint32_t space = 0;
};
std::optional<TimingThresholds> readTimingThresholds(const uint8_t* video);

class TimingAssist {
public:
    // The keys to type now (BIOS codes), from the screen, the receiver's state and the card's
    // rate; empty but once per signal.
    std::vector<uint16_t> keys(const uint8_t* video, const radio::ReceiverStatus& status,
                               double cardRateHz);
    // The assist has typed its keys for the signal heard now.
    bool done() const { return done_; }

    // Thresholds this many steps or more from the sender's are far from it.
    static constexpr uint32_t kFarSteps = 2;

private:
    bool done_ = false;
    bool wasSquelched_ = true;
};

} // namespace host
