#pragma once
// A small tmux harness for tests of full-screen programs: a detached tmux server of its own per
// session (a unique -L socket), keys sent with send-keys, and the pane read back with
// capture-pane -e into cells of glyph and colours.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tmuxtest {

struct CommandResult {
    int status = -1;    // exit status, or -1 when it did not exit normally
    std::string output; // standard output and standard error
};

// Runs argv (no shell) and waits for it.
CommandResult run(const std::vector<std::string>& argv);

// A cell as tmux shows it. Colours are terminal colour numbers (0..7, 8..15 for the bright ones
// from SGR 90-97 and 100-107, or a 256-colour index); -1 is the terminal's default.
struct ScreenCell {
    std::string glyph = " "; // one character, UTF-8
    int foreground = -1;
    int background = -1;
    bool bold = false;
};

using Grid = std::vector<std::vector<ScreenCell>>;

// The terminal colour number (0..15) a cell's colours show as: bold makes a dark foreground
// bright, and the default colours are grey on black.
int displayedForeground(const ScreenCell& cell);
int displayedBackground(const ScreenCell& cell);

// The terminal colour number of PC colour 0..15 (the PC's order is blue, green, red; the
// terminal's red, green, blue).
int terminalColour(int pcColour);

// The glyphs of a row's cells first..last, joined; "" for a row the grid does not have.
std::string rowText(const Grid& grid, int row, int first, int last);

// Parses capture-pane -p -e output into rows of width cells. The SGR state carries from line to
// line, as tmux only sends changes; cells a line leaves out (tmux trims trailing blanks) are
// blanks in the default colours.
Grid parseCapture(const std::string& capture, int width);

// The directory of the program under test's build (where the tools are built too).
std::string buildDirectory();

// A shell-quoted word.
std::string quote(const std::string& word);

class Session {
public:
    // Starts shellCommand (run by sh -c) in a new detached session of width x height cells.
    Session(const std::string& shellCommand, int width, int height);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // send-keys with tmux key names ("Up", "S-Up", "Escape", "M-a", "C-c", "F1", "a").
    void sendKeys(const std::vector<std::string>& keys);
    void resize(int width, int height);

    std::string capturePlain();
    Grid capture();
    int width() const { return width_; }

    // A tmux format for the pane, such as "#{alternate_on} #{cursor_flag}".
    std::string display(const std::string& format);

    // Waits until the plain capture satisfies ready; false on timeout.
    bool waitFor(const std::function<bool(const std::string&)>& ready,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    bool waitForText(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Waits until the capture with colours satisfies ready; false on timeout.
    bool waitForGrid(const std::function<bool(const Grid&)>& ready,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
    CommandResult tmux(std::vector<std::string> arguments);

    std::string socket_;
    int width_;
};

} // namespace tmuxtest
