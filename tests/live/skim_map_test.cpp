// The skimmer's band map in tmux: a generated band played in real time, a channel selected and
// opened, a setting changed on its own screen with one of the program's keys, the map again,
// and ESC quitting with the terminal restored; the map in narrow and short terminals, resized
// while it runs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "live/terminal_tmux.h"

namespace {

constexpr auto kLongWait = std::chrono::milliseconds(20000);

std::string bandgen()
{
    return (std::filesystem::path(MORSECARD_CWGEN).parent_path() / "bandgen").string();
}

std::vector<std::string> linesOf(const std::string& capture)
{
    std::vector<std::string> lines;
    std::istringstream in(capture);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(SkimMap, SelectOpenChangeReturnQuit)
{
    e2e::ScratchDir dir;
    ASSERT_EQ(e2e::runCommand(dir, e2e::quote(bandgen()) +
                                       " --stations 3 --spacing 200 --rate 8000 --seconds 40 "
                                       "--min-snr 15 --max-snr 15 --min-wpm 18 --max-wpm 20 "
                                       "--cq-share 1 --seed 2 -o band.wav")
                  .exitCode,
              0);
    const std::string command =
        "ulimit -c 0; export TERM=tmux-256color; cd " + e2e::quote(dir.path().string()) +
        "; before=$(stty -g); env -u BLASTER " + e2e::quote(MORSECARD_BINARY) +
        " --skim band.wav; rc=$?; if [ \"$(stty -g)\" = \"$before\" ]; then t=same; else "
        "t=changed; fi; echo \"EXIT=$rc tty=$t\"; exec sleep 600";
    tmuxtest::Session session(command, 80, 26);

    // The map: a heading, then the channels as they are found.
    ASSERT_TRUE(session.waitForText("Latest text", kLongWait)) << session.capturePlain();
    ASSERT_TRUE(session.waitForText("3 channel(s)", kLongWait)) << session.capturePlain();
    session.sendKeys({"Down"});
    session.sendKeys({"Tab"});
    // The channel's own screen, its status panel with the stride at 9.
    ASSERT_TRUE(session.waitForText("Skip: 9", kLongWait)) << session.capturePlain();
    ASSERT_TRUE(session.waitForText("Tab: back to the band map")) << session.capturePlain();
    // S: one more sample of stride, on this channel's program only.
    session.sendKeys({"s"});
    EXPECT_TRUE(session.waitForText("Skip: 10", kLongWait)) << session.capturePlain();
    session.sendKeys({"Tab"});
    EXPECT_TRUE(session.waitForText("Latest text", kLongWait)) << session.capturePlain();
    // The other channels kept their stride.
    session.sendKeys({"Up"});
    session.sendKeys({"Tab"});
    EXPECT_TRUE(session.waitForText("Skip: 9", kLongWait)) << session.capturePlain();
    session.sendKeys({"Tab"});
    EXPECT_TRUE(session.waitForText("Latest text", kLongWait)) << session.capturePlain();
    session.sendKeys({"Escape"});
    EXPECT_TRUE(session.waitForText("EXIT=0 tty=same", kLongWait)) << session.capturePlain();
    EXPECT_EQ(session.display("#{alternate_on} #{cursor_flag}"), "0 1");
}

// At each size the map shows the heading, then one row per channel that parses with the
// fields that fit, and the status line last: nothing wraps or runs over. A short terminal
// shows fewer rows, the selected one among them.
TEST(SkimMap, NarrowAndShortTerminals)
{
    e2e::ScratchDir dir;
    ASSERT_EQ(e2e::runCommand(dir, e2e::quote(bandgen()) +
                                       " --stations 6 --spacing 200 --rate 8000 --seconds 40 "
                                       "--min-snr 15 --max-snr 15 --min-wpm 18 --max-wpm 20 "
                                       "--cq-share 1 --seed 2 -o band.wav")
                  .exitCode,
              0);
    const std::string command = "ulimit -c 0; export TERM=tmux-256color; cd " +
                                e2e::quote(dir.path().string()) + "; env -u BLASTER " +
                                e2e::quote(MORSECARD_BINARY) +
                                " --skim band.wav; echo \"EXIT=$?\"; exec sleep 600";
    tmuxtest::Session session(command, 60, 12);
    ASSERT_TRUE(session.waitForText("6 channel(s)", kLongWait)) << session.capturePlain();

    const std::string frequency = R"( +\d+\.\d Hz)";
    const struct {
        int width, height;
        const char* heading;
        std::string row; // a channel's row, call and text optional
        int channelRows;
    } sizes[] = {
        {60, 12, "  Frequency  WPM   SNR    Call          Latest text",
         frequency + R"(   \d\d +[-+]\d+ dB  ( \S+ *)?( {4}.*)?)", 6},
        {40, 8, "  Frequency  WPM   SNR    Call", frequency + R"(   \d\d +[-+]\d+ dB( +\S+)? *)",
         6},
        {30, 8, "  Frequency  WPM  Call", frequency + R"(   \d\d( +\S+)? *)", 6},
        {24, 6, "  Frequency  Call", frequency + R"(( +\S+)? *)", 4},
    };
    for (const auto& size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        session.resize(size.width, size.height);
        const std::regex row(size.row);
        const auto laidOut = [&](const std::string& capture) {
            const std::vector<std::string> lines = linesOf(capture);
            if (static_cast<int>(lines.size()) != size.height || lines[0] != size.heading)
                return false;
            for (int i = 1; i <= size.channelRows; ++i)
                if (static_cast<int>(lines[static_cast<size_t>(i)].size()) > size.width ||
                    !std::regex_match(lines[static_cast<size_t>(i)], row))
                    return false;
            return lines.back().rfind(" 6 channel(s)", 0) == 0;
        };
        EXPECT_TRUE(session.waitFor(laidOut, kLongWait)) << name << "\n" << session.capturePlain();
    }
    // The last channel selected on the short terminal: its row is on the screen, in reverse.
    session.sendKeys({"Down", "Down", "Down", "Down", "Down"});
    const auto lastSelected = [](const tmuxtest::Grid& grid) {
        return grid.size() == 6 &&
               tmuxtest::rowText(grid, 4, 0, 10).find("1600") != std::string::npos &&
               tmuxtest::displayedBackground(grid[4][2]) == 7;
    };
    EXPECT_TRUE(session.waitForGrid(lastSelected, kLongWait)) << session.capturePlain();
    // Narrower than the least the map needs: one line says so.
    session.resize(16, 6);
    EXPECT_TRUE(session.waitForText("needs 23x3", kLongWait)) << session.capturePlain();
    session.sendKeys({"Escape"});
    EXPECT_TRUE(session.waitForText("EXIT=0", kLongWait)) << session.capturePlain();
}

} // namespace
