#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "morse_fixture.h"

namespace {

using namespace morsetest;

// A run of steps with the key held: (keyDown, steps).
using Keying = std::vector<std::pair<uint8_t, int>>;

class IntervalTimingTest : public MorseTest {
protected:
    // Drives timingStep as the detector would, one call per step.
    void key(const Keying& runs)
    {
        for (const auto& [down, steps] : runs) {
            for (int i = 0; i < steps; ++i) {
                timingStep(keyState, down);
                keyState = down;
            }
        }
    }

    uint8_t keyState = 0;
};

TEST_F(IntervalTimingTest, MarksAndSpacesAtTheDefaults)
{
    // nois 2, markThreshold 8, spaceThreshold 7. Each case starts with 10 steps of silence,
    // which its first key-down ends (a space of 10 with nothing pending).
    struct Case {
        const char* name;
        Keying keying;
        std::string elements;
        std::vector<uint8_t> text;
        int marks;
        int spaces;
    };
    const Case cases[] = {
        {"a mark of 1 step is not accepted", {{0, 10}, {1, 1}, {0, 15}}, "", {}, 0, 1},
        {"a mark of 2 steps is a dot", {{0, 10}, {1, 2}, {0, 3}}, ".", {}, 1, 1},
        {"a mark of 7 steps is a dot", {{0, 10}, {1, 7}, {0, 3}}, ".", {}, 1, 1},
        {"a mark of 8 steps is a dash", {{0, 10}, {1, 8}, {0, 3}}, "-", {}, 1, 1},
        {"a space of 6 is an element gap",
         {{0, 10}, {1, 2}, {0, 6}, {1, 8}, {0, 3}},
         ".-",
         {},
         2,
         2},
        {"a space of 7 ends the character",
         {{0, 10}, {1, 2}, {0, 7}, {1, 8}, {0, 3}},
         ". -",
         {69},
         2,
         2},
        {"a space of 20 ends it without a word gap",
         {{0, 10}, {1, 8}, {0, 20}, {1, 2}, {0, 3}},
         "- .",
         {84},
         2,
         2},
        {"a space of 21 also makes a word gap",
         {{0, 10}, {1, 2}, {0, 21}, {1, 2}, {0, 3}},
         ".  .",
         {69, kSpace},
         2,
         2},
        // The 1-step key-up is not timed: the second mark counts from the first one's end.
        {"a key-up of 1 step between marks joins the second mark",
         {{0, 10}, {1, 3}, {0, 1}, {1, 7}, {0, 3}},
         ".-",
         {},
         2,
         1},
        // The 1-step key-down's end is not timed: its step counts into the space after it.
        {"a key-down of 1 step inside a space joins the space",
         {{0, 10}, {1, 2}, {0, 3}, {1, 1}, {0, 6}, {1, 2}, {0, 3}},
         ". .",
         {69},
         2,
         3},
    };
    for (const Case& c : cases) {
        restart();
        keyState = 0;
        key(c.keying);
        // Blanks written last read back as empty cells; elementRow drops them.
        EXPECT_EQ(elementRow(), elementGlyphs(c.elements)) << c.name;
        std::vector<uint8_t> text = c.text;
        while (!text.empty() && text.back() == kSpace)
            text.pop_back();
        EXPECT_EQ(textRow(), text) << c.name;
        EXPECT_EQ(textColumn, 1 + c.text.size()) << c.name;
        EXPECT_EQ(markWindow.count, c.marks) << c.name;
        EXPECT_EQ(spaceWindow.count, c.spaces) << c.name;
    }
}

TEST_F(IntervalTimingTest, UnacceptedTransitionKeepsCounting)
{
    // Accepted key-down at step 10; its key-up one step later is too soon and not timed.
    key({{0, 10}, {1, 1}, {0, 15}});
    EXPECT_EQ(durationSteps, 16);
    EXPECT_EQ(markWindow.count, 0);
    // The next key-down ends a "space" of all 16 steps since the accepted key-down.
    key({{1, 1}});
    EXPECT_EQ(spaceWindow.count, 2);
    EXPECT_EQ(spaceWindow.history[254], 16);
    EXPECT_EQ(durationSteps, 1);
}

TEST_F(IntervalTimingTest, LongSilenceEndsThePendingCharacter)
{
    // A dot, then the key-up step and 21 more steps: 3 * 7 is not yet exceeded.
    key({{0, 10}, {1, 2}, {0, 22}});
    EXPECT_EQ(charPending, 1);
    EXPECT_TRUE(textRow().empty());
    EXPECT_EQ(durationSteps, 22);
    EXPECT_EQ(spaceWindow.count, 1);

    // The 22nd step after the key-up step: the character ends with a word gap, a space of 22
    // is recorded and the count starts again.
    key({{0, 1}});
    EXPECT_EQ(charPending, 0);
    EXPECT_EQ(textRow(), std::vector<uint8_t>{69});
    EXPECT_EQ(textColumn, 3);
    EXPECT_EQ(elementColumn, 4);
    EXPECT_EQ(spaceWindow.count, 2);
    EXPECT_EQ(spaceWindow.history[254], 22);
    EXPECT_EQ(spaceWindow.sum, 10u + 22u);
    EXPECT_EQ(durationSteps, 1);

    // Nothing is pending now: however long the silence, nothing more happens.
    key({{0, 5000}});
    EXPECT_EQ(textColumn, 3);
    EXPECT_EQ(spaceWindow.count, 2);
    EXPECT_EQ(durationSteps, 5001);
}

TEST_F(IntervalTimingTest, LongSilenceWithAFullWindowDropsTheOldest)
{
    settings.smoMorse = 11;
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(recordInterval(spaceWindow, static_cast<uint16_t>(100 + i)));
    addDot();
    durationSteps = 21;
    key({{0, 1}}); // 21 is not more than 21
    EXPECT_EQ(charPending, 1);
    key({{0, 1}});
    EXPECT_EQ(charPending, 0);
    EXPECT_EQ(spaceWindow.count, 11);
    EXPECT_EQ(spaceWindow.history[10], 22);
    EXPECT_EQ(spaceWindow.history[0], 101);
    EXPECT_EQ(spaceWindow.sum, 101u + 102 + 103 + 104 + 105 + 106 + 107 + 108 + 109 + 110 + 22);
}

TEST_F(IntervalTimingTest, LongSilenceLimitDoesNotWrapIn16Bits)
{
    // 3 * 30000 is 90000; wrapped to 16 bits it would be 24464.
    settings.spaceThreshold = 30000;
    addDot();
    durationSteps = 24465;
    key({{0, 1}});
    EXPECT_EQ(charPending, 1);
    EXPECT_EQ(spaceWindow.count, 0);
}

TEST_F(IntervalTimingTest, DurationWrapsAt16Bits)
{
    durationSteps = 65535;
    key({{0, 1}});
    EXPECT_EQ(durationSteps, 0);
}

TEST_F(IntervalTimingTest, RefusedLengthGivesNoElementButResetsTheCount)
{
    // A sum that the mark would carry past 32 bits.
    markWindow.sum = 0xFFFFFFFFu - 3u;
    key({{0, 10}, {1, 7}, {0, 1}});
    EXPECT_TRUE(elementRow().empty());
    EXPECT_EQ(charPending, 0);
    EXPECT_EQ(markWindow.count, 0);
    EXPECT_EQ(durationSteps, 1);

    // A refused space does not end the character.
    addDot();
    spaceWindow.sum = 0xFFFFFFFFu;
    key({{0, 8}, {1, 1}});
    EXPECT_EQ(charPending, 1);
    EXPECT_TRUE(textRow().empty());
    EXPECT_EQ(durationSteps, 1);
}

TEST_F(IntervalTimingTest, RecordGuard)
{
    struct Case {
        const char* name;
        uint32_t sum;
        uint16_t length;
        bool recorded;
    };
    const Case cases[] = {
        {"length 0", 0, 0, false},
        {"length 0 on a sum", 500, 0, false},
        {"reaches the top", 0xFFFFFFFFu - 5u, 5, true},
        {"one past the top", 0xFFFFFFFFu - 5u, 6, false},
        {"far past the top", 0xFFFFFFF0u, 0xFFFF, false},
        {"length 1 from 0", 0, 1, true},
    };
    for (const Case& c : cases) {
        resetIntervalTiming();
        markWindow.sum = c.sum;
        EXPECT_EQ(recordInterval(markWindow, c.length), c.recorded) << c.name;
        if (!c.recorded) {
            EXPECT_EQ(markWindow.sum, c.sum) << c.name;
            EXPECT_EQ(markWindow.count, 0) << c.name;
            EXPECT_EQ(markWindow.started, 0) << c.name;
        }
    }
}

TEST_F(IntervalTimingTest, FirstRecordAndTruncatingAverage)
{
    settings.smoMorse = 11;
    ASSERT_TRUE(recordInterval(markWindow, 7));
    EXPECT_EQ(markWindow.count, 1);
    EXPECT_EQ(markWindow.started, 1);
    EXPECT_EQ(markWindow.history[10], 7);
    EXPECT_EQ(markWindow.sum, 7u);
    EXPECT_EQ(markWindow.average, 7);

    ASSERT_TRUE(recordInterval(markWindow, 8));
    EXPECT_EQ(markWindow.count, 2);
    EXPECT_EQ(markWindow.history[9], 7);
    EXPECT_EQ(markWindow.history[10], 8);
    EXPECT_EQ(markWindow.average, 7); // 15 / 2
}

TEST_F(IntervalTimingTest, WindowFollowsTheLastLengths)
{
    // Against the obvious reference: the sum and mean of the last smoMorse lengths.
    std::mt19937 random(12345);
    for (int smoMorse : {11, 37, 255}) {
        resetIntervalTiming();
        settings.smoMorse = static_cast<uint8_t>(smoMorse);
        std::deque<uint32_t> last;
        for (int i = 0; i < 700; ++i) {
            const auto length = static_cast<uint16_t>(1 + random() % (i % 3 == 0 ? 65535 : 40));
            ASSERT_TRUE(recordInterval(spaceWindow, length));
            last.push_back(length);
            if (last.size() > size_t(smoMorse))
                last.pop_front();
            const uint32_t sum = std::accumulate(last.begin(), last.end(), 0u);
            ASSERT_EQ(spaceWindow.sum, sum) << "smoMorse " << smoMorse << " record " << i;
            ASSERT_EQ(spaceWindow.count, last.size()) << "smoMorse " << smoMorse;
            ASSERT_EQ(spaceWindow.average, sum / last.size()) << "smoMorse " << smoMorse;
            ASSERT_EQ(spaceWindow.history[smoMorse - 1], length) << "smoMorse " << smoMorse;
            ASSERT_EQ(spaceWindow.history[smoMorse - int(last.size())], last.front())
                << "smoMorse " << smoMorse;
        }
    }
}

TEST_F(IntervalTimingTest, ShorterWindowTakesOutTheAverage)
{
    struct Case {
        const char* name;
        uint16_t (*lengthOf)(int i); // the i-th of 255 records, from 0
        uint16_t newLength;
    };
    const Case cases[] = {
        {"lengths 1..255", [](int i) { return static_cast<uint16_t>(i + 1); }, 9},
        // 5 * 60000 = 300000 keeps its low 16 bits: 37856.
        {"product past 16 bits", [](int) { return uint16_t{60000}; }, 40},
    };
    for (const Case& c : cases) {
        resetIntervalTiming();
        settings.smoMorse = 255;
        uint32_t sum = 0;
        for (int i = 0; i < 255; ++i) {
            ASSERT_TRUE(recordInterval(markWindow, c.lengthOf(i)));
            sum += c.lengthOf(i);
        }
        ASSERT_EQ(markWindow.count, 255) << c.name;
        ASSERT_EQ(markWindow.sum, sum) << c.name;
        const uint16_t oldAverage = static_cast<uint16_t>(sum / 255);
        ASSERT_EQ(markWindow.average, oldAverage) << c.name;
        const uint16_t oldest = markWindow.history[0];
        const uint16_t second = markWindow.history[1];

        settings.smoMorse = 250;
        ASSERT_TRUE(recordInterval(markWindow, c.newLength));
        const uint32_t expected =
            sum - oldest + c.newLength - static_cast<uint16_t>(5u * uint32_t{oldAverage});
        EXPECT_EQ(markWindow.count, 250) << c.name;
        EXPECT_EQ(markWindow.sum, expected) << c.name;
        EXPECT_EQ(markWindow.average, expected / 250) << c.name;
        EXPECT_EQ(markWindow.history[249], c.newLength) << c.name;
        EXPECT_EQ(markWindow.history[0], second) << c.name;
        // The slots beyond the shorter window keep what they held.
        EXPECT_EQ(markWindow.history[254], c.lengthOf(254)) << c.name;
    }
}

TEST_F(IntervalTimingTest, AutoTrackNeedsMoreThanTwentyOfEach)
{
    struct Case {
        const char* name;
        uint8_t autoTrack;
        uint8_t spaceCount;
        uint8_t markCount;
        bool copied;
    };
    const Case cases[] = {
        {"21 spaces, 20 marks", 1, 21, 20, false}, {"20 spaces, 21 marks", 1, 20, 21, false},
        {"21 of each", 1, 21, 21, true},           {"255 of each", 1, 255, 255, true},
        {"tracking off", 0, 21, 21, false},
    };
    for (const Case& c : cases) {
        resetSettings();
        resetIntervalTiming();
        settings.autoTrack = c.autoTrack;
        settings.markThreshold = 8;
        settings.spaceThreshold = 7;
        spaceWindow.count = c.spaceCount;
        markWindow.count = c.markCount;
        markWindow.average = 12345; // beyond the keys' range: copied all the same
        spaceWindow.average = 4;
        applyAutoTrack();
        EXPECT_EQ(settings.markThreshold, c.copied ? 12345 : 8) << c.name;
        EXPECT_EQ(settings.spaceThreshold, c.copied ? 4 : 7) << c.name;
    }
}

TEST_F(IntervalTimingTest, ResetReturnsToProgramLoad)
{
    key({{0, 10}, {1, 3}, {0, 9}, {1, 9}});
    resetIntervalTiming();
    EXPECT_EQ(durationSteps, 0);
    for (const IntervalWindow* w : {&markWindow, &spaceWindow}) {
        EXPECT_EQ(w->sum, 0u);
        EXPECT_EQ(w->count, 0);
        EXPECT_EQ(w->started, 0);
        EXPECT_EQ(w->average, 0);
        for (uint16_t slot : w->history)
            EXPECT_EQ(slot, 0);
    }
}

} // namespace
