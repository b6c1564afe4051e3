/*
 * Turns emulated text-mode video memory into a file. The path's ending picks the form: plain UTF-8
 * text, text with ANSI colours, or the raw video bytes. Each cell is two bytes, the character and
 * then its attribute.
 */
#include "host/screen_dump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/terminal/screen_render.h"
#include "station/cp437.h"

namespace host {

namespace {

// SGR colour numbers of the PC colours 0..7 (black, blue, green, cyan, red, magenta, brown, grey):
// ANSI orders red = 1, green = 2, yellow = 3, blue = 4, as curses does.
int ansiColour(uint8_t pcColour)
{
    return cursesColour(pcColour);
}

bool endsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The length test comes first because size() - n would wrap around for a text shorter than the
    // suffix.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

std::string screenText(const uint8_t* video)
{
    std::string out;
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column)
            station::appendUtf8(out, video[2 * (row * kScreenColumns + column)]);
        out += '\n';
    }
    return out;
}

std::string screenAnsi(const uint8_t* video)
{
    std::string out;
    for (int row = 0; row < kScreenRows; ++row) {
        // No colour equals -1, so the first cell of each row sets its colours again after the
        // reset that ended the row before.
        int shownForeground = -1;
        int shownBackground = -1;
        for (int column = 0; column < kScreenColumns; ++column) {
            const int at = 2 * (row * kScreenColumns + column);
            const uint8_t attribute = video[at + 1];
            const int foreground = attribute & 0x0F;
            // The mask leaves out the attribute's top bit, so backgrounds stay within 0..7.
            const int background = (attribute >> 4) & 0x07;
            if (foreground != shownForeground || background != shownBackground) {
                const int fgCode =
                    (foreground < 8 ? 30 : 90) + ansiColour(static_cast<uint8_t>(foreground));
                const int bgCode = 40 + ansiColour(static_cast<uint8_t>(background));
                // Attribute 0x17 is grey (7) on blue (1): 30 + 7 and 40 + 4 give the codes 37;44.
                out += "\x1b[" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
                shownForeground = foreground;
                shownBackground = background;
            }
            station::appendUtf8(out, video[at]);
        }
        out += "\x1b[0m\n";
    }
    return out;
}

bool writeScreenDump(const std::string& path, const uint8_t* video, std::string& error)
{
    std::string bytes;
    if (endsWith(path, ".txt"))
        bytes = screenText(video);
    else if (endsWith(path, ".ans"))
        bytes = screenAnsi(video);
    else
        bytes.assign(reinterpret_cast<const char*>(video), kVideoBytes);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write the screen dump " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Kept before fclose, which can change errno and hide why the write failed.
    const int writeErrno = errno;
    // fclose stands first so that the file is closed even after a failed write; it also reports
    // errors that show only when buffered bytes are flushed.
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write the screen dump " + path + ": " +
                std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

} // namespace host
