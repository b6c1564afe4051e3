// The terminal as one owner: an unknown terminal type is an error the caller sees (the process
// goes on), and once given back it draws and reads nothing.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pty_terminal.h"

namespace {

using testsupport::PtyTerminal;

TEST(Terminal, UnknownTerminalTypeIsAnErrorNotAnExit)
{
    EXPECT_THROW(PtyTerminal("no-such-terminal", 26, 80), std::runtime_error);
    PtyTerminal after("tmux-256color", 26, 80);
    EXPECT_EQ(after.terminal().colourMode(), host::ColourMode::Sixteen);
}

TEST(Terminal, RestoreIsIdempotentAndEndsDrawing)
{
    PtyTerminal pty("tmux-256color", 26, 80);
    pty.terminal().restore();
    pty.terminal().restore();
    std::vector<uint8_t> video(4000, 'Q');
    pty.drain();
    pty.terminal().draw(video.data());
    EXPECT_EQ(pty.drain(), "");
    pty.type("a\n");
    EXPECT_TRUE(pty.terminal().readKeys().empty());
}

} // namespace
