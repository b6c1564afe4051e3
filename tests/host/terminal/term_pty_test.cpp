// The terminal on a pseudo-terminal: bytes as a terminal sends them for keys go in at the master
// side, and what curses makes of them must come out as BIOS key words.

#include <gtest/gtest.h>

#include "support/hex_codes.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"

namespace {

// Plays the part of the terminal emulator for a host::Terminal. The Terminal works on the slave
// side through two streams, while the test writes key bytes to the master and reads the drawing
// from it. Output is collected only when drain() runs. Most of the other methods call it, so the
// text they take can be found afterwards only through written().
class PtyTerminal {
public:
    PtyTerminal(const std::string& termType, int rows, int columns)
    {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        // drain() reads until nothing is left, and on a blocking descriptor that last read would
        // hang the test.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Each stream gets a duplicate of its own, because fclose() closes the descriptor under
        // it. slave_ stays open until closeAll() closes it separately.
        output_ = fdopen(dup(slave_), "w");
        input_ = fdopen(dup(slave_), "r");
        host::Terminal::Device device;
        device.output = output_;
        device.input = input_;
        device.termType = termType;
        try {
            terminal_ = std::make_unique<host::Terminal>("host line", device);
        } catch (...) {
            // The destructor does not run when a constructor throws, so the descriptors and
            // streams must be released here before the error goes on.
            closeAll();
            throw;
        }
        // Takes the start-up output out of the way, so that the test's first drain() returns only
        // what came later. The text stays in written_.
        drain();
    }

    ~PtyTerminal()
    {
        // The Terminal goes first, while the streams it was given are still open.
        terminal_.reset();
        drain();
        closeAll();
    }

    host::Terminal& terminal() { return *terminal_; }

    // Everything curses wrote since the last call.
    std::string drain()
    {
        std::string out;
        std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t n = read(master_, buffer.data(), buffer.size());
            // An empty pty gives -1 here (EAGAIN), which is the normal end of the loop. Other
            // errors and end of file end it as well.
            if (n <= 0)
                break;
            out.append(buffer.data(), static_cast<size_t>(n));
        }
        written_ += out;
        return out;
    }

    void type(const std::string& bytes)
    {
        // A failed ASSERT returns from type() only, so the caller runs on with the test already
        // marked as failed.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The keys that the bytes give: read until count keys have come (a lone ESC comes only
    // after curses' ESC delay) or a second has passed.
    std::vector<uint16_t> keysFor(const std::string& bytes, size_t count)
    {
        type(bytes);
        std::vector<uint16_t> keys;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd in{terminal_->inputFd(), POLLIN, 0};
            // Waits at most 5 ms and ignores the result: readKeys() must be called even when no
            // byte has come, since a lone ESC becomes a key by time passing, not by further input.
            poll(&in, 1, 5);
            const std::vector<uint16_t> more = terminal_->readKeys();
            keys.insert(keys.end(), more.begin(), more.end());
        }
        drain();
        return keys;
    }
    // Lets the terminal take in what has happened (a new size) when no key is typed.
    std::vector<uint16_t> readKeys()
    {
        std::vector<uint16_t> keys = terminal_->readKeys();
        drain();
        return keys;
    }

    void resize(int rows, int columns)
    {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        // Setting the size on the master changes it for the slave too, as both ends share one
        // window size.
        ioctl(master_, TIOCSWINSZ, &size);
        // curses learns of a new size through SIGWINCH, which the process group of the pty's
        // foreground would get; this process is not in it.
        raise(SIGWINCH);
    }

    // Everything since construction, including what the constructor, keysFor() and readKeys()
    // drained without returning.
    const std::string& written() const { return written_; }

private:
    void closeAll()
    {
        std::fclose(output_);
        std::fclose(input_);
        close(slave_);
        close(master_);
    }

    int master_ = -1;
    int slave_ = -1;
    std::FILE* output_ = nullptr;
    std::FILE* input_ = nullptr;
    std::unique_ptr<host::Terminal> terminal_;
    std::string written_;
};

using testsupport::hex;

// A BIOS key word has the scan code in its high byte and the character in its low byte: 0x1E61 is
// scan code 0x1E with 'a' (0x61). Keys without a character have 0 there, as Up (0x4800) and Alt+s
// (0x1F00) do, while Shift+Up carries the '8' of the keypad (0x4838).
TEST(TerminalPty, KeySequencesOfEachTerminalTypeBecomeBiosWords)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint16_t> expected;
    };
    const std::vector<Case> cases = {
        {"Up in cursor mode", "\033[A", {0x4800}},
        {"Down in application mode", "\033OB", {0x5000}},
        {"Left and Right", "\033[D\033[C", {0x4B00, 0x4D00}},
        {"Shift+Up", "\033[1;2A", {0x4838}},
        {"Shift+Down", "\033[1;2B", {0x5032}},
        {"Ctrl+Up", "\033[1;5A", {0x8D00}},
        {"keypad 8 in application mode", "\033Ox", {0x4838}},
        {"keypad 2 in application mode", "\033Or", {0x5032}},
        {"Home and End as VT keys", "\033[1~\033[4~", {0x4700, 0x4F00}},
        {"PgUp, PgDn, Ins, Del", "\033[5~\033[6~\033[2~\033[3~", {0x4900, 0x5100, 0x5200, 0x5300}},
        {"F1 and F12", "\033OP\033[24~", {0x3B00, 0x8600}},
        {"letters", "aZ", {0x1E61, 0x2C5A}},
        {"Enter, Tab and Backspace", "\r\t\177", {0x1C0D, 0x0F09, 0x0E08}},
        {"Ctrl+C is a key, not a signal", "\003", {0x2E03}},
        {"Alt+s", "\033s", {0x1F00}},
        {"lone ESC", "\033", {0x011B}},
    };
    for (const char* termType : {"tmux-256color", "screen", "xterm-256color", "linux"}) {
        // One terminal serves all cases of a type, so a key that arrives after its case has ended
        // would turn up in the next one.
        PtyTerminal pty(termType, 26, 80);
        for (const Case& c : cases)
            EXPECT_EQ(hex(pty.keysFor(c.bytes, c.expected.size())), hex(c.expected))
                << termType << ": " << c.name;
    }
}

TEST(TerminalPty, ColourModeFollowsTheTerminalType)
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
        // Made anew in each round, so one terminal is given back before the next type starts.
        PtyTerminal pty(c.termType, 26, 80);
        EXPECT_EQ(pty.terminal().colourMode(), c.expected) << c.termType;
    }
}

TEST(TerminalPty, UnknownTerminalTypeIsAnErrorNotAnExit)
{
    EXPECT_THROW(PtyTerminal("no-such-terminal", 26, 80), std::runtime_error);
    // A second terminal in the same process shows that the failed start left nothing behind that
    // stops a good one.
    PtyTerminal after("tmux-256color", 26, 80);
    EXPECT_EQ(after.terminal().colourMode(), host::ColourMode::Sixteen);
}

TEST(TerminalPty, SmallTerminalGetsTheMessageUntilItFits)
{
    // 80 x 25 cells of two bytes each. A full screen of Q makes any drawn part easy to find in the
    // output.
    std::vector<uint8_t> video(4000);
    for (size_t i = 0; i < video.size(); i += 2) {
        video[i] = 'Q';
        video[i + 1] = 0x07;
    }
    PtyTerminal pty("tmux-256color", 20, 70);
    EXPECT_FALSE(pty.terminal().fits());
    pty.terminal().draw(video.data());
    std::string shown = pty.drain();
    // The message gives columns before rows, the other way round from the constructor's arguments.
    EXPECT_NE(shown.find("morsecard needs a terminal of at least 80x25 (this one is 70x20)"),
              std::string::npos);
    EXPECT_EQ(shown.find("QQQQ"), std::string::npos) << "no part of the screen is drawn";

    pty.resize(26, 80);
    // The size change must not come out as a key. This call also lets the terminal redraw, and
    // nothing calls draw() again, so the Q rows found below come from the frame it was given while
    // too small.
    EXPECT_TRUE(pty.readKeys().empty());
    EXPECT_TRUE(pty.terminal().fits());
    // readKeys() has already drained the redraw, so it has to be looked for in written(). No Q was
    // drawn before the resize, so a full row of them must be new.
    shown = pty.drain() + pty.written();
    EXPECT_NE(shown.find(std::string(80, 'Q')), std::string::npos) << "the screen comes back";
    EXPECT_NE(shown.find("host line"), std::string::npos);

    // The height is just enough and the width one column short, so the width alone must bring the
    // message back.
    pty.resize(25, 79);
    pty.readKeys();
    EXPECT_FALSE(pty.terminal().fits());
    EXPECT_NE(pty.written().find("(this one is 79x25)"), std::string::npos);
}

TEST(TerminalPty, RestoreIsIdempotentAndEndsDrawing)
{
    PtyTerminal pty("tmux-256color", 26, 80);
    pty.terminal().restore();
    pty.terminal().restore();
    std::vector<uint8_t> video(4000, 'Q');
    // Drops what restore() wrote, so that the next drain() shows the effect of draw() alone.
    pty.drain();
    pty.terminal().draw(video.data());
    EXPECT_EQ(pty.drain(), "");
    // The newline completes a line, so the input would be readable even with the tty back in line
    // mode. The empty result then means that the terminal no longer reads.
    pty.type("a\n");
    EXPECT_TRUE(pty.terminal().readKeys().empty());
}

} // namespace
