// The operator's keys: each key's test before its step, the redraws it causes, and the focus
// markers erased and drawn around every key.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/keyboard.h"
#include "app/main_loop.h"
#include "app/settings.h"
#include "hw/hw.h"
#include "screen/text_screen.h"
#include "support/machine_fixture.h"

namespace {

// Feeds key codes through handleKey on a simulated machine and checks the settings, the speaker
// port and the text screen afterwards. Marker glyphs are put on the screen before a key; one that
// is gone afterwards shows that its area was redrawn. A table covers the bounds and steps, and the
// other tests cover the focus rows, two waiting keys and the speaker. Settings and run state are
// globals, so the order is fixed: load them, set a case's own values, then press the key.
constexpr uint8_t kPanelProbe = 0x01; // a glyph the status panel never prints at (16, 37)
constexpr uint8_t kBarProbe = 0xDB;   // a glyph clearSpectrum replaces by 250

class KeyboardTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        loadProgramState();
        // Assigned after the load, so that the bounds of Q and W are known numbers whatever the
        // load left in them.
        settings.maxRate = 45454;
        settings.minRate = 5000;
        settings.requestedRate = 45454;
    }

    // Types one key and handles it; reports whether the status panel and the bar area were
    // redrawn by it.
    struct Outcome {
        bool statusDrawn;
        bool spectrumCleared;
    };
    // Both probes are written anew for each key, so a redraw by an earlier key cannot be counted
    // again. The code carries the scan code in its high byte and the character in its low one, and
    // one handleKey call takes one code from the buffer. A probe still in its cell after the call
    // means no redraw.
    Outcome press(uint16_t code)
    {
        setGlyph(16, 37, kPanelProbe);
        setGlyph(7, 45, kBarProbe);
        machine->keyboard.insert(code);
        handleKey(runState.quitRequested);
        return {glyphAt(16, 37) != kPanelProbe, glyphAt(7, 45) != kBarProbe};
    }
};

struct KeyCase {
    const char* name;
    uint16_t code;
    std::function<void()> before;
    // A function and not a value, because the settings have to be read after the key, while the
    // table is built before any key is pressed.
    std::function<bool()> expected; // the settings after the key are as the case says
    bool statusDrawn;
    bool spectrumCleared;
};

TEST_F(KeyboardTest, EachKeyStepsWithinItsBoundsAndRedrawsAsItsRowSays)
{
    const KeyCase cases[] = {
        {"ESC quits", 0x011B, [] {}, [] { return runState.quitRequested == 1; }, false, false},
        {"a character 0x1B is not ESC", 0x1A1B, [] {}, [] { return runState.quitRequested == 0; },
         false, false},
        {"Up at 2 stays", 0x4800, [] { settings.signalBin = 2; },
         [] { return settings.signalBin == 2; }, false, false},
        {"Up at 3 lowers", 0x4800, [] { settings.signalBin = 3; },
         [] { return settings.signalBin == 2; }, false, false},
        {"Down at 12 stays", 0x5000, [] { settings.signalBin = 12; },
         [] { return settings.signalBin == 12; }, false, false},
        {"Shift+Up at 1 stays", 0x4838, [] { settings.noiseBin = 1; },
         [] { return settings.noiseBin == 1 && settings.smoMorse == 255; }, false, false},
        {"keypad 8 moves the noise focus, not smoMorse", 0x4838, [] { settings.noiseBin = 5; },
         [] { return settings.noiseBin == 4 && settings.smoMorse == 255; }, false, false},
        {"main-keyboard 8 lowers smoMorse", 0x0938, [] {},
         [] { return settings.smoMorse == 254 && settings.noiseBin == 2; }, true, false},
        {"main-keyboard 2 does nothing", 0x0332, [] {}, [] { return settings.noiseBin == 2; },
         false, false},
        {"Shift+Down at 13 stays", 0x5032, [] { settings.noiseBin = 13; },
         [] { return settings.noiseBin == 13; }, false, false},
        {"Left at 0 stays", 0x4B00, [] { settings.offset = 0; },
         [] { return settings.offset == 0; }, false, false},
        {"Right at 32 stays", 0x4D00, [] { settings.offset = 32; },
         [] { return settings.offset == 32; }, false, false},
        {"Right at 31 raises without a redraw", 0x4D00, [] { settings.offset = 31; },
         [] { return settings.offset == 32; }, false, false},
        {"space toggles the tone flag", 0x3920, [] {}, [] { return settings.beepOn == 1; }, true,
         false},
        {"* toggles autoFreqAdj", 0x092A, [] {}, [] { return settings.autoFreqAdj == 0; }, true,
         false},
        {"? toggles autoTrack", 0x353F, [] {}, [] { return settings.autoTrack == 0; }, true, false},
        {"t toggles tuneOut", 0x1474, [] {}, [] { return settings.tuneOut == 0; }, true, false},
        {"S at 128 stays", 0x1F53, [] { settings.skip = 128; }, [] { return settings.skip == 128; },
         false, false},
        {"s at 127 raises", 0x1F73, [] { settings.skip = 127; },
         [] { return settings.skip == 128; }, true, false},
        {"A at 1 stays", 0x1E41, [] { settings.skip = 1; }, [] { return settings.skip == 1; },
         false, false},
        {"E at 1 neither changes nor clears", 0x1245, [] { settings.smooth = 1; },
         [] { return settings.smooth == 1; }, false, false},
        {"R at 254 raises and clears", 0x1352, [] { settings.smooth = 254; },
         [] { return settings.smooth == 255; }, true, true},
        {"r at 255 stays", 0x1372, [] { settings.smooth = 255; },
         [] { return settings.smooth == 255; }, false, false},
        {"e at 2 lowers and clears", 0x1265, [] { settings.smooth = 2; },
         [] { return settings.smooth == 1; }, true, true},
        {"d at 11 stays", 0x2064, [] { settings.smoMorse = 11; },
         [] { return settings.smoMorse == 11; }, false, false},
        {"F at 255 stays", 0x2146, [] {}, [] { return settings.smoMorse == 255; }, false, false},
        {"O at 9899 stays", 0x184F, [] { settings.markThreshold = 9899; },
         [] { return settings.markThreshold == 9899; }, false, false},
        {"O at 9898 passes 9899", 0x184F, [] { settings.markThreshold = 9898; },
         [] { return settings.markThreshold == 9998; }, true, false},
        {"o at 9998 reaches 9999", 0x186F, [] { settings.markThreshold = 9998; },
         [] { return settings.markThreshold == 9999; }, true, false},
        {"o at 9999 stays", 0x186F, [] { settings.markThreshold = 9999; },
         [] { return settings.markThreshold == 9999; }, false, false},
        {"I at 100 stays", 0x1749, [] { settings.markThreshold = 100; },
         [] { return settings.markThreshold == 100; }, false, false},
        {"I at 101 gives 1", 0x1749, [] { settings.markThreshold = 101; },
         [] { return settings.markThreshold == 1; }, true, false},
        {"i at 1 stays", 0x1769, [] { settings.markThreshold = 1; },
         [] { return settings.markThreshold == 1; }, false, false},
        {"L at 9899 stays", 0x264C, [] { settings.spaceThreshold = 9899; },
         [] { return settings.spaceThreshold == 9899; }, false, false},
        {"K at 101 gives 1", 0x254B, [] { settings.spaceThreshold = 101; },
         [] { return settings.spaceThreshold == 1; }, true, false},
        {"l at 7 raises", 0x266C, [] {}, [] { return settings.spaceThreshold == 8; }, true, false},
        {"X at 9898 passes 9899", 0x2D58, [] { settings.nois = 9898; },
         [] { return settings.nois == 9998; }, true, false},
        {"Z at 100 stays", 0x2C5A, [] { settings.nois = 100; }, [] { return settings.nois == 100; },
         false, false},
        {"z at 2 lowers", 0x2C7A, [] {}, [] { return settings.nois == 1; }, true, false},
        {"Q above minRate lowers without a redraw", 0x1051, [] {},
         [] { return settings.requestedRate == 43954; }, false, false},
        {"q at minRate stays", 0x1071, [] { settings.requestedRate = 5000; },
         [] { return settings.requestedRate == 5000; }, false, false},
        {"W at maxRate stays", 0x1157, [] {}, [] { return settings.requestedRate == 45454; }, false,
         false},
        {"W above maxRate (22222 on a 22000 card) stays", 0x1157,
         [] {
             // The request already lies above the upper limit here, so the bound has to be an
             // ordering: a test for equality with maxRate would let W go on to 23722.
             settings.maxRate = 22000;
             settings.minRate = 3000;
             settings.requestedRate = 22222;
         },
         [] { return settings.requestedRate == 22222; }, false, false},
        {"w below maxRate may pass it", 0x1177, [] { settings.requestedRate = 44000; },
         [] { return settings.requestedRate == 45500; }, false, false},
        {"{ above z does nothing", 0x1A7B, [] {}, [] { return settings.skip == 9; }, false, false},
        {"F1 does nothing", 0x3B00, [] {}, [] { return settings.skip == 9; }, false, false},
    };
    for (const KeyCase& c : cases) {
        // Reloads the settings, so rows do not depend on their order. Rows with an empty "before"
        // lean on the loaded values: smoMorse 255 for F, nois 2 for z, spaceThreshold 7 for l.
        SetUp();
        c.before();
        const Outcome outcome = press(c.code);
        EXPECT_TRUE(c.expected()) << c.name;
        EXPECT_EQ(outcome.statusDrawn, c.statusDrawn) << c.name;
        EXPECT_EQ(outcome.spectrumCleared, c.spectrumCleared) << c.name;
        // Every key ends with the focus markers of the bins it leaves.
        EXPECT_EQ(glyphAt(settings.signalBin, 38), '>') << c.name;
        // The two markers have columns of their own, so both can stand on one row, as they do at
        // bin 2 after loading.
        EXPECT_EQ(glyphAt(settings.noiseBin, 37), '<') << c.name;
        TearDown();
    }
}

TEST_F(KeyboardTest, ArrowsMoveTheMarkersAtOnce)
{
    press(0x5000); // Down: signal rows 3..7
    // The signal focus loads as 2 and spans five rows, so one Down moves it from rows 2..6 to
    // 3..7. The row it leaves must lose its marker within the same handleKey call.
    EXPECT_EQ(glyphAt(2, 38), ' ');
    for (int row = 3; row <= 7; ++row)
        EXPECT_EQ(glyphAt(row, 38), '>') << row;
    // Row 2 is now a noise row only (dark grey with Tuneout), row 3 both (signal colours).
    EXPECT_EQ(attributeAt(2, 41), 0x08);
    EXPECT_EQ(attributeAt(3, 41), 0x69);
    EXPECT_EQ(attributeAt(7, 50), 0x6A);
}

TEST_F(KeyboardTest, TwoQsInOneWaitLowerTheRateTwice)
{
    // Both codes are in the buffer before the first is handled. The second step starts from the
    // rate the first one left, 45454 to 43954 to 42454, without the card being programmed in
    // between.
    machine->keyboard.insert(0x1051);
    machine->keyboard.insert(0x1071);
    handleKey(runState.quitRequested);
    handleKey(runState.quitRequested);
    EXPECT_EQ(settings.requestedRate, 45454 - 3000);
}

TEST_F(KeyboardTest, SpaceSilencesTheSpeakerWhenTheToneGoesOff)
{
    settings.beepOn = 1;
    // Bits 0 and 1 of port 0x61 gate timer 2 and pass its output to the speaker, so 3 stands for a
    // sounding tone. Clearing beepOn alone would leave it sounding; the key has to clear both bits
    // as well.
    hw::outPort(0x61, 0x03);
    press(0x3920);
    EXPECT_EQ(settings.beepOn, 0);
    EXPECT_EQ(machine->speaker.portB() & 3, 0);
}

} // namespace
