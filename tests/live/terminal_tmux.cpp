/*
 * Runs the tmux command line once per operation and turns what it prints into text or into cells.
 * Session's methods go through Session::tmux, which adds the session's own socket and hands the
 * arguments to run. The constructor starts the server and the destructor kills it; in between the
 * object holds just the socket name and the width, so each capture asks tmux afresh. The waits
 * repeat a capture until a condition holds or time runs out.
 */
#include "live/terminal_tmux.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tmuxtest {

// argv must hold at least the program name. If the program cannot be started, the status stays -1
// and the output tells why.
CommandResult run(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read below would never see end of file.
    close(pipeFds[1]);
    CommandResult result;
    if (spawned != 0) {
        close(pipeFds[0]);
        result.output = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    char buffer[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds would block in
    // write while the parent blocked in waitpid.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

size_t utf8Length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

struct SgrState {
    int foreground = -1;
    int background = -1;
    bool bold = false;

    // Applies the numbers of one SGR sequence from left to right: 0;1;33 resets, then sets bold
    // and foreground 3.
    void apply(const std::vector<int>& params)
    {
        if (params.empty()) {
            *this = SgrState{};
            return;
        }
        for (size_t i = 0; i < params.size(); ++i) {
            const int p = params[i];
            if (p == 0)
                *this = SgrState{};
            else if (p == 1)
                bold = true;
            else if (p == 22)
                bold = false;
            else if (p >= 30 && p <= 37)
                foreground = p - 30;
            else if (p == 39)
                foreground = -1;
            else if (p >= 40 && p <= 47)
                background = p - 40;
            else if (p == 49)
                background = -1;
            else if (p >= 90 && p <= 97)
                foreground = p - 90 + 8;
            else if (p >= 100 && p <= 107)
                background = p - 100 + 8;
            else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
                (p == 38 ? foreground : background) = params[i + 2];
                // Steps over the mode and the index, so that the last 1 in 38;5;1 is not taken for
                // bold.
                i += 2;
            } else if ((p == 38 || p == 48) && i + 4 < params.size() && params[i + 1] == 2) {
                i += 4; // direct colour: not used by the programs under test
            }
        }
    }
};

} // namespace

Grid parseCapture(const std::string& capture, int width)
{
    Grid grid;
    SgrState state;
    std::istringstream lines(capture);
    for (std::string line; std::getline(lines, line);) {
        std::vector<ScreenCell> row;
        for (size_t i = 0; i < line.size();) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                // A control sequence runs up to its final byte, 0x40 to 0x7E. Only those ending in
                // m change the state; others are skipped without making a cell, and one cut off by
                // the line's end finishes the line.
                size_t end = i + 2;
                while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7E))
                    ++end;
                if (end < line.size() && line[end] == 'm') {
                    std::vector<int> params;
                    std::istringstream in(line.substr(i + 2, end - i - 2));
                    for (std::string p; std::getline(in, p, ';');)
                        params.push_back(p.empty() ? 0 : std::stoi(p));
                    state.apply(params);
                }
                i = end + 1;
                continue;
            }
            const size_t length = utf8Length(static_cast<unsigned char>(line[i]));
            row.push_back(
                ScreenCell{line.substr(i, length), state.foreground, state.background, state.bold});
            i += length;
        }
        // Also cuts a longer row, so callers can index any column below width.
        row.resize(static_cast<size_t>(width));
        grid.push_back(row);
    }
    return grid;
}

int displayedForeground(const ScreenCell& cell)
{
    // The default becomes 7 before bold is applied, so bold default text shows as 15 and bold 3 as
    // 11; a colour of 8 or more stays as it is.
    const int foreground = cell.foreground < 0 ? 7 : cell.foreground;
    return cell.bold && foreground < 8 ? foreground + 8 : foreground;
}

int displayedBackground(const ScreenCell& cell)
{
    return cell.background < 0 ? 0 : cell.background;
}

int terminalColour(int pcColour)
{
    constexpr int kPcToTerminal[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kPcToTerminal[pcColour & 7] + (pcColour & 8);
}

std::string rowText(const Grid& grid, int row, int first, int last)
{
    std::string text;
    if (row < 0 || static_cast<size_t>(row) >= grid.size())
        return text;
    const std::vector<ScreenCell>& cells = grid[static_cast<size_t>(row)];
    for (int column = first; column <= last && static_cast<size_t>(column) < cells.size(); ++column)
        text += cells[static_cast<size_t>(column)].glyph;
    return text;
}

std::string buildDirectory()
{
    const std::string binary = MORSECARD_BINARY;
    return binary.substr(0, binary.rfind('/'));
}

std::string quote(const std::string& word)
{
    // Inside single quotes only the quote itself is special. It is written as close, escaped
    // quote, reopen, so it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

Session::Session(const std::string& shellCommand, int width, int height) : width_(width)
{
    static std::atomic<int> counter{0};
    // The pid separates test processes running at once and the counter the sessions within one, so
    // the fixed session name t cannot clash.
    socket_ = "mc-term-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // shellCommand is quoted because tmux passes this string to a shell, which must hand it to sh
    // -c as a single word.
    const CommandResult started =
        tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
              std::to_string(height), "sh -c " + quote(shellCommand)});
    if (started.status != 0)
        throw std::runtime_error("tmux new-session failed: " + started.output);
}

Session::~Session()
{
    tmux({"kill-server"});
}

CommandResult Session::tmux(std::vector<std::string> arguments)
{
    // -u: UTF-8 whatever the locale; -f /dev/null: no user configuration.
    std::vector<std::string> argv = {"tmux", "-u", "-f", "/dev/null", "-L", socket_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv);
}

void Session::sendKeys(const std::vector<std::string>& keys)
{
    std::vector<std::string> arguments = {"send-keys", "-t", "t"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    tmux(arguments);
}

void Session::resize(int width, int height)
{
    // capture() pads rows to this width, so it has to follow the window. The program redraws in
    // its own time; callers wait for the result.
    width_ = width;
    tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string Session::capturePlain()
{
    return tmux({"capture-pane", "-p", "-t", "t"}).output;
}

Grid Session::capture()
{
    return parseCapture(tmux({"capture-pane", "-p", "-e", "-t", "t"}).output, width_);
}

std::string Session::display(const std::string& format)
{
    std::string out = tmux({"display-message", "-p", "-t", "t", format}).output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// ready is tested before the deadline, so it runs at least once even with a timeout of zero. It
// may run many times, 20 ms apart plus the time of the capture.
bool Session::waitFor(const std::function<bool(const std::string&)>& ready,
                      std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready(capturePlain()))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Text that wraps onto the next row is not found, as the capture has a newline there.
bool Session::waitForText(const std::string& text, std::chrono::milliseconds timeout)
{
    return waitFor(
        [&](const std::string& screen) { return screen.find(text) != std::string::npos; }, timeout);
}

// The same loop as waitFor, but each round captures with colours, for conditions that plain text
// cannot show.
bool Session::waitForGrid(const std::function<bool(const Grid&)>& ready,
                          std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready(capture()))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace tmuxtest
