// Accuracy of the real program with its default settings on the corpus's generated recordings:
// character error rates against noise, pitch, level, a second station and drift, and what it
// prints when there is no CW at all.
//
// Each family is decoded once and pooled per row; rows hold 60 s recordings of several texts so
// that the limits mean something: about 830 characters per row at 18 and 25 WPM, so a limit of
// 0.5 % allows 4 errors, and about 530 per offset for the second station (1 % allows 5). The
// recordings are seeded, so a run gives the same figures every time; a change that moves them
// across a limit fails.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accuracy/measure.h"
#include "corpus/scenarios.h"
#include "corpus/scoring.h"

namespace {

using accuracy::described;
using accuracy::expectWithin;
using accuracy::Limit;
using accuracy::measure;
using corpus::Against;
using corpus::Family;
using corpus::Tally;

TEST(Accuracy, NoiseAt700HzSpeedsPooled)
{
    // The receiver and the timing assist read 0.6 % at -3 dB on these recordings (5 of 830
    // characters; 0.6 % on 20 recordings per speed) and 5.9 % at -6 dB (5.3 %): the limits
    // leave room for seven characters more at -3 dB and some 35 at -6 dB, well inside the aims
    // of 3 and 25 %.
    expectWithin(measure(Family::Snr, 5, ""), {{"clean", 0.5},
                                               {"+10 dB", 0.5},
                                               {"+3 dB", 0.5},
                                               {"+0 dB", 1.5},
                                               {"-3 dB", 1.5},
                                               {"-6 dB", 10.0},
                                               {"-8 dB", 60.0}});
}

TEST(Accuracy, WeakSignalsRegeneratedWithTheToneFixed)
{
    // With the tone fixed (the search loses a carrier below -6 dB some of the time, and finds
    // none at -10 dB), the keying estimator reads these recordings 0.7, 6.3, 32 and 73 % wrong
    // at -6, -8, -10 and -12 dB; without it, 6.7, 21, 57 and 83 %.
    expectWithin(measure(Family::Snr, 5, "--tune 700"),
                 {{"-6 dB", 3.0}, {"-8 dB", 12.0}, {"-10 dB", 45.0}, {"-12 dB", 85.0}});
}

TEST(Accuracy, FastSendersReadWithTheTimingAssist)
{
    // The program's own tracking reads 30 to 40 WPM 16 to 37 % wrong; held by the assist, none.
    std::vector<Limit> limits;
    for (const char* row : {"30 WPM, clean", "30 WPM, +10 dB", "35 WPM, clean", "35 WPM, +10 dB",
                            "40 WPM, clean", "40 WPM, +10 dB"})
        limits.push_back({row, 1.0});
    expectWithin(measure(Family::Speed, 5, ""), limits);
}

TEST(Accuracy, AnyPitchFrom300To2000Hz)
{
    expectWithin(measure(Family::Pitch, 5, ""), {{"300 Hz", 0.5},
                                                 {"500 Hz", 0.5},
                                                 {"700 Hz", 0.5},
                                                 {"1000 Hz", 0.5},
                                                 {"1500 Hz", 0.5},
                                                 {"2000 Hz", 0.5}});
}

TEST(Accuracy, AnyLevelFromMinus40To0DbfsReadsAsMinus6Dbfs)
{
    // The same recordings at every level: only the level may change the result.
    const std::map<std::string, Tally> rows = measure(Family::Level, 5, "");
    ASSERT_EQ(rows.count("-6 dBFS"), 1u);
    const Tally& reference = rows.at("-6 dBFS");
    for (const char* level : {"-40 dBFS", "-30 dBFS", "-20 dBFS", "0 dBFS"}) {
        ASSERT_EQ(rows.count(level), 1u) << level;
        const Tally& t = rows.at(level);
        EXPECT_NEAR(t.percent(), reference.percent(), 0.5)
            << level << ": " << described(t) << ", at -6 dBFS " << described(reference);
    }
}

TEST(Accuracy, EqualStationBesideTheWantedOne)
{
    // Tuned to the wanted station: its text. Tuned automatically: one of the two, not a mix.
    std::vector<Limit> tuned;
    std::vector<Limit> automatic;
    for (const char* offset : {"+150 Hz", "-150 Hz", "+300 Hz", "-300 Hz"}) {
        tuned.push_back({offset, 1.0});
        automatic.push_back({offset, 2.0});
    }
    const std::string tune = "--tune " + std::to_string(static_cast<int>(corpus::kWantedHz));
    expectWithin(measure(Family::Qrm, 8, tune), tuned);
    expectWithin(measure(Family::Qrm, 8, "", Against::Nearer), automatic);
}

TEST(Accuracy, ToneDrifting100HzAMinute)
{
    expectWithin(measure(Family::Drift, 5, ""), {{"650 -> 750 Hz", 1.0}, {"750 -> 650 Hz", 1.0}});
}

TEST(Accuracy, NoiseAndBabbleAloneDecodeAlmostNothing)
{
    // Ten minutes of each: a few minutes give a figure that moves by a character a minute.
    const std::map<std::string, Tally> rows = measure(Family::Quiet, 10, "");
    for (const char* background : {"band noise", "babble"}) {
        ASSERT_EQ(rows.count(background), 1u) << background;
        const Tally& t = rows.at(background);
        EXPECT_LE(t.perMinute(), 5.0)
            << background << ": " << t.errors << " characters in " << t.seconds << " s";
    }
}

} // namespace
