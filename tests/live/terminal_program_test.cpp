// The real program in tmux, playing generated recordings in real time: what its screen shows,
// the keys acting on it, a terminal too small for it, and the terminal given back with the
// decoded text printed after ESC, SIGINT and SIGTERM.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "host/audio/audio_file.h"
#include "host/audio/cw_generator.h"
#include "live/terminal_tmux.h"

namespace {

using tmuxtest::displayedBackground;
using tmuxtest::displayedForeground;
using tmuxtest::Grid;
using tmuxtest::rowText;
using tmuxtest::Session;
using tmuxtest::terminalColour;

constexpr int kWidth = 80;
constexpr int kHeight = 26;
constexpr auto kLongWait = std::chrono::milliseconds(15000);

// Every recording is 20 WPM on 789 Hz (spectrum row 4 at 45454 Hz and stride 9) at the card's
// own rate, so its bytes reach the card unchanged.
const std::string kRecording = "--wpm 20 --tone 789 --amplitude 0.7 --lead 0.5 --rate 45454 "
                               "--format u8";

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The element window's record of a text: each character's dots (∙) and dashes, then a blank,
// and one more blank after the last character of a word.
std::string elementsOf(const std::string& text)
{
    const std::map<char, std::string> morse = {
        {'A', ".-"},   {'C', "-.-."}, {'E', "."},   {'I', ".."}, {'P', ".--."},
        {'Q', "--.-"}, {'R', ".-."},  {'S', "..."}, {'T', "-"},
    };
    std::string out;
    for (const char c : text) {
        if (c == ' ') {
            out += ' ';
            continue;
        }
        for (const char element : morse.at(c))
            out += element == '.' ? "\u2219" : "-";
        out += ' ';
    }
    return out;
}

// The decoded text in the text window's last row.
std::string shownText(const Grid& grid)
{
    return e2e::trimmed(rowText(grid, 10, 1, 34));
}

bool showsTheProgram(const Grid& grid)
{
    return rowText(grid, 0, 0, 0) == "\u250C" && rowText(grid, 22, 35, 35) == "\u2518";
}

// What the pane shows once the program has ended: its standard output between the shell's
// marker lines, its exit status, and whether the terminal's modes are those from before.
struct Ending {
    bool ended = false;
    std::string printed;
    std::string exitStatus;
    std::string terminalModes; // "same" or "changed"
};

Ending endingOf(const std::string& screen)
{
    Ending ending;
    const size_t begin = screen.find("BEGIN\n");
    const size_t exit = screen.find("EXIT=");
    const size_t modes = screen.find(" tty=", exit);
    if (begin == std::string::npos || exit == std::string::npos || exit < begin + 6 ||
        modes == std::string::npos)
        return ending;
    ending.ended = true;
    ending.printed = e2e::trimmed(screen.substr(begin + 6, exit - begin - 6));
    ending.exitStatus = screen.substr(exit + 5, modes - exit - 5);
    ending.terminalModes = screen.substr(modes + 5, screen.find('\n', modes) - modes - 5);
    return ending;
}

class TerminalProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat info {};
        ASSERT_EQ(stat(MORSECARD_BINARY, &info), 0) << MORSECARD_BINARY << " is missing";
        ASSERT_EQ(stat(MORSECARD_CWGEN, &info), 0) << MORSECARD_CWGEN << " is missing";
    }

    std::string record(const std::string& text, double tailSeconds)
    {
        return e2e::generate(dir_, "cw.wav",
                             "--text " + e2e::quote(text) + " " + kRecording + " --tail " +
                                 std::to_string(tailSeconds));
    }

    // The program playing file, in a shell that marks where its output begins and then reports
    // its exit status and the terminal's modes. The program's PID goes to the file "pid" (the
    // shell that writes it execs the program).
    // prelude: shell commands run first, each ended by ';' or '&'; input: the program's input
    // words; redirect: a redirection of its standard output (" >copy.txt").
    std::unique_ptr<Session> start(const std::string& file, int width = kWidth,
                                   int height = kHeight,
                                   const std::string& receiver = "--receiver off",
                                   const std::string& prelude = "", const std::string& input = "",
                                   const std::string& redirect = "")
    {
        const std::string command =
            "ulimit -c 0; export TERM=tmux-256color; unset LANG LC_ALL LC_CTYPE LANGUAGE; cd " +
            e2e::quote(dir_.path().string()) + "; " + prelude +
            " before=$(stty -g); echo BEGIN; sh -c 'echo $$ >pid; exec \"$@\"' sh " +
            "env -u BLASTER " + e2e::quote(MORSECARD_BINARY) + " " + receiver + " " +
            (input.empty() ? "--input " + e2e::quote(file) : input) + redirect +
            "; rc=$?; if [ \"$(stty -g)\" = \"$before\" ]; then t=same; else t=changed; fi; "
            "echo \"EXIT=$rc tty=$t\"; exec sleep 600";
        return std::make_unique<Session>(command, width, height);
    }

    int programPid()
    {
        const std::string text = e2e::readFile(dir_ / "pid");
        return text.empty() ? -1 : std::stoi(text);
    }

    // After the program ended: exit status 0, the terminal's modes as before, the normal screen
    // with the cursor back and nothing of the emulated screen on it, and the decoded text
    // printed. shownBefore is the text window's last row as the screen showed it shortly before;
    // sent is the recording's text.
    static void expectEndedWithText(Session& session, const std::string& shownBefore,
                                    const std::string& sent, const std::string& how,
                                    const std::string& exitStatus = "0", bool asSent = true)
    {
        Ending ending;
        EXPECT_TRUE(session.waitFor(
            [&](const std::string& screen) {
                ending = endingOf(screen);
                return ending.ended;
            },
            kLongWait))
            << how << "\n"
            << session.capturePlain();
        EXPECT_EQ(ending.exitStatus, exitStatus) << how;
        EXPECT_EQ(ending.terminalModes, "same") << how;
        EXPECT_EQ(session.display("#{alternate_on} #{cursor_flag}"), "0 1") << how;
        const std::string screen = session.capturePlain();
        EXPECT_EQ(screen.find("\u250C"), std::string::npos) << how << "\n" << screen;
        EXPECT_EQ(screen.find("ESC quits"), std::string::npos) << how << "\n" << screen;
        EXPECT_FALSE(shownBefore.empty()) << how << ": nothing was decoded before the end";
        EXPECT_TRUE(startsWith(ending.printed, shownBefore))
            << how << ": printed '" << ending.printed << "', shown '" << shownBefore << "'";
        if (asSent) {
            EXPECT_TRUE(startsWith(sent, ending.printed))
                << how << ": printed '" << ending.printed << "', sent '" << sent << "'";
        }
    }

    // Waits until the text window shows at least count characters, and returns its last row.
    static std::string waitForDecodedText(Session& session, size_t count)
    {
        std::string text;
        EXPECT_TRUE(session.waitForGrid(
            [&](const Grid& grid) {
                text = shownText(grid);
                return text.size() >= count;
            },
            kLongWait))
            << session.capturePlain();
        return text;
    }

    e2e::ScratchDir dir_;
};

TEST_F(TerminalProgramTest, RecordingShowsFrameStatusTextElementsAndColours)
{
    const std::string sent = "CQ TEST";
    const std::string file = record(sent, 2.5);
    auto session = start(file);

    // At start: the box, the status panel with its start values, the host line.
    Grid grid;
    ASSERT_TRUE(session->waitForGrid([&](const Grid& g) {
        grid = g;
        return showsTheProgram(g) && rowText(g, 25, 0, 79).find("ESC quits") != std::string::npos;
    })) << session->capturePlain();

    struct Corner {
        int row;
        int column;
        const char* glyph;
    };
    for (const Corner& c :
         {Corner{0, 0, "\u250C"}, Corner{0, 35, "\u2510"}, Corner{11, 0, "\u251C"},
          Corner{11, 35, "\u2524"}, Corner{22, 0, "\u2514"}, Corner{22, 35, "\u2518"}}) {
        EXPECT_EQ(rowText(grid, c.row, c.column, c.column), c.glyph)
            << "corner at (" << c.row << ", " << c.column << ")";
    }
    for (int row = 1; row <= 21; ++row) {
        if (row == 11)
            continue;
        EXPECT_EQ(rowText(grid, row, 0, 0), "\u2502") << "left border, row " << row;
        EXPECT_EQ(rowText(grid, row, 35, 35), "\u2502") << "right border, row " << row;
    }
    for (int row = 0; row <= 14; ++row)
        EXPECT_EQ(rowText(grid, row, 40, 40), "\u2261") << "bar-area edge, row " << row;

    // The Mark and Spc averages change at every refresh; the rest holds its start values.
    struct StatusLine {
        int row;
        const char* text;
        bool whole; // false: the line begins so
    };
    const StatusLine status[] = {
        {16, "(QW) Freq: 45454 *    DMA Over-Runs: 0", true},
        {17, "(AS) Skip: 9          (ER) Smooth  : 1", true},
        {18, "(IO) Mark: ", false},
        {19, "(KL) Spc : ", false},
        {20, "(ZX) Nois: 2          (?)Autotrak *", true},
        {21, "(*) Auto-Freq Adj.    (T) Tuneout *", true},
        {22, "\u2191 and \u2193 focus.  ESC exits.  SHIFT+\u2191 & \u2193", true},
    };
    for (const StatusLine& line : status) {
        const std::string shown = e2e::trimmed(rowText(grid, line.row, 37, 79));
        if (line.whole)
            EXPECT_EQ(shown, line.text) << "status row " << line.row;
        else
            EXPECT_TRUE(startsWith(shown, line.text)) << "status row " << line.row << ": " << shown;
    }
    // The thresholds keep their start values until the averages hold more than 20 lengths.
    EXPECT_TRUE(endsWith(e2e::trimmed(rowText(grid, 18, 37, 79)), "/8     (DF) SmoMorse: 255"))
        << rowText(grid, 18, 37, 79);
    EXPECT_TRUE(
        endsWith(e2e::trimmed(rowText(grid, 19, 37, 79)), "/7     (\u2190\u2192) Offset  :   2"))
        << rowText(grid, 19, 37, 79);
    EXPECT_EQ(e2e::trimmed(rowText(grid, 25, 0, 79)),
              "input: " + file + "   card: 45454 Hz   ESC quits");
    EXPECT_EQ(rowText(grid, 2, 38, 38), ">");
    EXPECT_EQ(rowText(grid, 1, 37, 37), "<");

    // Once the whole text is decoded: the text and its elements, and the focus colours.
    ASSERT_TRUE(session->waitForGrid(
        [&](const Grid& g) {
            grid = g;
            return shownText(g) == sent;
        },
        kLongWait))
        << session->capturePlain();
    EXPECT_TRUE(showsTheProgram(grid));
    EXPECT_EQ(e2e::trimmed(rowText(grid, 21, 1, 34)), e2e::trimmed(elementsOf(sent)));
    for (int column = 41; column <= 71; ++column) {
        // The plain colour of a bar-area column: light blue, light green, yellow, light red.
        const int plain = column < 42 ? 9 : column < 57 ? 10 : column < 67 ? 14 : 12;
        for (int row = 2; row <= 6; ++row) {
            const auto& cell = grid[static_cast<size_t>(row)][static_cast<size_t>(column)];
            EXPECT_EQ(displayedBackground(cell), terminalColour(6))
                << "signal row " << row << ", column " << column;
            EXPECT_EQ(displayedForeground(cell), terminalColour(plain))
                << "signal row " << row << ", column " << column;
        }
        const auto& noise = grid[1][static_cast<size_t>(column)];
        EXPECT_EQ(displayedForeground(noise), terminalColour(8))
            << "noise row 1, column " << column;
        EXPECT_EQ(displayedBackground(noise), terminalColour(0))
            << "noise row 1, column " << column;
        const auto& plainRow = grid[7][static_cast<size_t>(column)];
        EXPECT_EQ(displayedForeground(plainRow), terminalColour(plain))
            << "row 7, column " << column;
        EXPECT_EQ(displayedBackground(plainRow), terminalColour(0)) << "row 7, column " << column;
    }

    // At the end of the recording the screen stays and the host line says so; ESC quits.
    EXPECT_TRUE(session->waitForText("the input has ended: ESC quits", kLongWait))
        << session->capturePlain();
    session->sendKeys({"Escape"});
    expectEndedWithText(*session, sent, sent, "end of the recording");
    EXPECT_EQ(endingOf(session->capturePlain()).printed, sent);
}

TEST_F(TerminalProgramTest, KeysMoveTheFocusChangeSettingsAndEscapeQuits)
{
    const std::string sent = "PARIS PARIS PARIS PARIS PARIS";
    auto session = start(record(sent, 1));
    ASSERT_TRUE(session->waitForGrid(showsTheProgram)) << session->capturePlain();

    // Rows whose column holds the glyph; the others must hold a blank.
    const auto markersOn = [](const Grid& g, int column, const char* glyph, int first, int last) {
        for (int row = 0; row <= 14; ++row) {
            const bool inside = row >= first && row <= last;
            if (rowText(g, row, column, column) != (inside ? glyph : " "))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(markersOn(session->capture(), 38, ">", 2, 6)) << session->capturePlain();
    EXPECT_TRUE(markersOn(session->capture(), 37, "<", 1, 3)) << session->capturePlain();

    struct KeyCase {
        const char* key;
        std::function<bool(const Grid&)> shows;
    };
    const KeyCase cases[] = {
        {"Down", [&](const Grid& g) { return markersOn(g, 38, ">", 3, 7); }},
        {"S-Up", [&](const Grid& g) { return markersOn(g, 37, "<", 0, 2); }},
        {"r",
         [](const Grid& g) {
             return e2e::trimmed(rowText(g, 17, 37, 79)) ==
                    "(AS) Skip: 9          (ER) Smooth  : 2";
         }},
        {"t",
         [](const Grid& g) {
             // The flag's cell after "Tuneout " is blank.
             return e2e::trimmed(rowText(g, 21, 37, 79)) == "(*) Auto-Freq Adj.    (T) Tuneout";
         }},
    };
    for (const KeyCase& c : cases) {
        session->sendKeys({c.key});
        EXPECT_TRUE(session->waitForGrid(c.shows)) << c.key << "\n" << session->capturePlain();
    }

    // Signal rows 3..7 brown; with Tuneout off, noise rows 0..2 (none of them a signal row)
    // in the plain column colours; row 2, no longer a signal row, plain as well.
    const Grid grid = session->capture();
    EXPECT_TRUE(markersOn(grid, 38, ">", 3, 7));
    EXPECT_TRUE(markersOn(grid, 37, "<", 0, 2));
    for (int column = 41; column <= 71; ++column) {
        const int plain = column < 42 ? 9 : column < 57 ? 10 : column < 67 ? 14 : 12;
        for (int row = 0; row <= 8; ++row) {
            const auto& cell = grid[static_cast<size_t>(row)][static_cast<size_t>(column)];
            const bool signal = row >= 3 && row <= 7;
            EXPECT_EQ(displayedBackground(cell), terminalColour(signal ? 6 : 0))
                << "row " << row << ", column " << column;
            EXPECT_EQ(displayedForeground(cell), terminalColour(plain))
                << "row " << row << ", column " << column;
        }
    }

    const std::string shown = waitForDecodedText(*session, 2);
    session->sendKeys({"Escape"});
    expectEndedWithText(*session, shown, sent, "Escape");
}

TEST_F(TerminalProgramTest, TooSmallTerminalShowsTheMessageUntilItGrows)
{
    const std::string sent = "PARIS PARIS PARIS PARIS PARIS";
    auto session = start(record(sent, 1), 70, 20);
    EXPECT_TRUE(session->waitForText("(this one is 70x20)")) << session->capturePlain();
    const std::string message = session->capturePlain();
    EXPECT_NE(message.find("80x25"), std::string::npos) << message;
    EXPECT_EQ(message.find("\u250C"), std::string::npos) << message;

    session->resize(kWidth, kHeight);
    EXPECT_TRUE(session->waitForGrid(showsTheProgram)) << session->capturePlain();
    EXPECT_EQ(session->capturePlain().find("needs a terminal"), std::string::npos);
    EXPECT_TRUE(session->waitForText("ESC quits")) << "the host line is back on row 25";

    const std::string shown = waitForDecodedText(*session, 2);
    session->sendKeys({"Escape"});
    expectEndedWithText(*session, shown, sent, "Escape after the resize");
}

// Standard output redirected to a file: the screen is drawn on the controlling terminal all the
// same, and the decoded text goes to the file, not the terminal.
TEST_F(TerminalProgramTest, RedirectedOutputShowsTheScreenAndSavesTheText)
{
    const std::string sent = "PARIS PARIS";
    auto session = start(record(sent, 1), kWidth, kHeight, "--receiver off", "", "", " >copy.txt");
    ASSERT_TRUE(session->waitForGrid(showsTheProgram)) << session->capturePlain();
    EXPECT_TRUE(session->waitForText("the input has ended: ESC quits", kLongWait))
        << session->capturePlain();
    session->sendKeys({"Escape"});
    Ending ending;
    EXPECT_TRUE(session->waitFor(
        [&](const std::string& screen) {
            ending = endingOf(screen);
            return ending.ended;
        },
        kLongWait))
        << session->capturePlain();
    EXPECT_EQ(ending.exitStatus, "0");
    EXPECT_EQ(ending.terminalModes, "same");
    EXPECT_EQ(session->display("#{alternate_on} #{cursor_flag}"), "0 1");
    EXPECT_EQ(ending.printed, "") << "the text went to the terminal";
    // The word gap after the last word is the program's own.
    EXPECT_EQ(e2e::readFile(dir_ / "copy.txt"), sent + " \n");
}

TEST_F(TerminalProgramTest, QuitSignalsEndTheRunWithItsText)
{
    const std::string sent = "PARIS PARIS PARIS PARIS PARIS";
    const std::string file = record(sent, 1);
    // A signal, or Ctrl+C typed on the screen (signalNumber 0): the run ends through the
    // program's shutdown, and the process exits with 128 + the signal.
    struct SignalCase {
        int signalNumber;
        const char* name;
        const char* exitStatus;
    };
    for (const SignalCase& c :
         {SignalCase{SIGINT, "SIGINT", "130"}, SignalCase{SIGTERM, "SIGTERM", "143"},
          SignalCase{SIGHUP, "SIGHUP", "129"}, SignalCase{0, "Ctrl+C", "130"}}) {
        std::filesystem::remove(dir_ / "pid");
        auto session = start(file);
        ASSERT_TRUE(session->waitForGrid(showsTheProgram)) << c.name << session->capturePlain();
        const std::string shown = waitForDecodedText(*session, 2);
        const int pid = programPid();
        ASSERT_GT(pid, 0) << c.name;
        if (c.signalNumber != 0)
            ASSERT_EQ(kill(pid, c.signalNumber), 0) << c.name;
        else
            session->sendKeys({"C-c"});
        expectEndedWithText(*session, shown, sent, c.name, c.exitStatus);
    }
}

// Standard input whose writer goes quiet after the first words: ESC still ends the run at once,
// with the text and the terminal kept.
TEST_F(TerminalProgramTest, EscapeEndsARunWhoseInputHasStalled)
{
    const std::string sent = "PARIS PARIS PARIS PARIS";
    const std::string file =
        e2e::generate(dir_, "cw16.wav",
                      "--text " + e2e::quote(sent) +
                          " --wpm 20 --tone 789 --amplitude 0.7 --lead 0.5 --rate 45454");
    // 16-bit samples at the card's rate after the 44-byte header: about the first two words.
    // In real time, and with --fast (the samples then go to the card as they come).
    const std::string prelude = "tail -c +45 " + e2e::quote(file) +
                                " | head -c 620000 > head.raw; rm -f feed; mkfifo feed; "
                                "(cat head.raw; exec sleep 30) > feed &";
    for (const std::string pacing : {"", "--fast "}) {
        std::filesystem::remove(dir_ / "pid");
        auto session = start(file, kWidth, kHeight, "--receiver off", prelude,
                             pacing + "--input-rate 45454 - < feed");
        ASSERT_TRUE(session->waitForGrid(showsTheProgram)) << pacing << session->capturePlain();
        // In real time the first two words; with --fast a loaded machine may miss blocks of
        // them (below), so some of the text.
        const std::string shown = waitForDecodedText(*session, pacing.empty() ? 10 : 3);
        // The stall: once the samples are used up, the card hears nothing more and the screen
        // stands still (the keying strip moves with every block while samples come).
        std::string before = session->capturePlain();
        bool still = false;
        const auto deadline = std::chrono::steady_clock::now() + kLongWait;
        while (!still && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const std::string now = session->capturePlain();
            still = now == before;
            before = now;
        }
        ASSERT_TRUE(still) << pacing << "the screen never stood still:\n" << before;
        session->sendKeys({"Escape"});
        EXPECT_TRUE(
            session->waitFor([](const std::string& screen) { return endingOf(screen).ended; },
                             std::chrono::milliseconds(e2e::kEndWithinMs)))
            << pacing << session->capturePlain();
        // With --fast the card takes the samples as fast as they come, and a program slower
        // than that (under the sanitizers, on a loaded machine) misses blocks, as a late PC
        // does (its over-runs): what was shown is kept, but it need not be what was sent.
        expectEndedWithText(*session, shown, sent, "Escape on stalled input " + pacing, "0",
                            pacing.empty());
    }
}

} // namespace

namespace {

// The tone on the receiver's host line ("rx: 700 Hz > row 4 ..."), or -1.
int receiverToneHz(const std::string& screen)
{
    const size_t at = screen.find("rx: ");
    if (at == std::string::npos || at + 4 >= screen.size() || !std::isdigit(screen[at + 4]))
        return -1;
    return std::stoi(screen.substr(at + 4, 6));
}

bool near(int hz, int wanted, int within)
{
    return hz >= wanted - within && hz <= wanted + within;
}

} // namespace

// Two stations; the receiver takes the stronger and says so on its host line. PgUp moves it to
// the one above, Ctrl+Right 10 Hz further up, and the line follows.
TEST_F(TerminalProgramTest, ReceiverLineFollowsPageUpAndCtrlRight)
{
    const auto station = [](const char* text, double wpm, double toneHz, double amplitude) {
        host::CwSignal s;
        s.text = text;
        s.wpm = wpm;
        s.toneHz = toneHz;
        s.amplitude = amplitude;
        s.rateHz = 8000.0;
        s.leadSeconds = 0.5;
        return host::generateCw(s);
    };
    const std::vector<float> strong =
        station("PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS", 18.0, 700.0, 0.3);
    const std::vector<float> weak =
        station("TEST TEST TEST TEST TEST TEST TEST TEST TEST TEST TEST", 20.0, 1100.0, 0.15);
    std::vector<float> both(std::max(strong.size(), weak.size()), 0.0f);
    for (size_t i = 0; i < both.size(); ++i)
        both[i] = (i < strong.size() ? strong[i] : 0.0f) + (i < weak.size() ? weak[i] : 0.0f);
    const std::string file = (dir_ / "two.wav").string();
    host::writeAudioFile(file, both, 8000, host::AudioFormat::Float);

    const std::unique_ptr<Session> session = start(file, kWidth, kHeight + 1, "");
    const auto tone = [&] { return receiverToneHz(session->capturePlain()); };
    ASSERT_TRUE(session->waitFor([](const std::string& s) {
        return near(receiverToneHz(s), 700, 3);
    })) << session->capturePlain();
    // The finder lists the second station once it has heard it key for a while: PgUp until
    // the receiver moves, a second apart.
    bool moved = false;
    for (int attempt = 0; attempt < 8 && !moved; ++attempt) {
        session->sendKeys({"PPage"});
        moved =
            session->waitFor([](const std::string& s) { return near(receiverToneHz(s), 1100, 3); },
                             std::chrono::milliseconds(1000));
    }
    ASSERT_TRUE(moved) << "after PgUp: " << tone() << " Hz\n" << session->capturePlain();
    session->sendKeys({"C-Right"});
    ASSERT_TRUE(session->waitFor([](const std::string& s) {
        return near(receiverToneHz(s), 1110, 3);
    })) << "after Ctrl+Right: "
        << tone() << " Hz\n"
        << session->capturePlain();
    session->sendKeys({"Escape"});
}
