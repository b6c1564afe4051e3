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
// and for the fastest senders z to take the shortest interval to 1 step. Where the receiver
// has measured the sender's marks and spaces (their kinds, lengths and spreads), the thresholds
// go where they read those best (TimingReading); with the speed alone, to two dots and a little
// below. They move again whenever the sender moves away from them. The assist steps back for
// the rest of the signal as soon as anyone else changes what it holds.

#include <cstdint>
#include <optional>
#include <vector>

#include "pc/keyboard.h"
#include "radio/receiver.h"

namespace station {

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

// How the program's timing reads a sender's measured intervals, the expected errors per
// interval at a threshold, in the program's steps (one block each). The program takes a mark
// of fewer steps than the mark threshold as a dot, a space of the space threshold or more as
// the end of a character and one of three times it or more as a word gap; a length of x steps
// is counted as floor(x) or ceil(x) steps, as the blocks fall.
class TimingReading {
public:
    // previous: a reading before this one, whose best thresholds this one takes for a sort
    // (marks or spaces) whose kinds came out the same, instead of searching again.
    TimingReading(const radio::SenderTiming& timing, double stepSeconds,
                  const TimingReading* previous = nullptr);

    // Dots read as dashes and dashes as dots.
    double markErrors(uint32_t threshold) const;
    // Gaps inside characters that end one, letter gaps that do not or that make a word gap,
    // word gaps that do not; the first two break or join characters, so they count twice.
    double spaceErrors(uint32_t threshold) const;
    uint32_t bestMark() const { return bestMark_; }
    uint32_t bestSpace() const { return bestSpace_; }
    // The dot in steps, by the speed.
    double dotSteps() const { return dotSteps_; }

    struct Kind {
        double steps = 0.0;  // typical length
        double spread = 0.0; // standard deviation as the program counts it, steps
        double weight = 0.0; // share of the intervals of its sort (marks or spaces)
        friend bool operator==(const Kind&, const Kind&) = default;
    };

    // The errors at every threshold are as in the other reading.
    bool sameMarks(const TimingReading& other) const
    {
        return dots_ == other.dots_ && dashes_ == other.dashes_;
    }
    bool sameSpaces(const TimingReading& other) const
    {
        return elementGaps_ == other.elementGaps_ && letterGaps_ == other.letterGaps_ &&
               wordGaps_ == other.wordGaps_;
    }

    bool sameAs(const radio::SenderTiming& timing, double stepSeconds) const
    {
        return timing == timing_ && stepSeconds == stepSeconds_;
    }

private:
    radio::SenderTiming timing_;
    double stepSeconds_;
    double dotSteps_;
    uint32_t bestMark_ = 1, bestSpace_ = 1;
    Kind dots_, dashes_, elementGaps_, letterGaps_, wordGaps_;
};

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
    // With the sender's intervals measured: a held threshold is moved when another reads this
    // many more of them right.
    static constexpr double kFollowErrors = 0.005;

private:
    bool holding_ = false;
    bool steppedBack_ = false;
    bool wasSquelched_ = true;
    TimingThresholds held_;
    std::optional<TimingReading> reading_; // of the sender's intervals last measured
    uint32_t callsSinceReading_ = 0;
    bool settled_ = false; // the reading keeps the thresholds held where they are
    // Each threshold alone: the kinds of its sort, as the readings since have had them, keep
    // it where it was held then (markAt_, spaceAt_), so that it need not be looked at again
    // while it is held there.
    bool markSettled_ = false;
    bool spaceSettled_ = false;
    uint32_t markAt_ = 0;
    uint32_t spaceAt_ = 0;
    // The sender's intervals are read again at most this often (calls, a pass each: 0.1 s).
    static constexpr uint32_t kCallsPerReading = 6;
    std::vector<uint16_t> pending_; // typed; those from next_ on are not yet in the BIOS buffer
    size_t next_ = 0;
};

} // namespace station
