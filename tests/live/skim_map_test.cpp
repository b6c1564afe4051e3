// The skimmer's band map in tmux: a generated band played in real time, a channel selected and
// opened, a setting changed on its own screen with one of the program's keys, the map again,
// and ESC quitting with the terminal restored.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/run_program.h"
#include "live/terminal_tmux.h"

namespace {

constexpr auto kLongWait = std::chrono::milliseconds(20000);

TEST(SkimMap, SelectOpenChangeReturnQuit)
{
    e2e::ScratchDir dir;
    const std::string bandgen =
        (std::filesystem::path(MORSECARD_CWGEN).parent_path() / "bandgen").string();
    ASSERT_EQ(e2e::runCommand(dir, e2e::quote(bandgen) +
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

} // namespace
