// A day on the air, offline: 24 hours of generated CW through standard input (a stream made as
// it is written, never a file), a burst of text every few minutes with silence between.
//
// As a user runs it (the receiver on, 48 kHz): the last hour decodes as the first, the clock
// keeps every burst's place to the tenth of a second, the screen at the end of the day is the
// screen at the end of its first hours (the interval windows' running sums, the status panel and
// the text have not drifted), and the memory in use stays flat.
//
// On the exact path (the receiver off, the card's own rate, block for block): a silence longer
// than the 16-bit step count (65536 blocks, 18 minutes) leaves the text after it exactly as the
// same silence less 65536 blocks does, and a day of it keeps memory flat too.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "host/audio/cw_generator.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kStepWrapBlocks = 65536;
constexpr size_t kElementWindowColumns = 34;
const std::string kText = "CQ CQ DE K1ABC K1ABC PSE K";

// The input at rateHz: one block of the card (750 samples at 1000000 / 22 Hz) is blockSamples
// samples of it, 792 at 48 kHz and 750 at the card's integer rate 45454.
struct Feed {
    uint32_t rateHz;
    size_t blockSamples;
    std::vector<std::string> args;
};
const Feed kAsUsersRunIt{48000, 792, {}};
const Feed kExactPath{45454, 750, {"--receiver", "off"}};

// Bursts of the same text, each followed by its gap of silence, in whole blocks.
struct Schedule {
    Feed feed;
    std::vector<int16_t> burst;
    std::vector<size_t> gapBlocks; // after each burst

    size_t bursts() const { return gapBlocks.size(); }
    uint64_t burstStart(size_t b) const
    {
        uint64_t at = 0;
        for (size_t p = 0; p < b; ++p)
            at += burst.size() + gapBlocks[p] * feed.blockSamples;
        return at;
    }
    double seconds(uint64_t samples) const { return static_cast<double>(samples) / feed.rateHz; }
};

// The text copies times at wpm and a peak of amplitude, lightly noisy, then gaps of gapSeconds for
// as many bursts as make the hours.
Schedule schedule(const Feed& feed, int copies, double wpm, double amplitude, double gapSeconds,
                  double hours)
{
    host::CwSignal signal;
    signal.text = kText;
    for (int i = 1; i < copies; ++i)
        signal.text += " " + kText;
    signal.wpm = wpm;
    signal.amplitude = amplitude;
    signal.snrDb = 20.0;
    signal.seed = 24;
    signal.rateHz = feed.rateHz;
    signal.leadSeconds = 0.5;
    signal.tailSeconds = 1.0;
    const std::vector<float> levels = host::generateCw(signal);
    Schedule s{feed, {}, {}};
    s.burst.resize((levels.size() + feed.blockSamples - 1) / feed.blockSamples * feed.blockSamples);
    for (size_t i = 0; i < levels.size(); ++i)
        s.burst[i] = static_cast<int16_t>(std::lround(std::clamp(levels[i], -1.0f, 1.0f) * 32767));
    const size_t gap = static_cast<size_t>(gapSeconds * feed.rateHz) / feed.blockSamples;
    while (s.seconds(s.burstStart(s.bursts())) < hours * 3600.0)
        s.gapBlocks.push_back(gap);
    return s;
}

struct Line {
    double seconds; // the stamp: the position of its first character in the input
    std::string text;
};

struct DayRun {
    int exitCode = -1;
    std::string err;
    std::vector<Line> lines;
    std::string screen;
    long firstHourPeakKiB = 0; // VmHWM once an hour of audio has gone in
    long endPeakKiB = 0;       // and once all of it has
    double wallSeconds = 0.0;
};

long peakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool writeAll(int fd, const void* data, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n <= 0)
            return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Runs the program on the schedule's audio, written into its standard input as it is made.
DayRun run(const Schedule& s, const e2e::ScratchDir& dir)
{
    const std::string out = (dir / "out.txt").string();
    const std::string err = (dir / "err.txt").string();
    const std::string screen = (dir / "screen.bin").string();
    std::vector<std::string> args = {MORSECARD_BINARY,
                                     "--input",
                                     "-",
                                     "--input-rate",
                                     std::to_string(s.feed.rateHz),
                                     "--headless",
                                     "--timestamps",
                                     "--dump-screen",
                                     screen};
    args.insert(args.end(), s.feed.args.begin(), s.feed.args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    ::signal(SIGPIPE, SIG_IGN); // a program that ends early fails the writes instead
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[0], 0);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::unsetenv("BLASTER");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[0]);

    DayRun r;
    const size_t silenceBlocks = 256;
    const std::vector<int16_t> silence(s.feed.blockSamples * silenceBlocks, 0);
    const uint64_t hour = 3600ull * s.feed.rateHz;
    uint64_t written = 0;
    bool open = true;
    for (size_t b = 0; b < s.bursts() && open; ++b) {
        open = writeAll(pipeEnds[1], s.burst.data(), s.burst.size() * 2);
        for (size_t left = s.gapBlocks[b]; left > 0 && open;) {
            const size_t n = std::min(left, silenceBlocks);
            open = writeAll(pipeEnds[1], silence.data(), n * s.feed.blockSamples * 2);
            left -= n;
        }
        const uint64_t before = written;
        written += s.burst.size() + s.gapBlocks[b] * s.feed.blockSamples;
        if (before < hour && written >= hour)
            r.firstHourPeakKiB = peakKiB(pid);
    }
    r.endPeakKiB = peakKiB(pid);
    ::close(pipeEnds[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = e2e::readFile(err);
    r.screen = e2e::readFile(screen);
    std::istringstream text(e2e::readFile(out));
    std::string line;
    while (std::getline(text, line)) {
        unsigned hours = 0, minutes = 0, seconds = 0, tenths = 0;
        if (std::sscanf(line.c_str(), "%u:%2u:%2u.%1u", &hours, &minutes, &seconds, &tenths) != 4 ||
            line.find("  ") == std::string::npos)
            continue;
        r.lines.push_back({hours * 3600.0 + minutes * 60.0 + seconds + tenths / 10.0,
                           line.substr(line.find("  ") + 2)});
    }
    return r;
}

// What each burst decodes to: the lines stamped from its start to the next burst's start, and
// how long after its start the first of them comes.
struct Decoded {
    std::string text;
    double delaySeconds = -1.0;
};

std::vector<Decoded> decodedBursts(const Schedule& s, const DayRun& r)
{
    std::vector<Decoded> result(s.bursts());
    for (const Line& line : r.lines) {
        size_t b = 0;
        while (b + 1 < s.bursts() && line.seconds >= s.seconds(s.burstStart(b + 1)) - 0.05)
            ++b;
        if (result[b].delaySeconds < 0.0)
            result[b].delaySeconds = line.seconds - s.seconds(s.burstStart(b));
        result[b].text += line.text;
    }
    return result;
}

void recordRun(const Schedule& s, const DayRun& r, const std::string& prefix)
{
    ::testing::Test::RecordProperty(prefix + "audio_hours",
                                    std::to_string(s.seconds(s.burstStart(s.bursts())) / 3600.0));
    ::testing::Test::RecordProperty(prefix + "wall_seconds", std::to_string(r.wallSeconds));
    ::testing::Test::RecordProperty(prefix + "peak_kib_first_hour",
                                    std::to_string(r.firstHourPeakKiB));
    ::testing::Test::RecordProperty(prefix + "peak_kib_end", std::to_string(r.endPeakKiB));
}

void expectFlatMemory(const DayRun& r)
{
    EXPECT_GT(r.firstHourPeakKiB, 0);
    EXPECT_LE(r.endPeakKiB - r.firstHourPeakKiB, 1024)
        << r.firstHourPeakKiB << " KiB after an hour, " << r.endPeakKiB << " KiB after a day";
}

// The rows where two screens differ, glyphs as ASCII ('.' for the rest) and attributes in hex.
std::string screenDifference(const std::string& a, const std::string& b)
{
    if (a.size() != 4000 || b.size() != 4000)
        return "screens of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
               " bytes";
    const auto row = [](const std::string& screen, int r, bool attributes) {
        std::string text;
        for (int c = 0; c < 80; ++c) {
            const auto byte = static_cast<uint8_t>(screen[size_t(r * 160 + c * 2 + attributes)]);
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", byte);
            text += attributes                 ? std::string(hex)
                    : byte >= 32 && byte < 127 ? std::string(1, static_cast<char>(byte))
                                               : std::string(".");
        }
        return text;
    };
    std::string difference;
    for (int r = 0; r < 25; ++r)
        for (const bool attributes : {false, true})
            if (row(a, r, attributes) != row(b, r, attributes))
                difference += "row " + std::to_string(r) +
                              (attributes ? " attributes" : " glyphs") + ":\n  " +
                              row(a, r, attributes) + "\n  " + row(b, r, attributes) + "\n";
    return difference;
}

TEST(Soak, ADayAsUsersRunItDecodesItsLastHourAsItsFirstWithFlatMemory)
{
    // Two minutes of text (the text ten times at 20 WPM) and 90 s of silence, over and over.
    const Schedule day = schedule(kAsUsersRunIt, 10, 20.0, 0.5, 90.0, 24.0);
    e2e::ScratchDir dayDir;
    const DayRun r = run(day, dayDir);
    recordRun(day, r, "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The first burst follows no silence; every later one follows the same silence and the same
    // text, so it decodes to the same text, as soon after its start.
    const std::vector<Decoded> decoded = decodedBursts(day, r);
    const size_t perHour =
        static_cast<size_t>(3600.0 / day.seconds(day.burstStart(1) - day.burstStart(0)));
    const Decoded& reference = decoded[1];
    EXPECT_NE(reference.text.find(kText + " " + kText + " " + kText), std::string::npos)
        << reference.text;
    for (size_t b = 1; b < decoded.size(); ++b) {
        const char* where = b <= perHour                    ? " (the first hour)"
                            : b + perHour >= decoded.size() ? " (the last hour)"
                                                            : "";
        ASSERT_EQ(decoded[b].text, reference.text) << "burst " << b << where;
        ASSERT_NEAR(decoded[b].delaySeconds, reference.delaySeconds, 0.1) << "burst " << b << where;
    }
    expectFlatMemory(r);

    // The first hours of the same schedule end on the same screen, byte for byte. The element
    // window goes on from wherever its last element left it, so the shorter run is as many
    // bursts shorter as keep its columns where they are: a multiple of its 34 columns.
    Schedule hours = day;
    hours.gapBlocks.resize(perHour + (day.bursts() - perHour) % kElementWindowColumns);
    e2e::ScratchDir hoursDir;
    const DayRun shorter = run(hours, hoursDir);
    ASSERT_EQ(shorter.exitCode, 0) << shorter.err;
    EXPECT_EQ(screenDifference(r.screen, shorter.screen), "")
        << "the screen after a day (first) and after " << hours.bursts() << " bursts (second)";
}

TEST(Soak, ADayOnTheExactPathWrapsTheStepCountInALongSilence)
{
    // 3.8 minutes of text (six times at 14 WPM) and 90 s of silence; a third into the day one
    // silence of 15 s, and at the middle one of 15 s and 65536 blocks more. The step count wraps
    // in that one, so the text after it is the text after 15 s of silence: the space that the
    // next mark ends is 65536 steps shorter than the silence, as 16 bits count it.
    Schedule day = schedule(kExactPath, 6, 14.0, 0.7, 90.0, 24.0);
    const size_t shortGap = 15 * kExactPath.rateHz / kExactPath.blockSamples;
    const size_t afterShort = day.bursts() / 3;
    const size_t afterLong = day.bursts() / 2;
    day.gapBlocks[afterShort] = shortGap;
    day.gapBlocks[afterLong] = shortGap + kStepWrapBlocks;
    e2e::ScratchDir dir;
    const DayRun r = run(day, dir);
    recordRun(day, r, "exact_");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::vector<Decoded> decoded = decodedBursts(day, r);
    EXPECT_EQ(decoded[afterLong + 1].text, decoded[afterShort + 1].text);
    EXPECT_NE(decoded[afterShort + 1].text.find(kText), std::string::npos)
        << decoded[afterShort + 1].text;
    EXPECT_NE(decoded[1].text.find(kText), std::string::npos) << decoded[1].text;
    // A silence of 90 s leaves another text: the length of a silence shows in what follows it.
    EXPECT_NE(decoded[afterShort + 1].text, decoded[1].text);
    for (size_t b = 1; b < decoded.size(); ++b) {
        if (b != afterShort + 1 && b != afterLong + 1) {
            ASSERT_EQ(decoded[b].text, decoded[1].text) << "burst " << b;
        }
    }
    expectFlatMemory(r);
}

} // namespace
