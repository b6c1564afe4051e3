// The full-screen terminal in tmux, through tools/termdemo: a fixed screen of every glyph and
// colour, keys echoed as BIOS words, the too-small message, and the terminal given back after
// every way out.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "live/terminal_tmux.h"
#include "station/cp437.h"

namespace {

using tmuxtest::Grid;
using tmuxtest::Session;

// Terminal colour numbers of the PC colours 0..7: black, blue, green, cyan, red, magenta,
// brown (the terminal's yellow), grey (white).
constexpr int kPcToTerminal[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The one place that names the demo's path, so the check in SetUp and the shell commands agree on
// which binary is run.
std::string demoPath()
{
    return tmuxtest::buildDirectory() + "/termdemo";
}

// termdemo in a shell that reports, once it has ended, its exit status and whether the terminal
// modes are those from before.
std::string demoCommand(const std::string& term)
{
    // The status is saved in rc straight after the demo, because the stty comparison that follows
    // overwrites $?. The modes are compared as the whole stty -g string, so a single setting left
    // different gives tty=changed. ulimit -c 0 keeps the abort and SIGSEGV cases from leaving core
    // files, and the final sleep keeps the pane's process alive, so that the report can still be
    // read.
    return "ulimit -c 0; export TERM=" + term +
           "; unset LANG LC_ALL LC_CTYPE LANGUAGE; before=$(stty -g); " +
           tmuxtest::quote(demoPath()) +
           "; rc=$?; if [ \"$(stty -g)\" = \"$before\" ]; then t=same; else t=changed; fi; "
           "echo \"after: rc=$rc tty=$t\"; exec sleep 600";
}

// Each test starts its own tmux session, and some start one per case, so terminal state left
// behind by one run can't pass for the result of the next.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat info {};
        // A fatal failure in SetUp keeps the test body from running, so a missing binary gives
        // this one message instead of a long wait for a screen that never comes.
        ASSERT_EQ(stat(demoPath().c_str(), &info), 0)
            << demoPath() << " is missing: build the termdemo target";
    }

    // A session of the demo, once its screen is up.
    std::unique_ptr<Session> startDemo(const std::string& term, int width = 80, int height = 26,
                                       const std::string& ready = "keys:")
    {
        auto session = std::make_unique<Session>(demoCommand(term), width, height);
        // EXPECT rather than ASSERT, as the ASSERT macros can't be used in a function that returns
        // a value. A caller therefore gets its session even when the ready text never showed.
        EXPECT_TRUE(session->waitForText(ready)) << session->capturePlain();
        return session;
    }

    // Reads the PID from the demo's host line, so the terminal must have a row 25, which means at
    // least 26 rows. Gives -1 when the line isn't there; callers must rule that out before kill(),
    // where -1 addresses every process the user may signal.
    static int demoPid(Session& session)
    {
        std::smatch match;
        // A named string, since the match keeps iterators into it until match[1] is read.
        const std::string screen = session.capturePlain();
        const std::regex pid("termdemo pid=([0-9]+)");
        return std::regex_search(screen, match, pid) ? std::stoi(match[1]) : -1;
    }

    // After the demo ended: its status line, the main screen back and the cursor shown.
    static void expectRestored(Session& session, const std::string& status, const std::string& how)
    {
        // The status line is printed by the shell after the demo has exited, so waiting for it
        // first ensures that the query below sees the final state and not a moment during
        // shutdown.
        EXPECT_TRUE(session.waitForText("after: " + status + " tty=same"))
            << how << "\n"
            << session.capturePlain();
        // "0 1" means that the alternate screen is off and the cursor is visible; while the demo
        // runs, the same query gives "1 0".
        EXPECT_EQ(session.display("#{alternate_on} #{cursor_flag}"), "0 1") << how;
    }
};

std::string glyphUtf8(uint8_t glyph)
{
    std::string out;
    station::appendUtf8(out, glyph);
    return out;
}

// The echo row of the demo's screen, without the blanks tmux trims.
std::string keysRow(const std::string& screen)
{
    const size_t begin = screen.find("keys:");
    if (begin == std::string::npos)
        return "";
    // When the row is the last one and has no newline, find gives npos and substr stops at the end
    // of the text.
    return screen.substr(begin, screen.find('\n', begin) - begin);
}

// The low three bits go through the table and bit 3, the bright bit, is kept. PC yellow 14 is 8 +
// 6, so it becomes 3 + 8 = 11; PC blue 1 becomes 4.
int terminalColour(int pc)
{
    return kPcToTerminal[pc & 7] + (pc & 8);
}

TEST_F(TerminalTest, KnownScreenShowsItsGlyphsAndColours)
{
    // tmux-256color takes the 16-colour pairs, screen the 8-colour ones with bold.
    for (const char* term : {"tmux-256color", "screen"}) {
        auto session = startDemo(term);
        const Grid grid = session->capture();
        // Rows up to 24 are indexed below without a check, so a short capture has to stop the test
        // here.
        ASSERT_GE(grid.size(), 26u) << term;

        // The glyphs stand 64 to a row from row 1 on: glyph 0xB2 (178) is at row 1 + 2 = 3, column
        // 50.
        for (int glyph = 0; glyph < 256; ++glyph) {
            const auto& cell =
                grid[static_cast<size_t>(1 + glyph / 64)][static_cast<size_t>(glyph % 64)];
            EXPECT_EQ(cell.glyph, glyphUtf8(static_cast<uint8_t>(glyph)))
                << term << ": glyph " << glyph;
        }
        // Two glyphs compared with literals, because the loop above takes its expected values from
        // station::appendUtf8 and would follow a mistake in that table.
        EXPECT_EQ(grid[1][1].glyph, "\u263A") << term;
        EXPECT_EQ(grid[3][50].glyph, "\u2593") << term << ": glyph 0xB2 is the dark shade";

        // One row per background from row 6, two cells per foreground: foreground 14 on background
        // 1 is at row 7, columns 28 and 29.
        for (int bg = 0; bg < 8; ++bg) {
            for (int fg = 0; fg < 16; ++fg) {
                for (int k = 0; k < 2; ++k) {
                    const auto& cell =
                        grid[static_cast<size_t>(6 + bg)][static_cast<size_t>(2 * fg + k)];
                    EXPECT_EQ(tmuxtest::displayedForeground(cell), terminalColour(fg))
                        << term << ": fg " << fg << " bg " << bg;
                    EXPECT_EQ(tmuxtest::displayedBackground(cell), terminalColour(bg))
                        << term << ": fg " << fg << " bg " << bg;
                }
            }
        }

        // Attribute 0x6E is background 6 and foreground 14, hence terminal colours 3 and 11. The
        // first ten cells are blanks, so the colours must hold where no glyph is visible too.
        for (int column = 0; column < 20; ++column) {
            const auto& brown = grid[15][static_cast<size_t>(column)];
            EXPECT_EQ(brown.glyph, column < 10 ? " " : "X") << term << ": column " << column;
            EXPECT_EQ(tmuxtest::displayedBackground(brown), 3)
                << term << ": attribute 0x6E, column " << column;
            EXPECT_EQ(tmuxtest::displayedForeground(brown), 11)
                << term << ": attribute 0x6E, column " << column;
            // The ten grey cells at columns 20 to 29 are each visited twice, as column / 2 runs
            // from 0 to 9.
            const auto& grey = grid[15][static_cast<size_t>(20 + column / 2)];
            EXPECT_EQ(grey.glyph, "\u25A0") << term;
            EXPECT_EQ(tmuxtest::displayedForeground(grey), 8) << term << ": attribute 0x08";
            EXPECT_EQ(tmuxtest::displayedBackground(grey), 0) << term << ": attribute 0x08";
        }

        const auto& corner = grid[24][79];
        EXPECT_EQ(corner.glyph, "\u2666") << term << ": the bottom-right cell is drawn";
        EXPECT_EQ(tmuxtest::displayedForeground(corner), 15) << term;
        EXPECT_EQ(tmuxtest::displayedBackground(corner), 4) << term;

        EXPECT_NE(session->capturePlain().find("termdemo pid="), std::string::npos)
            << term << ": the host line is on row 25";
    }
}

TEST_F(TerminalTest, SmallTerminalShowsTheMessageAndTheScreenComesBack)
{
    auto session = startDemo("tmux-256color", 60, 20, "60x20)");
    EXPECT_EQ(session->capturePlain().find("keys:"), std::string::npos);

    struct Step {
        int width;
        int height;
        const char* expected;
        const char* absent;
    };
    // The sizes alternate between fitting and too small, with each dimension one short of the
    // minimum in turn and then exactly at it. Only sizes with more than 25 rows can wait for the
    // host line; 80x25 waits for the echo row instead.
    const Step steps[] = {
        {80, 26, "termdemo pid=", "needs a terminal"},
        {79, 25, "morsecard needs a terminal of at least 80x25 (this one is 79x25)", "keys:"},
        {80, 24, "(this one is 80x24)", "keys:"},
        {80, 25, "keys:", "needs a terminal"},
        {70, 20, "(this one is 70x20)", "keys:"},
        {100, 30, "termdemo pid=", "needs a terminal"},
    };
    for (const Step& step : steps) {
        session->resize(step.width, step.height);
        const std::string name = std::to_string(step.width) + "x" + std::to_string(step.height);
        EXPECT_TRUE(session->waitForText(step.expected)) << name << "\n" << session->capturePlain();
        // Checked only after the expected text has come, since a capture right after the resize
        // could still hold the previous screen.
        EXPECT_EQ(session->capturePlain().find(step.absent), std::string::npos)
            << name << "\n"
            << session->capturePlain();
    }
    // 80x25 has no row for the host line; after the resize to 100x30 the screen is whole again.
    const Grid grid = session->capture();
    EXPECT_EQ(grid[24][79].glyph, "\u2666");
    EXPECT_EQ(grid[15][10].glyph, "X");
    EXPECT_EQ(tmuxtest::displayedBackground(grid[15][10]), 3);
}

TEST_F(TerminalTest, KeysArriveAsBiosWords)
{
    struct KeyCase {
        const char* tmuxKey;
        const char* code;
    };
    // The high byte is the scan code and the low byte the character: "a" is 1E with 0x61, Ctrl+A
    // is 1E with 01, and Alt+A is 1E with no character. No code occurs twice, so an earlier key's
    // echo can't satisfy the wait for a later one.
    const KeyCase cases[] = {
        {"Up", "4800"},   {"Down", "5000"},   {"Left", "4B00"},   {"Right", "4D00"},
        {"S-Up", "4838"}, {"S-Down", "5032"}, {"Escape", "011B"}, {"a", "1E61"},
        {"Q", "1051"},    {"8", "0938"},      {"Space", "3920"},  {"Enter", "1C0D"},
        {"Tab", "0F09"},  {"BSpace", "0E08"}, {"F1", "3B00"},     {"F12", "8600"},
        {"Home", "4700"}, {"End", "4F00"},    {"PPage", "4900"},  {"NPage", "5100"},
        {"IC", "5200"},   {"DC", "5300"},     {"M-a", "1E00"},    {"C-a", "1E01"},
        {"C-Up", "8D00"},
    };
    for (const char* term : {"tmux-256color", "screen"}) {
        auto session = startDemo(term);
        std::string expected = "keys:";
        for (const KeyCase& c : cases) {
            session->sendKeys({c.tmuxKey});
            // Collects the full list for the check after the exit; at five columns a key it
            // outgrows the 80-column echo row, which is why the loop looks only at the row's end.
            expected += std::string(" ") + c.code;
            // The echo row ends with the newest code.
            EXPECT_TRUE(session->waitFor([&](const std::string& screen) {
                // Waiting for each echo also keeps the keys apart: Escape followed at once by "a"
                // would be the same bytes as Alt+A.
                const std::string row = keysRow(screen);
                const std::string last = std::string(" ") + c.code;
                return row.size() >= last.size() &&
                       row.compare(row.size() - last.size(), last.size(), last) == 0;
            })) << term
                << ": " << c.tmuxKey << "\n"
                << session->capturePlain();
        }
        // Ctrl+C arrives here as a key, code 2E03, and not as SIGINT, so the demo reports "quit by
        // key".
        session->sendKeys({"C-c"});
        expectRestored(*session, "rc=0", std::string(term) + ": Ctrl+C");
        EXPECT_TRUE(session->waitForText("termdemo: quit by key")) << term;
        // Printed after the terminal is back, the whole list, wrapped at 80 columns.
        EXPECT_TRUE(session->waitFor([&](std::string screen) {
            // Takes its own copy of the screen and joins the wrapped lines, so that a code split
            // at column 80 is still found.
            std::erase(screen, '\n');
            return screen.find(expected + " 2E03") != std::string::npos;
        })) << term
            << "\n"
            << session->capturePlain();
    }
}

TEST_F(TerminalTest, QuitSignalsRestoreTheTerminal)
{
    struct SignalCase {
        int signalNumber;
        const char* name;
    };
    for (const SignalCase& c : {SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"},
                                SignalCase{SIGHUP, "SIGHUP"}}) {
        auto session = startDemo("tmux-256color");
        // Confirms that the alternate screen is on and the cursor hidden before the signal,
        // without which the restored state would prove nothing.
        EXPECT_EQ(session->display("#{alternate_on} #{cursor_flag}"), "1 0") << c.name;
        const int pid = demoPid(*session);
        ASSERT_GT(pid, 0) << c.name;
        ASSERT_EQ(kill(pid, c.signalNumber), 0) << c.name;
        expectRestored(*session, "rc=0", c.name);
        EXPECT_TRUE(session->waitForText("termdemo: quit by signal")) << c.name;
    }
}

TEST_F(TerminalTest, FatalSignalsRestoreTheTerminal)
{
    // "!" makes the demo abort; SIGSEGV comes from outside.
    {
        auto session = startDemo("tmux-256color");
        session->sendKeys({"!"});
        // 134 is 128 + 6, the shell's status for a process ended by SIGABRT: the terminal is
        // restored, yet the abort still shows.
        expectRestored(*session, "rc=134", "abort");
    }
    {
        auto session = startDemo("tmux-256color");
        const int pid = demoPid(*session);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGSEGV), 0);
        // Not expectRestored, which needs an exact status; here any status but 0 will do.
        EXPECT_TRUE(session->waitForText("tty=same")) << session->capturePlain();
        EXPECT_EQ(session->capturePlain().find("after: rc=0 "), std::string::npos)
            << "a crash is not a clean exit";
        EXPECT_EQ(session->display("#{alternate_on} #{cursor_flag}"), "0 1");
    }
}

TEST_F(TerminalTest, StopGivesTheTerminalBackAndContinueTakesItAgain)
{
    // Under a shell with job control, as a user would press Ctrl+Z in a shell.
    Session session("export TERM=tmux-256color PS1='$ '; unset LANG LC_ALL LC_CTYPE; "
                    "exec bash --norc --noprofile -i",
                    80, 26);
    // Typing starts only once the prompt is up and the shell is reading.
    ASSERT_TRUE(session.waitForText("$")) << session.capturePlain();
    session.sendKeys({tmuxtest::quote(demoPath()), "Enter"});
    ASSERT_TRUE(session.waitForText("keys:")) << session.capturePlain();
    const int pid = demoPid(session);
    ASSERT_GT(pid, 0);

    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    // The shell prints this when it has the terminal again, so the query below sees the state the
    // stopped demo left.
    EXPECT_TRUE(session.waitForText("Stopped")) << session.capturePlain();
    EXPECT_EQ(session.display("#{alternate_on} #{cursor_flag}"), "0 1") << "stopped";

    session.sendKeys({"fg", "Enter"});
    // The screen text is ignored; waitFor serves only to repeat the tmux query until the demo has
    // taken the terminal back.
    EXPECT_TRUE(session.waitFor([&](const std::string&) {
        return session.display("#{alternate_on} #{cursor_flag}") == "1 0";
    })) << "continued";
    session.sendKeys({"a"});
    // 1E61 directly after "keys:" shows that input works again after the stop, and that the "fg"
    // typed to the shell did not reach the demo.
    EXPECT_TRUE(session.waitForText("keys: 1E61")) << session.capturePlain();
    const Grid grid = session.capture();
    EXPECT_EQ(grid[24][79].glyph, "\u2666") << "the screen is drawn again";
    session.sendKeys({"C-c"});
    EXPECT_TRUE(session.waitForText("termdemo: quit by key")) << session.capturePlain();
}

} // namespace
