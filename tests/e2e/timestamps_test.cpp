// Headless lines: a long pause ends a line, and --timestamps starts each with the position in
// the recording of its first character.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/audio/audio_file.h"
#include "host/audio/cw_generator.h"
#include "run_program.h"

namespace {

using e2e::morsecard;
using e2e::quote;
using e2e::runCommand;
using e2e::ScratchDir;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

double stampSeconds(const std::string& line)
{
    return std::stod(line.substr(0, 2)) * 3600.0 + std::stod(line.substr(3, 2)) * 60.0 +
           std::stod(line.substr(6, 4));
}

// Three transmissions, each starting 0.5 s into its part, the parts 14.3, 11.7 and 5.5 s long
// (8 s of silence after the first two): three lines.
TEST(Timestamps, PausesEndLinesAndEachLineStartsWithItsTime)
{
    ScratchDir dir;
    std::vector<float> all;
    std::vector<double> starts;
    const char* texts[] = {"CQ CQ DE TEST", "PARIS PARIS", "73 73 SK"};
    for (int i = 0; i < 3; ++i) {
        host::CwSignal s;
        s.text = texts[i];
        s.wpm = 20.0;
        s.toneHz = 700.0;
        s.amplitude = 0.3;
        s.rateHz = 8000.0;
        s.leadSeconds = 0.5;
        s.tailSeconds = i < 2 ? 8.0 : 1.0;
        starts.push_back(static_cast<double>(all.size()) / 8000.0 + 0.5);
        const std::vector<float> part = host::generateCw(s);
        all.insert(all.end(), part.begin(), part.end());
    }
    const std::string file = (dir / "three.wav").string();
    host::writeAudioFile(file, all, 8000, host::AudioFormat::Float);

    const e2e::RunResult plain =
        runCommand(dir, morsecard() + " --headless " + quote(file), "-u BLASTER");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::vector<std::string> lines = linesOf(plain.out);
    ASSERT_EQ(lines.size(), 3u) << plain.out;
    EXPECT_EQ(lines[0], "CQ CQ DE TEST ");

    const e2e::RunResult stamped =
        runCommand(dir, morsecard() + " --headless --timestamps " + quote(file), "-u BLASTER");
    ASSERT_EQ(stamped.exitCode, 0) << stamped.err;
    const std::vector<std::string> stampedLines = linesOf(stamped.out);
    ASSERT_EQ(stampedLines.size(), 3u) << stamped.out;
    const std::regex form(R"(\d\d:\d\d:\d\d\.\d  \S.*)");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(stampedLines[i], form)) << stampedLines[i];
        // The line's text is the same; its stamp is when the first character came, within a
        // few characters of its transmission's start (after a pause the program's timing, its
        // space average raised by the pause, runs the first letters together).
        EXPECT_EQ(stampedLines[i].substr(12), lines[i]);
        const double stamp = stampSeconds(stampedLines[i]);
        EXPECT_GT(stamp, starts[i]) << stampedLines[i];
        EXPECT_LT(stamp, starts[i] + 4.0) << stampedLines[i];
    }
}

} // namespace
