#include "app/keyboard.h"

#include "app/settings.h"
#include "hw/hw.h"
#include "morse/speaker.h"
#include "screen/status_panel.h"
#include "spectrum/bars.h"

namespace {

// Keys matched on the whole BIOS code: scan code high, character low.
constexpr uint16_t kEscape = 0x011B;
constexpr uint16_t kUp = 0x4800;
constexpr uint16_t kDown = 0x5000;
constexpr uint16_t kKeypadShiftUp = 0x4838;   // scan code of Up, character "8"
constexpr uint16_t kKeypadShiftDown = 0x5032; // scan code of Down, character "2"
constexpr uint16_t kLeft = 0x4B00;
constexpr uint16_t kRight = 0x4D00;

// Threshold keys step by 1 with the lower-case letter and by 100 with the upper-case one.
void lowerBy(uint16_t& value, uint16_t step, uint16_t above)
{
    if (value > above) {
        value = static_cast<uint16_t>(value - step);
        drawStatus();
    }
}

void raiseBy(uint16_t& value, uint16_t step, uint16_t below)
{
    if (value < below) {
        value = static_cast<uint16_t>(value + step);
        drawStatus();
    }
}

void toggle(uint8_t& flag)
{
    flag = flag == 0 ? 1 : 0;
}

bool handleWholeCode(uint16_t key, uint8_t& quitFlag)
{
    switch (key) {
    case kEscape:
        quitFlag = 1;
        return true;
    case kUp:
        if (settings.signalBin > 2)
            --settings.signalBin;
        return true;
    case kDown:
        if (settings.signalBin < 12)
            ++settings.signalBin;
        return true;
    case kKeypadShiftUp:
        if (settings.noiseBin > 1)
            --settings.noiseBin;
        return true;
    case kKeypadShiftDown:
        if (settings.noiseBin < 13)
            ++settings.noiseBin;
        return true;
    case kLeft:
        if (settings.offset > 0)
            --settings.offset;
        return true;
    case kRight:
        if (settings.offset < 32)
            ++settings.offset;
        return true;
    default:
        return false;
    }
}

void handleCharacter(uint8_t c)
{
    switch (c) {
    case ' ':
        toggle(settings.beepOn);
        if (settings.beepOn == 0)
            silenceSpeaker();
        drawStatus();
        break;
    case '*':
        toggle(settings.autoFreqAdj);
        drawStatus();
        break;
    case '?':
        toggle(settings.autoTrack);
        drawStatus();
        break;
    case 'T':
    case 't':
        toggle(settings.tuneOut);
        drawStatus();
        break;
    case 'A':
    case 'a':
        if (settings.skip > 1) {
            --settings.skip;
            drawStatus();
        }
        break;
    case 'S':
    case 's':
        if (settings.skip < 128) {
            ++settings.skip;
            drawStatus();
        }
        break;
    case 'E':
    case 'e':
        if (settings.smooth > 1) {
            --settings.smooth;
            drawStatus();
            clearSpectrum();
        }
        break;
    case 'R':
    case 'r':
        if (settings.smooth < 255) {
            ++settings.smooth;
            drawStatus();
            clearSpectrum();
        }
        break;
    case 'D':
    case 'd':
    case '8':
        if (settings.smoMorse > 11) {
            --settings.smoMorse;
            drawStatus();
        }
        break;
    case 'F':
    case 'f':
        if (settings.smoMorse < 255) {
            ++settings.smoMorse;
            drawStatus();
        }
        break;
    case 'i':
        lowerBy(settings.markThreshold, 1, 1);
        break;
    case 'o':
        raiseBy(settings.markThreshold, 1, 9999);
        break;
    case 'I':
        lowerBy(settings.markThreshold, 100, 100);
        break;
    case 'O':
        raiseBy(settings.markThreshold, 100, 9899);
        break;
    case 'k':
        lowerBy(settings.spaceThreshold, 1, 1);
        break;
    case 'l':
        raiseBy(settings.spaceThreshold, 1, 9999);
        break;
    case 'K':
        lowerBy(settings.spaceThreshold, 100, 100);
        break;
    case 'L':
        raiseBy(settings.spaceThreshold, 100, 9899);
        break;
    case 'z':
        lowerBy(settings.nois, 1, 1);
        break;
    case 'x':
        raiseBy(settings.nois, 1, 9999);
        break;
    case 'Z':
        lowerBy(settings.nois, 100, 100);
        break;
    case 'X':
        raiseBy(settings.nois, 100, 9899);
        break;
    // The rate reaches the card at the top of the next pass; the panel shows it at its next
    // refresh.
    case 'Q':
    case 'q':
        if (settings.requestedRate > settings.minRate)
            settings.requestedRate = static_cast<uint16_t>(settings.requestedRate - 1500);
        break;
    case 'W':
    case 'w':
        if (settings.requestedRate < settings.maxRate)
            settings.requestedRate = static_cast<uint16_t>(settings.requestedRate + 1500);
        break;
    default:
        break;
    }
}

} // namespace

// One key: the focus markers are erased first and drawn last, with the bins as the key leaves
// them, whatever the key did.
void handleKey(uint8_t& quitFlag)
{
    drawFocusMarkers(0);
    const uint16_t key = hw::biosReadKey();
    if (!handleWholeCode(key, quitFlag)) {
        const auto c = static_cast<uint8_t>(key & 0xFF);
        if (c >= 0x20 && c <= 0x7A)
            handleCharacter(c);
    }
    drawFocusMarkers(1);
}
