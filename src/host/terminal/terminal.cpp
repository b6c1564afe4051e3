#include "host/terminal/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <utility>

#include "host/terminal/key_map.h"

namespace host {

// The key map's copies of the curses key codes, and the render model's colour numbers.
static_assert(curses::kDown == KEY_DOWN && curses::kUp == KEY_UP && curses::kLeft == KEY_LEFT &&
              curses::kRight == KEY_RIGHT && curses::kHome == KEY_HOME &&
              curses::kBackspace == KEY_BACKSPACE && curses::kF0 == KEY_F0 &&
              curses::kDc == KEY_DC && curses::kIc == KEY_IC && curses::kSf == KEY_SF &&
              curses::kSr == KEY_SR && curses::kNpage == KEY_NPAGE && curses::kPpage == KEY_PPAGE &&
              curses::kEnter == KEY_ENTER && curses::kA1 == KEY_A1 && curses::kA3 == KEY_A3 &&
              curses::kB2 == KEY_B2 && curses::kC1 == KEY_C1 && curses::kC3 == KEY_C3 &&
              curses::kBtab == KEY_BTAB && curses::kEnd == KEY_END && curses::kSdc == KEY_SDC &&
              curses::kSend == KEY_SEND && curses::kShome == KEY_SHOME && curses::kSic == KEY_SIC &&
              curses::kSleft == KEY_SLEFT && curses::kSnext == KEY_SNEXT &&
              curses::kSprevious == KEY_SPREVIOUS && curses::kSright == KEY_SRIGHT &&
              curses::kResize == KEY_RESIZE);
static_assert(kCursesBlack == COLOR_BLACK && kCursesRed == COLOR_RED &&
              kCursesGreen == COLOR_GREEN && kCursesYellow == COLOR_YELLOW &&
              kCursesBlue == COLOR_BLUE && kCursesMagenta == COLOR_MAGENTA &&
              kCursesCyan == COLOR_CYAN && kCursesWhite == COLOR_WHITE);
static_assert(kKeyCtrlUp > KEY_MAX);

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};

// Sequences that terminals send for keys a terminal description may lack; each is given to curses
// only where it is not known already.
struct ExtraKey {
    const char* sequence;
    int code;
};

constexpr ExtraKey kExtraKeys[] = {
    {"\033[1;2A", KEY_SR},       {"\033[1;2B", KEY_SF},        {"\033[1;2D", KEY_SLEFT},
    {"\033[1;2C", KEY_SRIGHT},   {"\033[1;5A", kKeyCtrlUp},    {"\033[1;5B", kKeyCtrlDown},
    {"\033[1;5D", kKeyCtrlLeft}, {"\033[1;5C", kKeyCtrlRight}, {"\033Ox", kKeyPad8},
    {"\033Or", kKeyPad2},        {"\033[A", KEY_UP},           {"\033[B", KEY_DOWN},
    {"\033[D", KEY_LEFT},        {"\033[C", KEY_RIGHT},        {"\033OA", KEY_UP},
    {"\033OB", KEY_DOWN},        {"\033OD", KEY_LEFT},         {"\033OC", KEY_RIGHT},
    {"\033[1~", KEY_HOME},       {"\033[4~", KEY_END},         {"\033[H", KEY_HOME},
    {"\033[F", KEY_END},         {"\033OH", KEY_HOME},         {"\033OF", KEY_END},
    {"\033[2~", KEY_IC},         {"\033[3~", KEY_DC},          {"\033[5~", KEY_PPAGE},
    {"\033[6~", KEY_NPAGE},      {"\033OP", KEY_F(1)},         {"\033OQ", KEY_F(2)},
    {"\033OR", KEY_F(3)},        {"\033OS", KEY_F(4)},         {"\033[15~", KEY_F(5)},
    {"\033[17~", KEY_F(6)},      {"\033[18~", KEY_F(7)},       {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)},      {"\033[21~", KEY_F(10)},      {"\033[23~", KEY_F(11)},
    {"\033[24~", KEY_F(12)},     {"\033[Z", KEY_BTAB},         {"\033OM", KEY_ENTER},
};

// Extended key names whose codes curses hands out per terminal description.
struct NamedKey {
    const char* name;
    int code;
};

constexpr NamedKey kNamedKeys[] = {
    {"kUP5", kKeyCtrlUp}, {"kDN5", kKeyCtrlDown}, {"kLFT5", kKeyCtrlLeft}, {"kRIT5", kKeyCtrlRight},
    {"ka2", kKeyPad8},    {"kc2", kKeyPad2},      {"kUP", KEY_SR},         {"kDN", KEY_SF},
};

// The one Terminal that owns the process's terminal, for the signal and exit handlers.
std::atomic<Terminal::State*> owner{nullptr};
volatile std::sig_atomic_t quitSignal = 0;

void onFatalSignal(int signalNumber);
void onQuitSignal(int signalNumber);
void restoreAtExit();
bool terminalTypeKnown(const char* type, int fd);

} // namespace

struct Terminal::State {
    std::string hostLine;
    bool ownsProcess = false;
    SCREEN* screen = nullptr;
    std::FILE* input = nullptr;
    bool ownsInput = false; // /dev/tty, opened because standard input carries the audio
    ColourMode mode = ColourMode::None;
    int previousCursor = ERR;
    bool restored = false;

    std::string previousCtype;
    int savedStderr = -1;
    std::array<struct sigaction, std::size(kQuitSignals)> oldQuit{};
    std::array<struct sigaction, std::size(kFatalSignals)> oldFatal{};

    std::vector<std::pair<int, int>> codeTranslation; // code curses gives → our code

    FrameTracker tracker;
    std::array<uint8_t, kVideoBytes> video{};
    bool haveFrame = false;
    bool showingMessage = false;
    bool relayout = true;

    void start(const Device* device);
    void setUpColours();
    void setUpKeys();
    void render();
    void drawMessage();
    void drawHostLine();
    void handOver();
};

namespace {

void restoreStderr(Terminal::State& state)
{
    if (state.savedStderr >= 0) {
        dup2(state.savedStderr, STDERR_FILENO);
        close(state.savedStderr);
        state.savedStderr = -1;
    }
}

void onFatalSignal(int signalNumber)
{
    Terminal::State* state = owner.exchange(nullptr);
    if (state != nullptr) {
        // Not async-signal-safe in general, but the process is going down and a terminal left
        // in raw mode with no cursor is worse.
        endwin();
        restoreStderr(*state);
        for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
            if (kFatalSignals[i] == signalNumber)
                sigaction(signalNumber, &state->oldFatal[i], nullptr);
        }
    } else {
        signal(signalNumber, SIG_DFL);
    }
    // Blocked until the handler returns, then delivered to the handler that was there before.
    raise(signalNumber);
}

// The first quit signal asks the run to end through the program's shutdown; a second one,
// while that is under way, ends the process at once with the terminal given back.
void onQuitSignal(int signalNumber)
{
    if (quitSignal == 0) {
        quitSignal = signalNumber;
        return;
    }
    Terminal::State* state = owner.exchange(nullptr);
    if (state != nullptr) {
        endwin();
        restoreStderr(*state);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void restoreAtExit()
{
    Terminal::State* state = owner.load();
    if (state != nullptr)
        state->handOver();
}

} // namespace

void Terminal::State::start(const Device* device)
{
    // curses needs a UTF-8 character type for the code page 437 pictures; without LANG the C
    // locale would show every one of them as a blank.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    previousCtype = ctype != nullptr ? ctype : "C";
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");

    std::FILE* output = device != nullptr ? device->output : stdout;
    input = device != nullptr ? device->input : stdin;
    // With the audio on standard input (--input -), keys come from the controlling terminal.
    if (device == nullptr && isatty(STDIN_FILENO) != 1) {
        input = std::fopen("/dev/tty", "r");
        ownsInput = input != nullptr;
        if (input == nullptr)
            throw std::runtime_error("cannot open /dev/tty for the keys");
    }
    const char* type = nullptr;
    if (device != nullptr && !device->termType.empty())
        type = device->termType.c_str();

    if (ownsProcess) {
        for (size_t i = 0; i < std::size(kQuitSignals); ++i)
            sigaction(kQuitSignals[i], nullptr, &oldQuit[i]);
    }

    set_escdelay(25);
    if (terminalTypeKnown(type, fileno(output)))
        screen = newterm(type, output, input);
    if (screen == nullptr) {
        std::setlocale(LC_CTYPE, previousCtype.c_str());
        const char* term = type != nullptr ? type : std::getenv("TERM");
        throw std::runtime_error(std::string("cannot start the terminal (TERM=") +
                                 (term != nullptr ? term : "") + ")");
    }
    set_term(screen);
    if (device != nullptr && device->rows > 0 && device->columns > 0)
        resize_term(device->rows, device->columns);

    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    previousCursor = curs_set(0);
    setUpColours();
    setUpKeys();

    if (ownsProcess) {
        quitSignal = 0;
        owner.store(this);
        struct sigaction quit {};
        quit.sa_handler = onQuitSignal;
        sigemptyset(&quit.sa_mask);
        for (int signalNumber : kQuitSignals)
            sigaction(signalNumber, &quit, nullptr);
        struct sigaction fatal {};
        fatal.sa_handler = onFatalSignal;
        sigemptyset(&fatal.sa_mask);
        for (size_t i = 0; i < std::size(kFatalSignals); ++i)
            sigaction(kFatalSignals[i], &fatal, &oldFatal[i]);
        static bool exitHandlerInstalled = false;
        if (!exitHandlerInstalled) {
            std::atexit(restoreAtExit);
            exitHandlerInstalled = true;
        }
        // Nothing may print over the screen; standard error comes back with the terminal.
        std::fflush(stderr);
        savedStderr = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
}

void Terminal::State::setUpColours()
{
    mode = ColourMode::None;
    if (!has_colors() || start_color() == ERR)
        return;
    if (COLORS >= 16 && COLOR_PAIRS > pairCount(ColourMode::Sixteen))
        mode = ColourMode::Sixteen;
    else if (COLORS >= 8 && COLOR_PAIRS > pairCount(ColourMode::Eight))
        mode = ColourMode::Eight;
    for (int pair = 1; pair <= pairCount(mode); ++pair) {
        const PairColours colours = pairColours(static_cast<short>(pair), mode);
        init_pair(static_cast<short>(pair), colours.foreground, colours.background);
    }
}

void Terminal::State::setUpKeys()
{
    for (const ExtraKey& key : kExtraKeys) {
        const int known = key_defined(key.sequence);
        if (known == 0)
            define_key(key.sequence, key.code);
        else if (known > 0 && known != key.code && known > KEY_MAX)
            codeTranslation.emplace_back(known, key.code);
    }
    for (const NamedKey& key : kNamedKeys) {
        const char* sequence = tigetstr(key.name);
        if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1))
            continue;
        const int known = key_defined(sequence);
        if (known > 0 && known != key.code)
            codeTranslation.emplace_back(known, key.code);
    }
}

void Terminal::State::drawMessage()
{
    char text[96];
    std::snprintf(text, sizeof text,
                  "morsecard needs a terminal of at least 80x25 (this one is %dx%d)", COLS, LINES);
    // Broken at spaces into lines as wide as the terminal, the block centred.
    std::vector<std::string> lines;
    std::string line;
    const char* word = text;
    while (*word != '\0') {
        const char* end = std::strchr(word, ' ');
        const size_t length = end != nullptr ? static_cast<size_t>(end - word) : std::strlen(word);
        const std::string next(word, length);
        if (!line.empty() && static_cast<int>(line.size() + 1 + next.size()) > COLS) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + next;
        word += length;
        while (*word == ' ')
            ++word;
    }
    lines.push_back(line);

    werase(stdscr);
    const int top =
        LINES > static_cast<int>(lines.size()) ? (LINES - static_cast<int>(lines.size())) / 2 : 0;
    for (size_t i = 0; i < lines.size() && top + static_cast<int>(i) < LINES; ++i) {
        const int width = static_cast<int>(lines[i].size());
        const int left = COLS > width ? (COLS - width) / 2 : 0;
        mvwaddnstr(stdscr, top + static_cast<int>(i), left, lines[i].c_str(), COLS - left);
    }
}

void Terminal::State::drawHostLine()
{
    // One row below the screen for each line of the host's text, as far as there is room.
    size_t begin = 0;
    for (int row = kScreenRows; row < LINES && begin <= hostLine.size(); ++row) {
        size_t end = hostLine.find('\n', begin);
        if (end == std::string::npos)
            end = hostLine.size();
        const std::string line = hostLine.substr(begin, end - begin);
        begin = end + 1;
        std::wstring wide(line.size() + 1, L'\0');
        const size_t n = std::mbstowcs(wide.data(), line.c_str(), wide.size());
        wide.resize(n == static_cast<size_t>(-1) ? 0 : n);
        wmove(stdscr, row, 0);
        wattrset(stdscr, A_NORMAL);
        waddnwstr(stdscr, wide.c_str(), std::min(static_cast<int>(wide.size()), COLS));
        wclrtoeol(stdscr);
    }
}

void Terminal::State::render()
{
    if (LINES < kScreenRows || COLS < kScreenColumns) {
        if (!showingMessage || relayout)
            drawMessage();
        showingMessage = true;
        relayout = false;
        tracker.invalidate();
        wnoutrefresh(stdscr);
        doupdate();
        return;
    }
    if (showingMessage || relayout) {
        werase(stdscr);
        tracker.invalidate();
        drawHostLine();
        showingMessage = false;
        relayout = false;
    }
    if (haveFrame) {
        for (const CellUpdate& update : tracker.update(video.data())) {
            const CellStyle style = cellStyle(update.cell.foreground, update.cell.background, mode);
            const wchar_t text[2] = {static_cast<wchar_t>(update.cell.glyph), L'\0'};
            cchar_t cell;
            setcchar(&cell, text, style.bold ? A_BOLD : A_NORMAL, style.pair, nullptr);
            // The bottom-right cell reports an error for the cursor it cannot advance; the cell
            // itself is written.
            mvwadd_wch(stdscr, update.row, update.column, &cell);
        }
    }
    wnoutrefresh(stdscr);
    doupdate();
}

void Terminal::State::handOver()
{
    if (restored)
        return;
    restored = true;
    if (ownsProcess) {
        Terminal::State* self = this;
        owner.compare_exchange_strong(self, nullptr);
    }
    if (screen != nullptr) {
        set_term(screen);
        if (previousCursor != ERR)
            curs_set(previousCursor);
        endwin();
        delscreen(screen);
        screen = nullptr;
    }
    if (ownsInput) {
        std::fclose(input);
        input = nullptr;
        ownsInput = false;
    }
    if (ownsProcess) {
        restoreStderr(*this);
        for (size_t i = 0; i < std::size(kQuitSignals); ++i)
            sigaction(kQuitSignals[i], &oldQuit[i], nullptr);
        for (size_t i = 0; i < std::size(kFatalSignals); ++i)
            sigaction(kFatalSignals[i], &oldFatal[i], nullptr);
    }
    std::setlocale(LC_CTYPE, previousCtype.c_str());
}

bool Terminal::isTerminal()
{
    if (isatty(STDOUT_FILENO) != 1)
        return false;
    if (isatty(STDIN_FILENO) == 1)
        return true;
    const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (tty < 0)
        return false;
    ::close(tty);
    return true;
}

Terminal::Terminal(std::string hostLine) : state_(std::make_unique<State>())
{
    state_->hostLine = std::move(hostLine);
    state_->ownsProcess = true;
    state_->start(nullptr);
}

Terminal::Terminal(std::string hostLine, const Device& device) : state_(std::make_unique<State>())
{
    state_->hostLine = std::move(hostLine);
    state_->start(&device);
}

Terminal::~Terminal()
{
    restore();
}

void Terminal::draw(const uint8_t* video4000)
{
    if (state_->restored)
        return;
    std::memcpy(state_->video.data(), video4000, kVideoBytes);
    state_->haveFrame = true;
    set_term(state_->screen);
    state_->render();
}

void Terminal::setHostLine(const std::string& hostLine)
{
    if (hostLine == state_->hostLine)
        return;
    state_->hostLine = hostLine;
    if (state_->restored || state_->showingMessage)
        return;
    set_term(state_->screen);
    state_->drawHostLine();
}

std::vector<uint16_t> Terminal::readKeys()
{
    if (state_->restored)
        return {};
    set_term(state_->screen);
    std::vector<TerminalInput> inputs;
    bool resized = false;
    wint_t c = 0;
    for (;;) {
        const int kind = wget_wch(stdscr, &c);
        if (kind == ERR)
            break;
        if (kind != KEY_CODE_YES) {
            inputs.push_back(TerminalInput{false, static_cast<uint32_t>(c)});
            continue;
        }
        int code = static_cast<int>(c);
        if (code == KEY_RESIZE) {
            resized = true;
            continue;
        }
        for (const auto& [from, to] : state_->codeTranslation) {
            if (code == from) {
                code = to;
                break;
            }
        }
        inputs.push_back(TerminalInput{true, static_cast<uint32_t>(code)});
    }
    if (resized) {
        state_->relayout = true;
        state_->render();
    }
    return decodeKeys(inputs);
}

int Terminal::inputFd() const
{
    return fileno(state_->input);
}

bool Terminal::quitRequested() const
{
    return state_->ownsProcess && quitSignal != 0;
}

int Terminal::quitSignalNumber() const
{
    return state_->ownsProcess ? static_cast<int>(quitSignal) : 0;
}

void Terminal::restore()
{
    state_->handOver();
}

ColourMode Terminal::colourMode() const
{
    return state_->mode;
}

bool Terminal::fits() const
{
    if (state_->restored)
        return false;
    set_term(state_->screen);
    return LINES >= kScreenRows && COLS >= kScreenColumns;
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
