// The timing assist: the fields read from the status panel, and the keys it types.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "station/bios_keys.h"
#include "station/timing_assist.h"

namespace {

// Text mode video memory with the status panel's timing lines written at (18, 37) to (20, 37).
std::vector<uint8_t> screenWith(const std::string& markLine, const std::string& spaceLine,
                                const std::string& intervalLine = "")
{
    std::vector<uint8_t> video(4000);
    for (size_t i = 0; i < video.size(); i += 2) {
        video[i] = ' ';
        video[i + 1] = 0x07;
    }
    const auto put = [&](int row, const std::string& text) {
        for (size_t c = 0; c < text.size(); ++c)
            video[static_cast<size_t>(2 * (row * 80 + 37) + 2 * static_cast<int>(c))] =
                static_cast<uint8_t>(text[c]);
    };
    put(18, markLine);
    put(19, spaceLine);
    put(20, intervalLine);
    return video;
}

// The panel as the program draws it: thresholds, the shortest interval, the tracking's flag.
std::vector<uint8_t> panel(unsigned mark, unsigned space, unsigned shortest, bool autoTrack)
{
    char markLine[48];
    char spaceLine[48];
    char intervalLine[48];
    std::snprintf(markLine, sizeof markLine, "(IO) Mark: 0   /%-4u  (DF) SmoMorse: 255", mark);
    std::snprintf(spaceLine, sizeof spaceLine, "(KL) Spc : 0   /%-4u  (\x1B\x1A) Offset  :   2",
                  space);
    std::snprintf(intervalLine, sizeof intervalLine, "(ZX) Nois: %-4u       (?)Autotrak %c",
                  shortest, autoTrack ? '*' : ' ');
    return screenWith(markLine, spaceLine, intervalLine);
}

radio::ReceiverStatus heard(double wpm, bool squelched = false)
{
    radio::ReceiverStatus s{};
    s.squelched = squelched;
    s.wpm = wpm;
    return s;
}

constexpr double kCardRateHz = 1000000.0 / 22;

std::vector<uint16_t> typed(const std::string& characters)
{
    std::vector<uint16_t> keys;
    for (const char c : characters)
        keys.push_back(station::biosCodeForCharacter(static_cast<unsigned char>(c)));
    return keys;
}

TEST(TimingAssist, ReadsTheTimingFieldsAsTheScreenShowsThem)
{
    const auto video = screenWith("(IO) Mark: 3   /8     (DF) SmoMorse: 255",
                                  "(KL) Spc : 12  /1234  (\x1B\x1A) Offset  :   2",
                                  "(ZX) Nois: 2          (?)Autotrak *");
    const std::optional<station::TimingThresholds> t = station::readTimingThresholds(video.data());
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->mark, 8u);
    EXPECT_EQ(t->space, 1234u);
    EXPECT_EQ(t->shortest, 2u);
    EXPECT_TRUE(t->autoTrack);
    EXPECT_FALSE(station::readTimingThresholds(panel(8, 7, 2, false).data())->autoTrack);
    const auto blank = screenWith("", "");
    EXPECT_FALSE(station::readTimingThresholds(blank.data()).has_value());
}

// The speed known, the tracking goes off, the dot/dash threshold goes to two dots and the
// character-gap threshold to 1.8: at 12 WPM a dot is 6.1 blocks of 750 samples, so 12 and 11,
// o and l four times each. A new signal is helped afresh.
TEST(TimingAssist, SetsTheThresholdsToTwoDotsOnceTheSpeedIsKnown)
{
    station::TimingAssist assist;
    const auto start = panel(8, 7, 2, true);
    EXPECT_TRUE(assist.keys(start.data(), heard(0.0), kCardRateHz).empty()) << "no speed yet";
    EXPECT_TRUE(assist.keys(start.data(), heard(12.0, true), kCardRateHz).empty()) << "squelched";
    EXPECT_FALSE(assist.done());
    EXPECT_EQ(assist.keys(start.data(), heard(12.0), kCardRateHz), typed("?oooollll"));
    EXPECT_TRUE(assist.done());
    EXPECT_TRUE(assist.keys(panel(12, 11, 2, false).data(), heard(12.0), kCardRateHz).empty());
    // The signal goes; at 20 WPM a dot is 3.6 blocks: 7 and 7.
    EXPECT_TRUE(
        assist.keys(panel(12, 11, 2, false).data(), heard(12.0, true), kCardRateHz).empty());
    EXPECT_EQ(assist.keys(panel(12, 11, 2, false).data(), heard(20.0), kCardRateHz),
              typed("iiiiikkkk"));
}

// The held thresholds follow the speed once it puts them a step away; the fastest senders get the
// shortest interval of 1; the assist steps back when someone else changes what it holds.
TEST(TimingAssist, FollowsTheSpeedAndStepsBackForTheOperator)
{
    station::TimingAssist assist;
    // 30 WPM: a dot is 2.4 blocks: 5 and 4.
    EXPECT_EQ(assist.keys(panel(8, 7, 2, true).data(), heard(30.0), kCardRateHz), typed("?iiikkk"));
    const auto held = panel(5, 4, 2, false);
    EXPECT_TRUE(assist.keys(held.data(), heard(30.0), kCardRateHz).empty());
    EXPECT_TRUE(assist.keys(held.data(), heard(27.0), kCardRateHz).empty())
        << "5.4 and 4.8: near 5 and 4";
    // 40 WPM: a dot is 1.8 blocks, below the shortest interval of 2: 3.6 (a step from 5) and
    // 3.3 (near 4).
    EXPECT_EQ(assist.keys(held.data(), heard(40.0), kCardRateHz), typed("iz"));
    const auto fastest = panel(4, 4, 1, false);
    // 20 WPM: 7 and 7, and the shortest interval goes back to 2.
    EXPECT_EQ(assist.keys(fastest.data(), heard(20.0), kCardRateHz), typed("ooolllx"));
    // The operator presses i: the assist steps back for the rest of the signal.
    EXPECT_TRUE(assist.keys(panel(6, 7, 2, false).data(), heard(20.0), kCardRateHz).empty());
    EXPECT_FALSE(assist.done());
    EXPECT_TRUE(assist.keys(panel(6, 7, 2, false).data(), heard(30.0), kCardRateHz).empty());
    // Or turns the tracking back on.
    station::TimingAssist other;
    EXPECT_EQ(other.keys(panel(8, 7, 2, true).data(), heard(30.0), kCardRateHz), typed("?iiikkk"));
    EXPECT_TRUE(other.keys(panel(5, 4, 2, true).data(), heard(30.0), kCardRateHz).empty());
    EXPECT_FALSE(other.done());
}

// The sender's intervals as the receiver measures them, in dots of the given speed: each kind
// with a spread of spreadShare of its length and counts as five-letter groups give them.
radio::SenderTiming measuredTiming(double wpm, double letterDots, double wordDots,
                                   double spreadShare)
{
    const double dot = 1.2 / wpm;
    const auto kind = [&](double dots, uint32_t count) {
        return radio::TimingCluster{dots * dot, spreadShare * dots * dot, count};
    };
    radio::SenderTiming t;
    t.wpm = wpm;
    t.shortDotSeconds = dot;
    t.dots = kind(1.0, 24);
    t.dashes = kind(3.0, 24);
    t.elementGaps = kind(1.0, 40);
    t.letterGaps = kind(letterDots, 16);
    t.wordGaps = kind(wordDots, 4);
    return t;
}

constexpr double kStepSeconds = 750.0 / kCardRateHz;

// Where the measured intervals put the thresholds, in steps of 16.5 ms, and the errors
// expected there: next to none for a machine at 20 WPM and for Farnsworth spacing (characters
// at 25 WPM, spacing at 12: letter gaps of 11.5 dots, word gaps of 26.9), where two dots and
// 1.8 would make every letter gap a word gap; at 35 WPM what the program's counting of whole
// blocks adds; for a hand whose intervals spread by 20 %, both boundaries nearer the shorter
// kind (the longer spreads three times as far), and three times the character gap nearer the
// letter gaps than the word gaps.
TEST(TimingReading, PutsTheThresholdsWhereTheyReadTheSenderBest)
{
    struct Case {
        const char* name;
        radio::SenderTiming timing;
        uint32_t mark, space; // the thresholds expected
        double errors;        // at most, of marks and of spaces
    };
    const Case cases[] = {
        // A dot is 3.6 steps: marks of 3.6 and 10.9, spaces of 3.6, 10.9 and 25.5.
        {"20 WPM", measuredTiming(20.0, 3.0, 7.0, 0.02), 7, 7, 1e-5},
        // A dot is 2.1 steps.
        {"35 WPM", measuredTiming(35.0, 3.0, 7.0, 0.02), 5, 4, 0.01},
        // A dot is 2.9 steps: letter gaps of 33.6, word gaps of 78.
        {"Farnsworth 25/12", measuredTiming(25.0, 11.55, 26.95, 0.05), 6, 16, 1e-4},
        {"hand, 20 %", measuredTiming(20.0, 3.0, 7.0, 0.2), 6, 6, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const station::TimingReading reading(c.timing, kStepSeconds);
        EXPECT_EQ(reading.bestMark(), c.mark);
        EXPECT_EQ(reading.bestSpace(), c.space);
        EXPECT_LT(reading.markErrors(reading.bestMark()), c.errors);
        EXPECT_LT(reading.spaceErrors(reading.bestSpace()), c.errors);
    }
    // What two dots and 1.8 give at 25 WPM: 6 and 5 steps, so a word gap from 15 steps on.
    const station::TimingReading farnsworth(measuredTiming(25.0, 11.55, 26.95, 0.05), kStepSeconds);
    EXPECT_GT(farnsworth.spaceErrors(5), 0.15) << "every letter gap a word gap";
}

// With the sender's intervals measured, the assist types the keys to the thresholds that read
// them best, and moves them only when others read them noticeably better.
TEST(TimingAssist, HoldsWhatTheMeasuredIntervalsGive)
{
    station::TimingAssist assist;
    radio::ReceiverStatus status = heard(25.0);
    status.timing = measuredTiming(25.0, 11.55, 26.95, 0.05);
    // 6 and 16: i twice, l nine times.
    EXPECT_EQ(assist.keys(panel(8, 7, 2, true).data(), status, kCardRateHz), typed("?iilllllllll"));
    EXPECT_TRUE(assist.done());
    const auto held = panel(6, 16, 2, false);
    EXPECT_TRUE(assist.keys(held.data(), status, kCardRateHz).empty());
    // A little more spread: 16 still reads them as well as any.
    status.timing.letterGaps.spreadSeconds *= 1.2;
    for (int call = 0; call < 10; ++call)
        EXPECT_TRUE(assist.keys(held.data(), status, kCardRateHz).empty());
    // Machine spacing at 25 WPM: letter gaps of 3 dots (8.7 steps) take the threshold down to
    // 5 (a word gap from 15 steps on, of 20.4).
    status.timing = measuredTiming(25.0, 3.0, 7.0, 0.02);
    std::vector<uint16_t> keys;
    for (int call = 0; call < 10 && keys.empty(); ++call)
        keys = assist.keys(held.data(), status, kCardRateHz);
    EXPECT_EQ(keys, typed("kkkkkkkkkkk"));
}

} // namespace
