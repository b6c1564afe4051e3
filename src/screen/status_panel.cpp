#include "screen/status_panel.h"

#include "app/settings.h"
#include "hw/hw.h"
#include "morse/interval_timing.h"
#include "screen/text_screen.h"

namespace {

// Console glyphs of code page 437.
constexpr int kUpArrow = 24;
constexpr int kDownArrow = 25;
constexpr int kRightArrow = 26;
constexpr int kLeftArrow = 27;

// The panel's lines start at console column 38, rows 17..23 (cells (16..22, 37)).
constexpr int kPanelConsoleColumn = 38;
constexpr int kPanelConsoleRow = 17;

constexpr uint8_t kNoiseMarker = 60;  // '<'
constexpr uint8_t kSignalMarker = 62; // '>'
constexpr uint8_t kBlank = 32;
constexpr int kNoiseMarkerColumn = 37;
constexpr int kSignalMarkerColumn = 38;
constexpr int kBarFirstColumn = 41;
constexpr int kBarLastColumn = 71;
constexpr uint8_t kTunedOutAttribute = 8;   // dark grey on black
constexpr uint8_t kSignalBackground = 0x68; // brown background, bright foreground

int star(uint8_t flag)
{
    return flag ? '*' : ' ';
}

void gotoLine(int line)
{
    hw::consoleGotoXY(kPanelConsoleColumn, kPanelConsoleRow + line);
}

} // namespace

// Seven lines over whatever the previous call printed: the padded fields overwrite shorter
// values, so nothing is cleared first. 16-bit values go out as unsigned int, the 8-bit counts
// without sign and the offset with its sign.
void drawStatus()
{
    gotoLine(0);
    hw::consolePrint("(QW) Freq: %-5u %c    DMA Over-Runs: %-3d",
                     static_cast<unsigned int>(settings.requestedRate), star(settings.autoFreqAdj),
                     static_cast<int>(runState.dmaOverRuns));
    gotoLine(1);
    hw::consolePrint("(AS) Skip: %-3d        (ER) Smooth  : %-3d  ",
                     static_cast<int>(settings.skip), static_cast<int>(settings.smooth));
    gotoLine(2);
    hw::consolePrint(
        "(IO) Mark: %-4u/%-4u  (DF) SmoMorse: %-3d", static_cast<unsigned int>(markWindow.average),
        static_cast<unsigned int>(settings.markThreshold), static_cast<int>(settings.smoMorse));
    gotoLine(3);
    hw::consolePrint("(KL) Spc : %-4u/%-4u  (%c%c) Offset  : %3d  ",
                     static_cast<unsigned int>(spaceWindow.average),
                     static_cast<unsigned int>(settings.spaceThreshold), kLeftArrow, kRightArrow,
                     static_cast<int>(settings.offset));
    gotoLine(4);
    hw::consolePrint("(ZX) Nois: %-4u       (?)Autotrak %c",
                     static_cast<unsigned int>(settings.nois), star(settings.autoTrack));
    gotoLine(5);
    hw::consolePrint("(*) Auto-Freq Adj.    (T) Tuneout %c", star(settings.tuneOut));
    gotoLine(6);
    hw::consolePrint("%c and %c focus.  ESC exits.  SHIFT+%c & %c", kUpArrow, kDownArrow, kUpArrow,
                     kDownArrow);
}

// '<' beside the three noise rows and '>' beside the five signal rows, and the colours of those
// rows' bar-area cells; off writes blanks and the plain column colours. Only character bytes
// are written for the markers and only attribute bytes in the bar area. The signal rows come
// last, so a row in both windows takes the signal colours.
void drawFocusMarkers(uint8_t on)
{
    const uint8_t noiseGlyph = on ? kNoiseMarker : kBlank;
    const uint8_t signalGlyph = on ? kSignalMarker : kBlank;
    const int noiseFirst = settings.noiseBin - 1;
    const int noiseLast = settings.noiseBin + 1;
    const int signalFirst = settings.signalBin - 2;
    const int signalLast = settings.signalBin + 2;

    for (int row = noiseFirst; row <= noiseLast; ++row)
        setGlyph(row, kNoiseMarkerColumn, noiseGlyph);
    for (int c = kBarFirstColumn; c <= kBarLastColumn; ++c) {
        const uint8_t attribute =
            (settings.tuneOut && on) ? kTunedOutAttribute : barColumnColour(c);
        for (int row = noiseFirst; row <= noiseLast; ++row)
            setAttribute(row, c, attribute);
    }
    for (int row = signalFirst; row <= signalLast; ++row)
        setGlyph(row, kSignalMarkerColumn, signalGlyph);
    for (int c = kBarFirstColumn; c <= kBarLastColumn; ++c) {
        const uint8_t plain = barColumnColour(c);
        const uint8_t attribute = on ? static_cast<uint8_t>(plain | kSignalBackground) : plain;
        for (int row = signalFirst; row <= signalLast; ++row)
            setAttribute(row, c, attribute);
    }
}
