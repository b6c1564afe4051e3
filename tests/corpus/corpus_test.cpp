// The accuracy corpus itself: the scorer's edit distances, the recordings' texts fitting their
// files, the noise's SNR, the level scaling and the babble's bursts; the real-station models'
// IF filter, AGC, fading and fists, and their files as the program reads them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "corpus/real.h"
#include "corpus/runner.h"
#include "corpus/scenarios.h"
#include "corpus/scoring.h"
#include "host/audio/audio_file.h"
#include "support/scratch_dir.h"

namespace {

using corpus::Recording;

// Checks the tools that the accuracy figures rest on, without running the decoder. The scoring
// tests give made-up decoded texts to the scorer, first to the edit distance alone and then
// through score, which picks the reference text and the unit. The recording tests look at the
// generated corpus: texts must end before their files do, and rendered samples are measured with a
// mean square and a single-frequency estimate. Noise is isolated by subtracting a clean rendering
// from a noisy one of the same recording.
double power(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    // The range is half open and must not be empty: no samples would divide zero by zero.
    return sum / static_cast<double>(to - from);
}

// The power near one frequency: Hann-windowed DFT terms (400 samples unless said) averaged over
// the signal.
double powerAt(const std::vector<float>& x, double hz, double rateHz, size_t kLength = 400)
{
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
    // Spaces count as characters: the empty decode costs 11, ten letters and a space. A free
    // prefix of 8 covers both VVV groups and their spaces, so a garbled preamble costs nothing,
    // while ABXDEE after it costs 2. With a free tail, text beyond the reference is free but
    // missing text is not: ABCDE for ABCDE FG costs 3.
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
    // Runs of blanks and line ends become one space and the ends are trimmed. The three UTF-8
    // bytes become one code point, so such a mark counts as one character.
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
    // The skimmer's lines, blank ones not counted, the last one without its line break too.
    EXPECT_DOUBLE_EQ(
        corpus::scoreLines(r, "1500.0 20 WPM +3 dB E\n \n\n700.0 0 WPM -1 dB T").perMinute(), 4.0);
    EXPECT_TRUE(corpus::skims({"--tune", "700", "--skim"}));
    EXPECT_FALSE(corpus::skims({"--tune", "700"}));
}

TEST(CorpusScoring, VariantArgumentsSplitAtSpacesOutsideQuotes)
{
    EXPECT_EQ(corpus::splitArguments(""), std::vector<std::string>{});
    // Quotes group and are dropped, and an empty pair still gives an argument, while extra spaces
    // give none.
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
    // The subtraction below yields the noise alone only if this recording has none to begin with.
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
    // 160 samples are 20 ms, so there are 500 windows. The variable total holds the mean power,
    // not a sum: more than 10 windows must lie 13 dB below it and more than 100 above it.
    for (size_t at = 0; at + 160 <= a.size(); at += 160) {
        const double p = power(a, at, at + 160);
        quiet += p < total / 20.0 ? 1u : 0u;
        loud += p > total ? 1u : 0u;
    }
    EXPECT_GT(quiet, 10u);
    EXPECT_GT(loud, 100u);
}

// ---- The real-station models ----------------------------------------------------------------

double powerOf(const std::vector<double>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return sum / static_cast<double>(to - from);
}

// The IF filter's gain in dB at a frequency: a steady tone through it, measured after it settles.
double filterGainDb(double hz, double centreHz, double widthHz, double rateHz)
{
    const auto count = static_cast<size_t>(rateHz); // 1 s, the last half measured
    std::vector<double> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rateHz);
    corpus::real::ifFilter(x, centreHz, widthHz, rateHz);
    return 10.0 * std::log10(powerOf(x, count / 2, count) / 0.5);
}

TEST(CorpusRealModels, IfFilterIsAnEightPoleButterworthBandpass)
{
    // The analog prototype's response at the prewarped frequency: 1 / sqrt(1 + W^8) with
    // W = (w^2 - w0^2) / (B w), -3 dB at the edges.
    struct Case {
        double centreHz, widthHz, rateHz;
    };
    for (const Case c : {Case{700, 250, 8000}, Case{1200, 500, 12000}, Case{1500, 2400, 8000},
                         Case{800, 500, 48000}}) {
        SCOPED_TRACE(std::to_string(c.widthHz) + " Hz at " + std::to_string(c.rateHz));
        const auto warped = [&](double hz) {
            return 2.0 * c.rateHz * std::tan(std::numbers::pi * hz / c.rateHz);
        };
        const double wl = warped(c.centreHz - c.widthHz / 2.0);
        const double wh = warped(c.centreHz + c.widthHz / 2.0);
        const auto expectedDb = [&](double hz) {
            const double w = warped(hz);
            const double W = (w * w - wl * wh) / ((wh - wl) * w);
            return -10.0 * std::log10(1.0 + std::pow(W, 8.0));
        };
        const double edges[] = {c.centreHz - c.widthHz / 2.0, c.centreHz + c.widthHz / 2.0};
        for (const double edge : edges)
            EXPECT_NEAR(filterGainDb(edge, c.centreHz, c.widthHz, c.rateHz), -3.0, 0.1);
        // Unity at the geometric centre; flat in the passband, falling steeply outside it.
        const double centre = std::sqrt(edges[0] * edges[1]);
        for (const double hz : {centre, c.centreHz + 0.3 * c.widthHz, edges[0] / 2.0,
                                edges[1] * 1.3, edges[1] + c.widthHz})
            if (hz > 20.0 && hz < 0.45 * c.rateHz) {
                EXPECT_NEAR(filterGainDb(hz, c.centreHz, c.widthHz, c.rateHz), expectedDb(hz), 0.3)
                    << hz << " Hz";
            }
        EXPECT_LT(filterGainDb(c.centreHz + 3.0 * c.widthHz / 2.0 < 0.45 * c.rateHz
                                   ? c.centreHz + 3.0 * c.widthHz / 2.0
                                   : edges[0] / 2.0,
                               c.centreHz, c.widthHz, c.rateHz),
                  -24.0);
    }
}

TEST(CorpusRealModels, AgcLiftsTheKeyUpNoiseAndHoldsTheCarrier)
{
    // 1 s of a carrier at 0.1 over noise 30 dB down, then 2 s of the noise alone.
    const double rateHz = 8000.0;
    std::vector<double> x(24000);
    std::mt19937 engine(3);
    std::normal_distribution<double> normal(0.0, 0.1 / std::sqrt(2.0) * std::pow(10.0, -1.5));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = normal(engine) + (i < 8000 ? 0.1 * std::sin(2.0 * std::numbers::pi * 700.0 *
                                                           static_cast<double>(i) / rateHz)
                                          : 0.0);
    const std::vector<double> before = x;
    corpus::real::agc(x, 0.3, rateHz);
    // Key down: the carrier's peak at the target.
    double peak = 0.0;
    for (size_t i = 4000; i < 8000; ++i)
        peak = std::max(peak, std::abs(x[i]));
    EXPECT_NEAR(peak, corpus::real::kAgcTarget, 0.05); // the 1 ms attack lags a little
    // Key up, after several decay times: the noise lifted by the 30 dB the carrier held down,
    // within a few dB (its peaks, not its RMS, reach the target).
    const double lift =
        10.0 * std::log10(powerOf(x, 20000, 24000) / powerOf(before, 20000, 24000)) -
        10.0 * std::log10(powerOf(x, 4000, 8000) / powerOf(before, 4000, 8000));
    EXPECT_GT(lift, 20.0);
    EXPECT_LT(lift, 32.0);
    // Not at once: 50 ms after the key-up the gain has risen by less than 2 dB of the decay.
    const double early = 10.0 * std::log10(powerOf(x, 8000, 8400) / powerOf(before, 8000, 8400)) -
                         10.0 * std::log10(powerOf(x, 4000, 8000) / powerOf(before, 4000, 8000));
    EXPECT_LT(early, 3.0);
}

TEST(CorpusRealModels, FadingHasMeanPowerOneAndMovesAtItsRate)
{
    const double rateHz = 8000.0;
    const size_t count = 60 * 8000;
    std::vector<double> changes;
    for (const double hz : {0.3, 2.0}) {
        const std::vector<std::complex<double>> h =
            corpus::real::fadingGain({corpus::Fading::Rayleigh, hz, 0.0}, count, rateHz, 11);
        double power = 0.0;
        size_t deep = 0;
        for (const std::complex<double>& v : h) {
            power += std::norm(v);
            deep += std::norm(v) < 0.1 ? 1u : 0u;
        }
        EXPECT_NEAR(power / static_cast<double>(count), 1.0, 1e-6) << hz;
        // Rayleigh: power below a tenth of the mean about 1 - exp(-0.1) = 9.5 % of the time.
        EXPECT_NEAR(static_cast<double>(deep) / static_cast<double>(count), 0.095, 0.05) << hz;
        // Faster fading changes more within 50 ms.
        double change = 0.0;
        for (size_t i = 400; i < count; i += 400)
            change += std::abs(h[i] - h[i - 400]);
        changes.push_back(change / static_cast<double>(count / 400));
    }
    EXPECT_GT(changes[1], 4.0 * changes[0]);
    EXPECT_EQ(corpus::real::fadingGain({corpus::Fading::Rayleigh, 1.0, 0.0}, 1000, rateHz, 4),
              corpus::real::fadingGain({corpus::Fading::Rayleigh, 1.0, 0.0}, 1000, rateHz, 4));
    // The sine: from 1 down to the depth and back, once a second at 1 Hz.
    const std::vector<std::complex<double>> sine =
        corpus::real::fadingGain({corpus::Fading::Sine, 1.0, 10.0}, 8000, rateHz, 2);
    double high = 0.0;
    double low = 1.0;
    for (const std::complex<double>& v : sine) {
        high = std::max(high, std::abs(v));
        low = std::min(low, std::abs(v));
    }
    EXPECT_NEAR(high, 1.0, 1e-3);
    EXPECT_NEAR(20.0 * std::log10(low), -10.0, 0.01);
}

TEST(CorpusRealModels, FistsKeyWhatTheyClaim)
{
    corpus::Station s;
    s.text = "PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS";
    s.wpm = 25.0;
    s.startSeconds = 1.0;
    const double dot = 1.2 / 25.0;
    // Machine timing: a dot, a gap, a dash; PARIS and a word gap 50 dots.
    const std::vector<corpus::real::Mark> machine = corpus::real::keyMarks(s, 1);
    ASSERT_EQ(machine.size(), 8u * 14u);
    EXPECT_NEAR(machine[0].start, 1.0, 1e-12);
    EXPECT_NEAR(machine[0].end - machine[0].start, dot, 1e-12);
    EXPECT_NEAR(machine[1].end - machine[1].start, 3.0 * dot, 1e-12);
    EXPECT_NEAR(machine[14].start - machine[0].start, 50.0 * dot, 1e-9);
    // Farnsworth 25/12: the characters as fast, their gaps stretched so that PARIS comes at
    // 12 WPM; a letter gap is 3/7 of a word gap.
    s.fist.spacingWpm = 12.0;
    const std::vector<corpus::real::Mark> spaced = corpus::real::keyMarks(s, 1);
    EXPECT_NEAR(spaced[1].end - spaced[1].start, 3.0 * dot, 1e-12);
    EXPECT_NEAR(spaced[14].start - spaced[0].start, 60.0 / 12.0, 1e-9);
    const double letterGap = spaced[4].start - spaced[3].end; // P's last dot to A
    EXPECT_GT(letterGap, 6.0 * dot);
    EXPECT_NEAR(spaced[14].start - spaced[13].end, letterGap * 7.0 / 3.0, 1e-9);
    // Hand-sent, sigma 20 %: dots spread by that much around their length, the same each time.
    s.fist = corpus::Fist{};
    s.fist.jitter = 0.2;
    const std::vector<corpus::real::Mark> hand = corpus::real::keyMarks(s, 7);
    double sum = 0.0;
    double squares = 0.0;
    size_t dots = 0;
    for (size_t i = 0; i < hand.size(); ++i)
        if (const size_t k = i % 14; k != 1 && k != 2 && k != 5 && k != 7) { // the dots
            const double length = (hand[i].end - hand[i].start) / dot;
            sum += length;
            squares += length * length;
            ++dots;
        }
    const double mean = sum / static_cast<double>(dots);
    EXPECT_NEAR(mean, 1.0, 0.1);
    EXPECT_NEAR(std::sqrt(squares / static_cast<double>(dots) - mean * mean), 0.2, 0.08);
    EXPECT_EQ(hand.back().end, corpus::real::keyMarks(s, 7).back().end);
    EXPECT_NE(hand.back().end, corpus::real::keyMarks(s, 8).back().end);
    // A bug: its dots machine-timed, its dashes not.
    s.fist.bug = true;
    const std::vector<corpus::real::Mark> bug = corpus::real::keyMarks(s, 7);
    EXPECT_NEAR(bug[0].end - bug[0].start, dot, 1e-12);
    EXPECT_NEAR(bug[4].end - bug[4].start, dot, 1e-12);
    bool handDash = false;
    for (size_t i = 1; i < bug.size(); i += 14)
        handDash = handDash || std::abs(bug[i].end - bug[i].start - 3.0 * dot) > 0.01 * dot;
    EXPECT_TRUE(handDash);
}

TEST(CorpusRealModels, RealRecordingsAreDeterministicAndHaveTheirRows)
{
    corpus::Options options;
    options.seeds = 1;
    std::set<std::string> rows;
    for (const corpus::Family family : corpus::realFamilies())
        for (const Recording& r : corpus::recordings(family, options))
            rows.insert(r.row);
    // The rows the receiver's work is measured on, by name.
    for (const char* row : {"IF 500 Hz AGC +10 dB",
                            "IF 250 Hz AGC clean",
                            "hum 50 Hz +10 dB",
                            "MP3 32 kbit/s 8000 Hz +10 dB",
                            "Ogg 32 kbit/s 8000 Hz clean",
                            "8-bit 8000 Hz +10 dB",
                            "Rayleigh 1 Hz",
                            "sine 1 Hz 10 dB",
                            "static 20/s 0 dB",
                            "Farnsworth 25/12",
                            "hand sigma 20 %",
                            "chirp 30 Hz, clicks",
                            "45 WPM clean",
                            "35 WPM -3 dB",
                            "+20 dB at 60 Hz, tuned",
                            "two equal 150 Hz apart, auto",
                            "QSO with pauses",
                            "speech",
                            "FM voice",
                            "IF 2400 Hz AGC, 48000 Hz"})
        EXPECT_EQ(rows.count(row), 1u) << row;

    const std::vector<Recording> rig = corpus::recordings(corpus::Family::Rig, options);
    const Recording& r = rig.front();
    const std::vector<float> a = corpus::render(r, 8000);
    EXPECT_EQ(a, corpus::render(r, 8000));
    EXPECT_NE(a, corpus::render(rig[1], 8000));
    // The rig's audio: the carrier's band loud, far from the filter near digital silence.
    std::vector<float> quietBand(a.begin(), a.end());
    const double inside = powerAt(quietBand, r.stations[0].toneHz, 8000.0);
    const double farAway = powerAt(quietBand, r.rig.centreHz + 4.0 * r.rig.filterHz, 8000.0);
    EXPECT_GT(10.0 * std::log10(inside / farAway), 50.0);
}

TEST(CorpusRealModels, FilesReadBackAtTheirRateAndLength)
{
    corpus::Options options;
    options.seeds = 1;
    options.fileSeconds = 20.0;
    const std::vector<Recording> all = corpus::recordings(corpus::Family::Recorder, options);
    const testsupport::ScratchDir scratch("corpus");
    const std::filesystem::path& folder = scratch.path();
    for (const char* row :
         {"8-bit 8000 Hz +10 dB", "MP3 32 kbit/s 8000 Hz +10 dB", "Ogg 32 kbit/s 8000 Hz +10 dB",
          "MP3 32 kbit/s 22050 Hz +10 dB", "11025 Hz +10 dB"}) {
        const auto r =
            std::find_if(all.begin(), all.end(), [&](const Recording& x) { return x.row == row; });
        ASSERT_NE(r, all.end()) << row;
        corpus::writeRecording(*r, folder, 8000);
        const std::filesystem::path path = folder / r->file;
        host::SoundFileReader reader(path.string());
        EXPECT_EQ(reader.rateHz(), r->rateHz) << row;
        std::vector<float> samples(1 << 16);
        size_t total = 0;
        for (size_t got = 1; got > 0; total += got)
            got = reader.read(samples.data(), samples.size());
        // Coders add a frame or two of delay and padding.
        EXPECT_NEAR(static_cast<double>(total) / r->rateHz, r->seconds, 0.2) << row;
        if (r->kbps > 0.0) {
            const double kbps =
                8.0 * static_cast<double>(std::filesystem::file_size(path)) / r->seconds / 1000.0;
            EXPECT_NEAR(kbps, r->kbps, 0.25 * r->kbps) << row;
        }
        EXPECT_EQ(reader.storedBytes(), r->format == corpus::FileFormat::U8) << row;
    }
    std::filesystem::remove_all(folder);
}

TEST(CorpusRealModels, VoicesHumAndStaticLookAsTheySay)
{
    const double rateHz = 8000.0;
    const size_t count = 30 * 8000;
    // 100 ms windows: the talker pauses between phrases; FM audio never goes quiet (its hiss,
    // or the quieted hiss under the voice).
    const auto quietWindows = [&](const std::vector<float>& x, double belowDb) {
        const double mean = power(x, 0, x.size());
        size_t quiet = 0;
        for (size_t at = 0; at + 800 <= x.size(); at += 800)
            quiet += 10.0 * std::log10(power(x, at, at + 800) / mean) < belowDb ? 1u : 0u;
        return quiet;
    };
    const std::vector<float> talk = corpus::real::speech(count, 0.1, rateHz, 3);
    EXPECT_NEAR(std::sqrt(power(talk, 0, count)), 0.1, 0.002);
    EXPECT_GT(quietWindows(talk, -20.0), 15u);
    EXPECT_EQ(talk, corpus::real::speech(count, 0.1, rateHz, 3));
    const std::vector<float> fm = corpus::real::fmVoice(count, 0.1, rateHz, 3);
    EXPECT_NEAR(std::sqrt(power(fm, 0, count)), 0.1, 0.002);
    EXPECT_EQ(quietWindows(fm, -35.0), 0u);

    // Hum: lines on the harmonics and nothing between them; a buzz's odd ones stronger.
    for (const bool buzz : {false, true}) {
        const std::vector<double> h = corpus::real::hum(count, 50.0, buzz, 0.1, rateHz, 5);
        std::vector<float> x(h.begin(), h.end());
        EXPECT_NEAR(std::sqrt(power(x, 0, count)), 0.1, 1e-3);
        // 2 Hz resolution: the harmonics' lines against the middle between two.
        const auto at = [&](double hz) { return powerAt(x, hz, rateHz, 4000); };
        const double odd = at(950.0) + at(1050.0);
        const double even = at(1000.0) + at(1100.0);
        EXPECT_GT(std::min(odd, even), 1000.0 * at(1025.0)) << buzz;
        EXPECT_GT(at(2950.0), 1000.0 * at(2975.0)) << buzz; // up to 3 kHz
        EXPECT_LT(at(3050.0), 1e-3 * at(2950.0)) << buzz;
        if (buzz) {
            EXPECT_GT(odd, 4.0 * even);
        }
    }

    // Static: the same recording with and without crashes differs in bursts at about the rate
    // (2 a second: apart, mostly), 10..30 dB over the noise.
    corpus::Options options;
    options.seeds = 1;
    options.fileSeconds = 30.0;
    std::vector<Recording> path = corpus::recordings(corpus::Family::Path, options);
    const auto crashing = std::find_if(
        path.begin(), path.end(), [](const Recording& r) { return r.row == "static 2/s 0 dB"; });
    ASSERT_NE(crashing, path.end());
    Recording r = *crashing;
    const std::vector<float> with = corpus::render(r, 8000);
    r.crashes.perSecond = 0.0;
    const std::vector<float> without = corpus::render(r, 8000);
    std::vector<float> bursts(with.size());
    for (size_t i = 0; i < with.size(); ++i)
        bursts[i] = with[i] - without[i];
    const double noise = r.stations[0].amplitude * r.stations[0].amplitude / 2.0; // 0 dB
    size_t starts = 0;
    bool inBurst = false;
    double loudest = 0.0;
    for (size_t at = 0; at + 16 <= bursts.size(); at += 16) { // 2 ms windows
        const double db = 10.0 * std::log10(power(bursts, at, at + 16) / noise + 1e-30);
        loudest = std::max(loudest, db);
        starts += !inBurst && db > 5.0 ? 1u : 0u;
        inBurst = db > 0.0;
    }
    EXPECT_NEAR(static_cast<double>(starts) / r.seconds, 2.0, 0.7);
    EXPECT_GT(loudest, 25.0); // the loudest of some 60, uniform in 10..30 dB
    EXPECT_LT(loudest, 33.0);
}

} // namespace
