// Whole runs of the skimmer on bands from bandgen, scored from their truth files by bandscore.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/run_program.h"

namespace {

using e2e::quote;
using e2e::runCommand;
using e2e::tool;

struct Summary {
    int stations = 0, spotted = 0, spotted2 = 0, spots = 0, busted = 0;
    double worstHz = 0.0, cer = 100.0, worstLineHz = 1e9;
};

Summary summary(const std::string& scored)
{
    Summary s;
    const size_t at = scored.rfind("summary ");
    EXPECT_NE(at, std::string::npos) << scored;
    if (at == std::string::npos)
        return s;
    std::sscanf(scored.c_str() + at,
                "summary stations=%d spotted=%d spotted2=%d spots=%d busted=%d "
                "freq_err_max=%lf cer=%lf line_err_max=%lf",
                &s.stations, &s.spotted, &s.spotted2, &s.spots, &s.busted, &s.worstHz, &s.cer,
                &s.worstLineHz);
    return s;
}

// Each station's CER from bandscore's lines ("CALL  600.0 Hz  25 WPM  10.0 dB  cer  0.00 %").
std::map<std::string, double> stationCers(const std::string& scored)
{
    std::map<std::string, double> cers;
    std::istringstream in(scored);
    for (std::string line; std::getline(in, line);) {
        char call[32];
        double cer = 0.0;
        if (std::sscanf(line.c_str(), "%31s %*f Hz %*f WPM %*f dB cer %lf", call, &cer) == 2)
            cers[call] = cer;
    }
    return cers;
}

// Writes the band bandgen makes with these arguments, skims it with --headless --json --spots
// and the skimmer's arguments, and returns bandscore's scores (with its own arguments).
std::string skimmedAndScored(const e2e::ScratchDir& dir, const std::string& band,
                             const std::string& skimArgs, const std::string& scoreArgs = "")
{
    const auto made = runCommand(dir, tool("bandgen") + " " + band + " -o band.wav");
    EXPECT_EQ(made.exitCode, 0) << made.err;
    const auto skim = runCommand(dir, e2e::morsecard() + " --skim --headless --json --spots " +
                                          skimArgs + " band.wav");
    EXPECT_EQ(skim.exitCode, 0) << skim.err;
    e2e::writeFile(dir / "skim.json", skim.out);
    return runCommand(dir, tool("bandscore") + " " + scoreArgs + " band.txt skim.json").out;
}

// A channel's card input, played to the single-channel program with the keys its timing
// assist typed, gives the same screen bytes as the channel's own PC.
TEST(Skimmer, ChannelRunIsTheSingleChannelRun)
{
    e2e::ScratchDir dir;
    const std::string band = "--stations 4 --spacing 150 --rate 8000 --seconds 30 --min-snr 10 "
                             "--max-snr 10 --min-wpm 18 --max-wpm 22 --seed 3 -o band.wav";
    ASSERT_EQ(runCommand(dir, tool("bandgen") + " " + band).exitCode, 0);
    const auto skim =
        runCommand(dir, e2e::morsecard() + " --skim --headless --dump-channel 900 ch.wav "
                                           "--dump-screen skim.bin band.wav");
    ASSERT_EQ(skim.exitCode, 0) << skim.err;
    const std::string keys = e2e::trimmed(e2e::readFile(dir / "ch.wav.keys"));
    const auto single =
        runCommand(dir, e2e::morsecard() + " --receiver off --headless --dump-screen single.bin" +
                            (keys.empty() ? "" : " --keys " + keys) + " ch.wav");
    ASSERT_EQ(single.exitCode, 0) << single.err;
    const std::string a = e2e::readFile(dir / "skim.bin");
    ASSERT_EQ(a.size(), 4000u);
    EXPECT_TRUE(a == e2e::readFile(dir / "single.bin"));
    // The channel heard its station.
    EXPECT_NE(single.out.find("OH9K"), std::string::npos) << single.out;
}

// Ten stations 150 Hz apart at +10 dB, read by the skimmer and by the single-channel receiver,
// each station alone in the same noise.
TEST(Skimmer, AudioBandAsTheSingleChannelReceiver)
{
    e2e::ScratchDir dir;
    const std::string band = "--stations 10 --spacing 150 --rate 8000 --seconds 60 --min-snr 10 "
                             "--max-snr 10 --min-wpm 15 --max-wpm 25 --seed 5";
    ASSERT_EQ(runCommand(dir, tool("bandgen") + " " + band + " -o band.wav").exitCode, 0);
    const auto skim =
        runCommand(dir, e2e::morsecard() + " --skim --headless --json --spots band.wav");
    ASSERT_EQ(skim.exitCode, 0) << skim.err;
    // Another run gives the same lines and spots, whatever order the channels' PCs report in.
    const auto again =
        runCommand(dir, e2e::morsecard() + " --skim --headless --json --spots band.wav");
    const auto sorted = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sorted(skim.out), sorted(again.out));
    e2e::writeFile(dir / "skim.json", skim.out);
    const auto scored = runCommand(dir, tool("bandscore") + " band.txt skim.json");
    const Summary s = summary(scored.out);
    ASSERT_EQ(s.stations, 10) << scored.out;
    const std::map<std::string, double> skimmed = stationCers(scored.out);

    // Each station alone, through the single-channel receiver: the skimmer reads each as well.
    double singleErrors = 0.0;
    std::istringstream truth(e2e::readFile(dir / "band.txt"));
    int index = 0;
    for (std::string line; std::getline(truth, line);) {
        if (line.rfind("S\t", 0) != 0)
            continue;
        const std::string call = line.substr(2, line.find('\t', 2) - 2);
        const std::string alone = "--only " + std::to_string(index++) + " -o alone.wav";
        ASSERT_EQ(runCommand(dir, tool("bandgen") + " " + band + " " + alone + " --truth alone.txt")
                      .exitCode,
                  0);
        const auto single = runCommand(dir, e2e::morsecard() + " --headless alone.wav");
        e2e::writeFile(dir / "single.txt", single.out);
        const auto one =
            runCommand(dir, tool("bandscore") + " band.txt --single " + call + " single.txt");
        double cer = 100.0;
        std::sscanf(one.out.c_str() + one.out.find("cer="), "cer=%lf", &cer);
        singleErrors += cer;
        ASSERT_EQ(skimmed.count(call), 1u) << scored.out;
        EXPECT_LE(skimmed.at(call), cer + 1.5) << call << "\n" << scored.out;
    }
    // The single-channel receiver reads each station alone without error, and so do the
    // skimmer's channels in the band (0.0 % on this band and on others; a point or so on a
    // station is one character). Every line is within 2 Hz of its station.
    const double singleCer = singleErrors / 10.0;
    EXPECT_LE(s.cer, 1.0) << scored.out << "single-channel: " << singleCer;
    EXPECT_LE(singleCer, 1.0);
    EXPECT_EQ(s.spotted2, 10) << scored.out;
    EXPECT_EQ(s.busted, 0) << scored.out;
    EXPECT_LE(s.worstHz, 5.0) << scored.out;
    EXPECT_LE(s.worstLineHz, 5.0) << scored.out;
}

// The lines and spots are the input's, not the machine's: with the channels' PCs made late by
// turns (their rates told late, their reports behind the others', as under a heavy load) a run
// gives what a run on an idle machine gives (before, the speed given to a PC at its first
// samples, the order of the channels' characters, and a line's figures all followed the load).
TEST(Skimmer, OutputDoesNotFollowTheLoad)
{
    e2e::ScratchDir dir;
    ASSERT_EQ(runCommand(dir, tool("bandgen") +
                                  " --stations 10 --spacing 150 --rate 8000 --seconds 60 "
                                  "--min-snr 10 --max-snr 10 --min-wpm 15 --max-wpm 25 --seed 5 "
                                  "-o band.wav")
                  .exitCode,
              0);
    const std::string skim = e2e::morsecard() + " --skim --headless --json --spots band.wav";
    const auto idle = runCommand(dir, skim);
    ASSERT_EQ(idle.exitCode, 0) << idle.err;
    const auto sorted = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    for (int run = 0; run < 3; ++run) {
        const auto late = runCommand(dir, skim, "MORSECARD_CHANNEL_STAGGER=0.05");
        ASSERT_EQ(late.exitCode, 0) << late.err;
        EXPECT_EQ(sorted(late.out), sorted(idle.out)) << "run " << run;
    }
}

// A 48 kHz I/Q band of 100 stations 200 Hz apart calling CQ at 0 to +20 dB and 18 to 40 WPM:
// at least 95 % spotted within two of their CQs (also the fast weak ones, which a filter too
// narrow for their keying used to misread), at most one spot in 200 busted, the frequencies of
// spots and lines right to 10 Hz (and RF ones with a dial). Over seeds 1 to 8 the skimmer
// spots 790 of the 800 stations within two CQs, with one busted call.
TEST(Skimmer, IqBandSpots)
{
    e2e::ScratchDir dir;
    const std::string scored = skimmedAndScored(
        dir,
        "--iq --stations 100 --spacing 200 --rate 48000 --seconds 120 --min-wpm 18 "
        "--max-wpm 40 --cq-share 1 --seed 7",
        "--iq --dial 14025", "--dial 14025");
    const Summary s = summary(scored);
    ASSERT_EQ(s.stations, 100) << scored;
    EXPECT_GE(s.spotted2, 95) << scored;
    EXPECT_LE(s.busted * 200, s.spots) << scored;
    EXPECT_LE(s.worstHz, 10.0) << scored;
    EXPECT_LE(s.worstLineHz, 10.0) << scored;
    EXPECT_LE(s.cer, 2.5) << scored;
}

// Half the stations fade 15 dB deep every 1 to 5 s, from peaks of 10 to 20 dB: the channels'
// level follows a fade through the marks, and their filters are as narrow as the troughs of
// the fades ask, and a call sent twice running counts after a misread CQ, so nearly all of them
// are spotted as the steady ones are (19 of 20 here and 58 of 60 over seeds 1 to 3, all the
// steady ones; 48 of 60 with the filter chosen for the crests, and 9 to 11 of 20 here when the
// level took a fade for the key going up).
TEST(Skimmer, FadingStationsAreSpottedToo)
{
    e2e::ScratchDir dir;
    ASSERT_EQ(runCommand(dir, tool("bandgen") +
                                  " --iq --stations 40 --spacing 200 --rate 48000 --seconds 90 "
                                  "--min-wpm 16 --max-wpm 30 --min-snr 10 --max-snr 20 "
                                  "--cq-share 1 --fast-fade-share 0.5 --fast-fade 15 --seed 2 "
                                  "-o band.wav")
                  .exitCode,
              0);
    const auto skim =
        runCommand(dir, e2e::morsecard() + " --skim --iq --headless --json --spots band.wav");
    ASSERT_EQ(skim.exitCode, 0) << skim.err;
    e2e::writeFile(dir / "skim.json", skim.out);
    const auto scored = runCommand(dir, tool("bandscore") + " band.txt skim.json");
    int faded = 0, fadedSpotted = 0, steady = 0, steadySpotted = 0;
    const size_t at = scored.out.rfind(" faded=");
    ASSERT_NE(at, std::string::npos) << scored.out;
    ASSERT_EQ(std::sscanf(scored.out.c_str() + at,
                          " faded=%d faded_spotted=%d steady=%d steady_spotted=%d", &faded,
                          &fadedSpotted, &steady, &steadySpotted),
              4)
        << scored.out;
    ASSERT_EQ(faded + steady, 40) << scored.out;
    EXPECT_EQ(steadySpotted, steady) << scored.out;
    EXPECT_GE(fadedSpotted, faded - 1) << scored.out;
}

// A figure of bandscore's summary ("name=N"), or a recall ("name=S/N") as spotted and of.
double summaryFigure(const std::string& scored, const std::string& name)
{
    const size_t at = scored.find(" " + name + "=", scored.rfind("summary "));
    EXPECT_NE(at, std::string::npos) << name << "\n" << scored;
    return at == std::string::npos ? -1.0 : std::atof(scored.c_str() + at + name.size() + 2);
}

std::pair<int, int> recall(const std::string& scored, const std::string& name)
{
    const size_t at = scored.find(" " + name + "=", scored.rfind("summary "));
    std::pair<int, int> r{0, 0};
    EXPECT_NE(at, std::string::npos) << name << "\n" << scored;
    if (at != std::string::npos)
        std::sscanf(scored.c_str() + at + name.size() + 2, "%d/%d", &r.first, &r.second);
    return r;
}

// A band as an operator finds it (bandgen's realistic options, as scripts/skim-recall makes
// them, on a seed of neither of the README's pools): 100 stations, clusters 40 to 80 Hz apart,
// 0 to 35 dB in 500 Hz, 16 to 38 WPM, a third fading 15 dB, a third sent by hand, some only
// answering. Here 59 of the 74 calling at 3 to 35 dB are spotted, 31 of the 42 in clusters,
// every single one, 53 of the 59 by their second CQ, none busted nor answering; before the
// channels beside a neighbour had their own filters and the answering stations were left out,
// 50 of 74 and 22 of 42, and 9 spots of stations that never called CQ.
TEST(Skimmer, RealisticBandRecall)
{
    e2e::ScratchDir dir;
    const std::string scored = skimmedAndScored(
        dir,
        "--iq --stations 100 --rate 48000 --seconds 120 --snr-in 500 --min-snr 0 --max-snr 35 "
        "--min-wpm 16 --max-wpm 38 --cluster-share 0.3 --fast-fade-share 0.3 --fast-fade 15 "
        "--fade-snr mean --hand-share 0.3 --answer-share 0.15 --test-share 0.3 "
        "--away-share 0.1 --seed 13",
        "--iq");
    const Summary s = summary(scored);
    ASSERT_EQ(s.stations, 100) << scored;
    const auto atLeast = [&](const char* name, int percent) {
        const auto [spotted, of] = recall(scored, name);
        EXPECT_GT(of, 0) << name;
        EXPECT_GE(spotted * 100, percent * of) << name << ": " << spotted << " of " << of << "\n"
                                               << scored;
    };
    atLeast("calling", 72);
    atLeast("clustered", 62);
    atLeast("singles", 90);
    atLeast("by_two", 80);
    EXPECT_LE(s.busted * 50, s.spots) << scored;
    EXPECT_LE(summaryFigure(scored, "noncq"), 1.0) << scored;
    EXPECT_EQ(summaryFigure(scored, "duplicates"), 0.0) << scored;
    EXPECT_LE(summaryFigure(scored, "freq_err_p95"), 10.0) << scored;
}

// Calls sent away from home (EA8/DL1ABC, K1ABC/P, /QRP, /MM, /4, ...) are spotted as sent,
// checked against the installed country list; a list that cannot be read ends the run.
TEST(Skimmer, CallsSentAwayFromHomeAreSpottedAsSent)
{
    if (!std::filesystem::exists("/usr/share/hamradio-files/cty.dat"))
        GTEST_SKIP() << "hamradio-files is not installed (scripts/install-deps.sh installs it)";
    e2e::ScratchDir dir;
    const std::string scored = skimmedAndScored(
        dir,
        "--stations 24 --spacing 150 --rate 12000 --seconds 90 --min-wpm 16 --max-wpm 30 "
        "--min-snr 12 --max-snr 20 --cq-share 1 --away-share 1 --noise 0.004 --seed 7",
        "");
    const Summary s = summary(scored);
    ASSERT_EQ(s.stations, 24) << scored;
    EXPECT_GE(s.spotted, 23) << scored; // 24 of 24 on this band
    EXPECT_EQ(s.busted, 0) << scored;

    const auto refused = runCommand(dir, e2e::morsecard() + " --skim --headless --country-list "
                                                            "missing.dat band.wav");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("cannot read the country list missing.dat"), std::string::npos)
        << refused.err;
}

TEST(Skimmer, RefusesWhatItCannotDo)
{
    e2e::ScratchDir dir;
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--iq --headless x.wav", "go with --skim"},
        {"--skim --headless demo", "not the demo"},
        {"--skim --headless --input device:nosuchdevice", "no audio input"},
        {"--skim --headless --dump-channel abc f.wav x.wav", "frequency in Hz"},
        {"--skim --headless missing.wav", "cannot read"},
    };
    for (const auto& c : cases) {
        const auto r = runCommand(dir, e2e::morsecard() + " " + c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // A capture device of one channel (ALSA's null device behind a one-channel binding, from
    // the user's configuration) cannot give I/Q, and says so.
    e2e::writeFile(dir / ".asoundrc",
                   "pcm.monoonly {\n type multi\n slaves.a.pcm \"null\"\n slaves.a.channels 1\n"
                   " bindings.0.slave a\n bindings.0.channel 0\n}\n");
    const auto mono = runCommand(dir, e2e::morsecard() + " --skim --iq --headless device:monoonly",
                                 "HOME=" + quote(dir.path().string()));
    EXPECT_EQ(mono.exitCode, 2);
    EXPECT_NE(mono.err.find("ALSA device 'monoonly' cannot capture 2 channels (it gives 1)"),
              std::string::npos)
        << mono.err;
}

// The samples of a 16-bit WAV file, as raw bytes for standard input.
std::string wavData(const std::string& wav)
{
    const size_t at = wav.find("data");
    return at == std::string::npos ? std::string() : wav.substr(at + 8);
}

// Live input is stamped with the UTC clock, a recording with its positions: standard input
// from a pipe is live, standard input redirected from a file is not.
TEST(Skimmer, LiveInputHasClockTimes)
{
    e2e::ScratchDir dir;
    ASSERT_EQ(runCommand(dir, tool("bandgen") + " --stations 1 --rate 8000 --seconds 20 "
                                                "--min-snr 15 --max-snr 15 --seed 4 -o band.wav")
                  .exitCode,
              0);
    const std::string raw = wavData(e2e::readFile(dir / "band.wav"));
    ASSERT_FALSE(raw.empty());
    e2e::writeFile(dir / "band.raw", raw);
    const std::string skim = e2e::morsecard() + " --skim --headless --input - --input-rate 8000";
    const auto iso = [](const std::string& text, size_t at) {
        // 2026-12-24T05:12:03.4Z
        if (at + 22 > text.size())
            return false;
        const std::string s = text.substr(at, 22);
        return std::isdigit(static_cast<unsigned char>(s[0])) && s[4] == '-' && s[7] == '-' &&
               s[10] == 'T' && s[13] == ':' && s[16] == ':' && s[19] == '.' && s[21] == 'Z';
    };
    const struct {
        const char* name;
        std::string command;
        const char* marker; // where the time begins
        bool clock;
    } cases[] = {
        {"json from a pipe", "cat band.raw | " + skim + " --json --spots", "\"time\": \"", true},
        {"stamps from a pipe", "cat band.raw | " + skim + " --timestamps", "", true},
        {"json from a file", skim + " --json --spots < band.raw", "\"time\": ", false},
        {"stamps from a file", skim + " --timestamps < band.raw", "", false},
    };
    for (const auto& c : cases) {
        // A shell of its own, whose standard input is the command's own.
        const auto r = runCommand(dir, "sh -c " + quote(c.command));
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        std::istringstream lines(r.out);
        int seen = 0;
        for (std::string line; std::getline(lines, line); ++seen) {
            const size_t at = line.find(c.marker) + std::strlen(c.marker);
            if (c.clock) {
                EXPECT_TRUE(iso(line, at)) << c.name << ": " << line;
            } else if (*c.marker != '\0') {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[at])))
                    << c.name << ": " << line;
            } else {
                EXPECT_EQ(line.rfind("00:00:", 0), 0u) << c.name << ": " << line;
            }
        }
        EXPECT_GE(seen, 1) << c.name << ": " << r.err;
    }
}

} // namespace
