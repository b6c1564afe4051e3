// Accuracy of the real program with its default settings on the corpus's real-station families:
// a rig's IF filter, AGC and hum, the recorder's rates and formats, fading and static, hand-sent
// and unusual timing, neighbours on the band, and audio with no CW.
//
// Every cell pools at least 2,000 scored characters (three seeds), so 0.5 % allows 10 errors.
// Where the receiver does not yet reach the aim, the limit is today's figure with a margin and
// the aim is noted beside it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accuracy/measure.h"
#include "corpus/scenarios.h"

namespace {

using accuracy::expectPerMinuteWithin;
using accuracy::expectWithin;
using accuracy::measure;
using corpus::Family;

// The sanitizer build decodes these twelve hours of audio some five times slower, past any
// sensible timeout; the rates are the release build's to measure, and the formats and paths the
// families reach are run under the sanitizers by the end-to-end tests.
class RealStation : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef MORSECARD_SANITIZED
        GTEST_SKIP() << "error rates are measured by the release build";
#endif
    }
};

TEST_F(RealStation, RigFiltersAgcAndHum)
{
    // IF 250 Hz AGC +10 dB reads 10 of 2298 characters wrong without the keying estimator, 14
    // with it (its search runs in the AGC's lifted noise and delays the card's audio by 0.8 s,
    // which moves its frames against the keying; it regenerates none of it).
    expectWithin(measure(Family::Rig, 3, ""), {
                                                  {"IF 250 Hz AGC +10 dB", 0.7},
                                                  {"IF 500 Hz AGC +10 dB", 0.5},
                                                  {"IF 1800 Hz AGC +10 dB", 0.5},
                                                  {"IF 2400 Hz AGC +10 dB", 0.5},
                                                  {"IF 250 Hz AGC +20 dB", 0.5},
                                                  {"IF 500 Hz AGC +20 dB", 0.5},
                                                  {"IF 2400 Hz AGC +20 dB", 0.5},
                                                  {"IF 250 Hz AGC +30 dB", 0.5},
                                                  {"IF 500 Hz AGC +30 dB", 0.5},
                                                  {"IF 2400 Hz AGC +30 dB", 0.5},
                                                  {"IF 250 Hz AGC clean", 0.5},
                                                  {"IF 500 Hz AGC clean", 0.5},
                                                  {"IF 2400 Hz AGC clean", 0.5},
                                                  {"IF 500 Hz +10 dB", 0.5},
                                                  {"IF 2400 Hz +10 dB", 0.5},
                                                  {"IF 500 Hz AGC +20 dB, 12000 Hz", 0.5},
                                                  {"IF 2400 Hz AGC +20 dB, 48000 Hz", 0.5},
                                                  {"hum 50 Hz +10 dB", 1.0},
                                                  {"buzz 60 Hz +10 dB", 1.0},
                                              });
}

TEST_F(RealStation, RecorderRatesFormatsAndLevels)
{
    std::vector<accuracy::Limit> limits = {
        {"8000 Hz +10 dB", 0.5},
        {"11025 Hz +10 dB", 0.5},
        {"12000 Hz +10 dB", 0.5},
        {"16000 Hz +10 dB", 0.5},
        {"22050 Hz +10 dB", 0.5},
        {"44100 Hz +10 dB", 0.5},
        {"48000 Hz +10 dB", 0.5},
        {"8-bit 8000 Hz clean", 1.0},
        {"8-bit 8000 Hz +10 dB", 1.0},
        {"8-bit -30 dBFS +10 dB", 1.0},
        {"MP3 16 kbit/s 8000 Hz +10 dB", 1.0},
        {"MP3 32 kbit/s 8000 Hz clean", 1.0},
        {"MP3 32 kbit/s 8000 Hz +10 dB", 1.0},
        {"MP3 64 kbit/s 8000 Hz +10 dB", 1.0},
        {"MP3 32 kbit/s 22050 Hz +10 dB", 1.0},
        {"Ogg 20 kbit/s 8000 Hz +10 dB", 1.0},
        {"Ogg 32 kbit/s 8000 Hz clean", 1.0},
        {"Ogg 32 kbit/s 8000 Hz +10 dB", 1.0},
        {"Ogg 64 kbit/s 16000 Hz +10 dB", 1.0},
    };
    for (const char* level :
         {"-40 dBFS 16-bit +10 dB", "-30 dBFS 16-bit +10 dB", "-20 dBFS 16-bit +10 dB",
          "-6 dBFS 16-bit +10 dB", "0 dBFS 16-bit +10 dB"})
        limits.push_back({level, 0.5});
    expectWithin(measure(Family::Recorder, 3, ""), limits);
}

TEST_F(RealStation, FadingFlutterAndStatic)
{
    expectWithin(measure(Family::Path, 3, ""), {
                                                   {"Rayleigh 0.1 Hz", 5.0},  // aim: 1
                                                   {"Rayleigh 0.3 Hz", 10.0}, // aim: 3
                                                   {"Rayleigh 1 Hz", 15.0},   // aim: 10
                                                   {"Rayleigh 2 Hz", 20.0},
                                                   {"sine 0.1 Hz 20 dB", 23.0}, // aim: 1
                                                   {"sine 0.5 Hz 15 dB", 16.0},
                                                   {"sine 1 Hz 10 dB", 1.0},
                                                   {"sine 1 Hz 25 dB", 75.0},
                                                   {"sine 2 Hz 15 dB", 69.0},
                                                   {"flutter 10 Hz", 25.0},
                                                   {"flutter 20 Hz", 31.0},
                                                   {"static 2/s 0 dB", 13.5},  // aim: 1
                                                   {"static 20/s 0 dB", 83.0}, // aim: 5
                                                   {"static 10/s +10 dB", 18.0},
                                               });
}

TEST_F(RealStation, HandSentAndUnusualTiming)
{
    expectWithin(measure(Family::Sender, 3, ""),
                 {
                     {"hand sigma 10 %", 0.5},
                     {"hand sigma 20 %", 1.5},
                     {"hand sigma 25 %", 4.0},
                     {"dash 2.5 dots", 1.0},
                     {"dash 4 dots", 1.0},
                     {"heavy +0.3 dot", 1.0},
                     {"light -0.2 dot", 1.0},
                     {"Farnsworth 18/5", 4.0}, // aim: 1 (the squelch closes in its word gaps)
                     {"Farnsworth 25/12", 1.0},
                     {"Farnsworth 30/15", 1.0},
                     {"Farnsworth 20/10", 1.0},
                     {"bug", 1.0},
                     {"chirp 30 Hz, clicks", 1.0},
                     {"chirp 60 Hz, clicks", 28.0},
                     {"10 WPM clean", 0.5},
                     {"20 WPM clean", 0.5},
                     {"30 WPM clean", 0.5},
                     {"40 WPM clean", 1.0},
                     {"45 WPM clean", 1.0},
                     {"50 WPM clean", 1.0},
                     {"35 WPM +0 dB", 1.0},
                     {"35 WPM -3 dB", 2.0},
                 });
}

TEST_F(RealStation, NeighboursTwoStationsAndAQso)
{
    expectWithin(measure(Family::Band, 3, ""), {
                                                   {"+20 dB at 60 Hz, tuned", 2.0},
                                                   {"+20 dB at 100 Hz, tuned", 1.0},
                                                   {"+20 dB at 150 Hz, tuned", 1.0},
                                                   {"+30 dB at 150 Hz, tuned", 1.0},
                                                   {"+0 dB at 60 Hz, tuned", 10.0}, // aim: 2
                                                   {"two equal 150 Hz apart, auto", 2.0},
                                                   {"two equal 300 Hz apart, auto", 2.0},
                                                   {"QSO with pauses", 1.5},
                                               });
}

TEST_F(RealStation, NoCwDecodesAlmostNothing)
{
    expectPerMinuteWithin(measure(Family::NoCw, 3, ""), {
                                                            {"speech", 2.0},
                                                            {"FM voice", 2.0},
                                                            {"hum 50 Hz alone", 2.0},
                                                            {"buzz 60 Hz alone", 2.0},
                                                            {"IF 250 Hz AGC, 8000 Hz", 2.0},
                                                            {"IF 500 Hz AGC, 8000 Hz", 2.0},
                                                            {"IF 2400 Hz AGC, 8000 Hz", 2.0},
                                                            {"IF 500 Hz AGC, 12000 Hz", 2.0},
                                                            {"IF 1800 Hz AGC, 12000 Hz", 2.0},
                                                            {"IF 500 Hz AGC, 48000 Hz", 2.0},
                                                            {"IF 2400 Hz AGC, 48000 Hz", 2.0},
                                                        });
}

TEST_F(RealStation, SkimmerOpensNoChannelWithoutCw)
{
    // Lines a minute: each is a channel opened on nothing.
    expectPerMinuteWithin(measure(Family::NoCw, 3, "--skim"),
                          {
                              {"speech", 125.0},   // aim: 0
                              {"FM voice", 135.0}, // aim: 0
                              {"hum 50 Hz alone", 0.0},
                              {"buzz 60 Hz alone", 0.0},
                              {"IF 250 Hz AGC, 8000 Hz", 0.5}, // aim: 0
                              {"IF 500 Hz AGC, 8000 Hz", 0.0},
                              {"IF 2400 Hz AGC, 8000 Hz", 0.0},
                              {"IF 500 Hz AGC, 12000 Hz", 0.0},
                              {"IF 1800 Hz AGC, 12000 Hz", 0.0},
                              {"IF 500 Hz AGC, 48000 Hz", 0.0},
                              {"IF 2400 Hz AGC, 48000 Hz", 0.0},
                          });
}

} // namespace
