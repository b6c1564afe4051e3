#include "host/terminal/terminal_setup.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/terminal/curses.h"

namespace host {

namespace {
bool terminalTypeKnown(const char* type, int fd);
constexpr int kEscapeDelayMs = 25; // how long a lone ESC waits for the rest of a sequence
} // namespace

std::string useUtf8Ctype()
{
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    std::string previous = ctype != nullptr ? ctype : "C";
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    return previous;
}

void restoreCtype(const std::string& previous)
{
    std::setlocale(LC_CTYPE, previous.c_str());
}

bool processTerminalAvailable()
{
    if (isatty(STDOUT_FILENO) == 1 && isatty(STDIN_FILENO) == 1)
        return true;
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return false;
    ::close(tty);
    return true;
}

TerminalFiles openProcessTerminal()
{
    TerminalFiles files;
    files.output = stdout;
    files.input = stdin;
    if (isatty(STDOUT_FILENO) != 1) {
        files.output = std::fopen("/dev/tty", "we");
        if (files.output == nullptr)
            throw std::runtime_error("cannot open /dev/tty for the screen");
        files.ownsOutput = true;
    }
    if (isatty(STDIN_FILENO) != 1) {
        files.input = std::fopen("/dev/tty", "re");
        if (files.input == nullptr) {
            closeTerminalFiles(files);
            throw std::runtime_error("cannot open /dev/tty for the keys");
        }
        files.ownsInput = true;
    }
    return files;
}

void closeTerminalFiles(TerminalFiles& files)
{
    if (files.ownsOutput)
        std::fclose(files.output);
    if (files.ownsInput)
        std::fclose(files.input);
    files = TerminalFiles{};
}

screen* startCurses(const char* type, std::FILE* output, std::FILE* input, int& previousCursor)
{
    set_escdelay(kEscapeDelayMs);
    SCREEN* started = nullptr;
    if (terminalTypeKnown(type, fileno(output)))
        started = newterm(type, output, input);
    if (started == nullptr) {
        const char* term = type != nullptr ? type : std::getenv("TERM");
        throw std::runtime_error(std::string("cannot start the terminal (TERM=") +
                                 (term != nullptr ? term : "") + ")");
    }
    set_term(started);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    previousCursor = curs_set(0);
    return started;
}

} // namespace host

// term.h last: it defines a macro for every terminal capability (lines, columns, ...).
#include <term.h>

namespace host {
namespace {

// Whether the terminal description can be loaded. newterm keeps memory it allocated when it
// fails; setupterm does not. The description loaded here is freed, and the current one (that of
// another screen, if any) put back.
bool terminalTypeKnown(const char* type, int fd)
{
    TERMINAL* const current = cur_term;
    int error = 0;
    const bool known = setupterm(type, fd, &error) == OK;
    TERMINAL* const probe = set_curterm(current);
    if (known && probe != current)
        del_curterm(probe);
    return known;
}

} // namespace
} // namespace host
