// The accuracy corpus itself: the scorer's edit distances, the recordings' texts fitting their
// files, the noise's SNR, the level scaling and the babble's bursts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "corpus/real.h"
#include "corpus/runner.h"
#include "corpus/scenarios.h"
#include "corpus/scoring.h"

namespace {

using corpus::Recording;

double power(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(to - from);
}

// The power near one frequency: Hann-windowed 400-sample DFT terms averaged over the signal.
double powerAt(const std::vector<float>& x, double hz, double rateHz)
{
    constexpr size_t kLength = 400;
    double sum = 0.0;
    size_t segments = 0;
    for (size_t at = 0; at + kLength <= x.size(); at += kLength, ++segments) {
        double re = 0.0;
        double im = 0.0;
        for (size_t n = 0; n < kLength; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                                  static_cast<double>(kLength));
            const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / rateHz;
            re += w * x[at + n] * std::cos(phase);
            im -= w * x[at + n] * std::sin(phase);
        }
        sum += re * re + im * im;
    }
    return sum / static_cast<double>(segments);
}

TEST(CorpusScoring, EditsCountOnlyTheScoredPart)
{
    struct Case {
        const char* name;
        const char* reference;
        size_t freePrefix;
        const char* decoded;
        bool freeTail;
        size_t edits;
    };
    const Case cases[] = {
        {"exact", "ABCDE FGHIJ", 0, "ABCDE FGHIJ", false, 0},
        {"nothing decoded", "ABCDE FGHIJ", 0, "", false, 11},
        {"a change, a loss, an extra", "ABCDE FGHIJ", 0, "ABXDE FGIJK", false, 3},
        {"a missing word space", "ABCDE FGHIJ", 0, "ABCDEFGHIJ", false, 1},
        {"preamble garbled and cut", "VVV VVV ABCDE", 8, "5V VTTABCDE", false, 0},
        {"noise before the preamble", "VVV VVV ABCDE", 8, "EEIT VVV VVV ABCDE", false, 0},
        {"preamble lost entirely", "VVV VVV ABCDE", 8, "ABCDE", false, 0},
        {"errors after the preamble", "VVV VVV ABCDE", 8, "VVV VVV ABXDEE", false, 2},
        {"first characters, the rest ignored", "ABCDE FG", 0, "ABCDE FGHIJ KLMNO", true, 0},
        {"first characters, cut short", "ABCDE FG", 0, "ABCDE", true, 3},
        {"first characters, an extra one", "ABCDE FG", 0, "ABCXDE FGHIJ", true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corpus::alignedEdits(corpus::normalised(c.reference), c.freePrefix,
                                       corpus::normalised(c.decoded), c.freeTail),
                  c.edits)
            << c.name;
    EXPECT_EQ(corpus::normalised("  AB \n\n C  \xE2\x96\xA0\n"), U"AB C \u25A0");
}

TEST(CorpusScoring, ScoresFollowTheMeasureAndTheStation)
{
    Recording r;
    r.stations.resize(2);
    r.stations[0].preamble = "VVV";
    r.stations[0].text = "ABCDE FGHIJ";
    r.stations[1].text = "KLMNO PQRST UVWXY";
    const corpus::Tally wanted = corpus::score(r, "VVV ABCDE FGHIX\n", corpus::Against::Wanted);
    EXPECT_EQ(wanted.errors, 1u);
    EXPECT_EQ(wanted.characters, 11u);
    // The other station's text, decoded: far from the wanted one, exact against its own.
    EXPECT_GT(corpus::score(r, "KLMNO PQRST UVWXY", corpus::Against::Wanted).percent(), 50.0);
    EXPECT_EQ(corpus::score(r, "KLMNO PQRST UVWXY", corpus::Against::Nearer).errors, 0u);
    EXPECT_EQ(corpus::score(r, "KLMNO PQRST UVWXY", corpus::Against::Nearer).characters, 17u);

    r.measure = corpus::Measure::FirstCharacters;
    r.stations[0].text = "ABCDE FGHIJ KLMNO PQRST UVWXY";
    const corpus::Tally first =
        corpus::score(r, "ABCDE FGHIJ KLMNO PQRSX", corpus::Against::Wanted);
    EXPECT_EQ(first.characters, corpus::kFirstCharacters);
    EXPECT_EQ(first.errors, 0u); // the 21st character is not scored

    r.measure = corpus::Measure::CharactersPerMinute;
    r.seconds = 30.0;
    EXPECT_DOUBLE_EQ(corpus::score(r, " E  T\nI ", corpus::Against::Wanted).perMinute(), 6.0);
}

TEST(CorpusScoring, VariantArgumentsSplitAtSpacesOutsideQuotes)
{
    EXPECT_EQ(corpus::splitArguments(""), std::vector<std::string>{});
    EXPECT_EQ(corpus::splitArguments("  --gain auto  --keys '1:r,1:r' --x \"a b\" ''"),
              (std::vector<std::string>{"--gain", "auto", "--keys", "1:r,1:r", "--x", "a b", ""}));
}

TEST(CorpusRecordings, EveryTextFitsItsFileAndEveryFileHasItsOwnName)
{
    std::set<std::string> files;
    for (const corpus::Family family : corpus::allFamilies()) {
        const std::vector<Recording> list = corpus::recordings(family, corpus::Options{});
        ASSERT_FALSE(list.empty()) << corpus::familyName(family);
        for (const Recording& r : list) {
            EXPECT_TRUE(files.insert(r.file).second) << r.file;
            for (size_t i = 0; i < r.stations.size(); ++i) {
                const corpus::Station& s = r.stations[i];
                const std::string sent = s.preamble.empty() ? s.text : s.preamble + " " + s.text;
                // A real station's timing is its fist's: its last key-up counts.
                const double end = r.real ? corpus::real::keyMarks(r, i).back().end
                                          : s.startSeconds + corpus::sendingSeconds(sent, s.wpm);
                EXPECT_LE(end, r.seconds - 1.0) << r.file;
                EXPECT_GE(s.text.size(), r.measure == corpus::Measure::FirstCharacters
                                             ? corpus::kFirstCharacters
                                             : 5u)
                    << r.file;
            }
        }
    }
    // PARIS and a word gap are 50 dots: 60 s at 12 WPM.
    EXPECT_NEAR(corpus::sendingSeconds("PARIS PARIS", 12.0), 1.2 / 12.0 * 50.0 * 2.0 - 0.7, 1e-9);
}

TEST(CorpusRecordings, NoiseLevelAndScaleAreWhatTheRecordingSays)
{
    // The same recording clean and at 0 dB: the difference is the noise, whose power equals the
    // tone's key-down power (peak squared over 2).
    Recording r = corpus::recordings(corpus::Family::Snr, corpus::Options{})[0];
    ASSERT_EQ(r.background, corpus::Background::None);
    const std::vector<float> clean = corpus::render(r, 8000);
    r.background = corpus::Background::BandNoise;
    r.snrDb = 0.0;
    const std::vector<float> noisy = corpus::render(r, 8000);
    std::vector<float> noise(noisy.size());
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = noisy[i] - clean[i];
    const double tonePower = corpus::kToneAmplitude * corpus::kToneAmplitude / 2.0;
    EXPECT_NEAR(10.0 * std::log10(power(noise, 0, noise.size()) / tonePower), 0.0, 0.05);
    // Band-limited to 300..2800 Hz: far below the band's level at 100 Hz and at 3600 Hz.
    const double inBand = powerAt(noise, 1500.0, 8000.0);
    EXPECT_LT(powerAt(noise, 100.0, 8000.0), 0.01 * inBand);
    EXPECT_LT(powerAt(noise, 3600.0, 8000.0), 0.1 * inBand);

    // The whole file scaled: a tone at -6 dBFS peaks at 0.5.
    r.background = corpus::Background::None;
    r.scale = 0.5 / corpus::kToneAmplitude;
    float peak = 0.0f;
    for (const float x : corpus::render(r, 8000))
        peak = std::max(peak, std::abs(x));
    EXPECT_NEAR(peak, 0.5, 0.002);
}

TEST(CorpusRecordings, BabbleComesInBurstsAtItsLevelAndDependsOnlyOnTheSeed)
{
    const double rateHz = 8000.0;
    const std::vector<float> a = corpus::babble(80000, 0.1, rateHz, 5);
    EXPECT_EQ(a, corpus::babble(80000, 0.1, rateHz, 5));
    EXPECT_NE(a, corpus::babble(80000, 0.1, rateHz, 6));
    EXPECT_NEAR(std::sqrt(power(a, 0, a.size())), 0.1, 0.002);
    // In 20 ms windows the level swings: loud syllables and near-silent gaps.
    size_t quiet = 0;
    size_t loud = 0;
    const double total = power(a, 0, a.size());
    for (size_t at = 0; at + 160 <= a.size(); at += 160) {
        const double p = power(a, at, at + 160);
        quiet += p < total / 20.0 ? 1u : 0u;
        loud += p > total ? 1u : 0u;
    }
    EXPECT_GT(quiet, 10u);
    EXPECT_GT(loud, 100u);
}

} // namespace
