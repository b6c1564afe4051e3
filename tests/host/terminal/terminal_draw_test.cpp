// What the terminal draws: the colour mode its type allows, and a message instead of the screen
// while it is smaller than 80 x 25.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_terminal.h"

namespace {

using testsupport::PtyTerminal;

// The mode must come from the terminal type alone: the size is the same in each case, and a fresh
// terminal is made for every type.
TEST(TerminalDraw, ColourModeFollowsTheTerminalType)
{
    struct Case {
        const char* termType;
        host::ColourMode expected;
    };
    const Case cases[] = {{"tmux-256color", host::ColourMode::Sixteen},
                          {"xterm-256color", host::ColourMode::Sixteen},
                          {"screen", host::ColourMode::Eight},
                          {"linux", host::ColourMode::Eight},
                          {"vt100", host::ColourMode::None}};
    for (const Case& c : cases) {
        PtyTerminal pty(c.termType, 26, 80);
        EXPECT_EQ(pty.terminal().colourMode(), c.expected) << c.termType;
    }
}

// Follows one terminal from too small to large enough and back. draw() is called just once, while
// it is too small, so the later screen has to come from the frame it kept.
TEST(TerminalDraw, SmallTerminalGetsTheMessageUntilItFits)
{
    std::vector<uint8_t> video(4000);
    for (size_t i = 0; i < video.size(); i += 2) {
        video[i] = 'Q';
        video[i + 1] = 0x07;
    }
    PtyTerminal pty("tmux-256color", 20, 70);
    EXPECT_FALSE(pty.terminal().fits());
    pty.terminal().draw(video.data());
    std::string shown = pty.drain();
    EXPECT_NE(shown.find("morsecard needs a terminal of at least 80x25 (this one is 70x20)"),
              std::string::npos);
    // Four in a row are searched for, as a single Q would prove less about the screen having been
    // drawn.
    EXPECT_EQ(shown.find("QQQQ"), std::string::npos) << "no part of the screen is drawn";

    pty.resize(26, 80);
    EXPECT_TRUE(pty.readKeys().empty());
    EXPECT_TRUE(pty.terminal().fits());
    // The fixture's readKeys() has taken the redraw already, which is why the whole written text
    // is searched too.
    shown = pty.drain() + pty.written();
    EXPECT_NE(shown.find(std::string(80, 'Q')), std::string::npos) << "the screen comes back";
    EXPECT_NE(shown.find("host line"), std::string::npos);

    // 25 rows are enough but 79 columns are not, so one missing column must count.
    pty.resize(25, 79);
    pty.readKeys();
    EXPECT_FALSE(pty.terminal().fits());
    EXPECT_NE(pty.written().find("(this one is 79x25)"), std::string::npos);
}

} // namespace
