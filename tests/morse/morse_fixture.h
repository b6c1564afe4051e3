#pragma once
// A fresh machine and program-load state of the decoding modules, and readers for the rows they
// draw: the text window's last row, the element window's last row and the level row.

#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/settings.h"
#include "morse/char_decoder.h"
#include "morse/interval_timing.h"
#include "morse/keying_detector.h"
#include "screen/text_screen.h"
#include "spectrum/smoothing.h"
#include "support/machine_fixture.h"

namespace morsetest {

constexpr int kTextRow = 10;
constexpr int kElementRow = 21;
constexpr int kLevelRow = 15;
constexpr uint8_t kDot = 249;
constexpr uint8_t kDash = 45;
constexpr uint8_t kSpace = 32;
constexpr uint8_t kBlock = 254;

class MorseTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        resetAll();
    }

    static void resetAll() { loadProgramState(); }

    // A fresh screen and program-load state, for a table's next case.
    void restart()
    {
        boot(pc::MachineConfig{});
        resetAll();
    }

    // Columns 1..34 of a window row, trailing blanks dropped.
    std::vector<uint8_t> windowRow(int row) const
    {
        std::vector<uint8_t> glyphs;
        for (int c = 1; c <= 34; ++c)
            glyphs.push_back(glyphAt(row, c));
        while (!glyphs.empty() && glyphs.back() == kSpace)
            glyphs.pop_back();
        return glyphs;
    }
    std::vector<uint8_t> textRow() const { return windowRow(kTextRow); }
    std::vector<uint8_t> elementRow() const { return windowRow(kElementRow); }
};

// ".-" as the element window shows it: 249 for a dot, 45 for a dash, 32 for a blank.
inline std::vector<uint8_t> elementGlyphs(const std::string& elements)
{
    std::vector<uint8_t> glyphs;
    for (char e : elements)
        glyphs.push_back(e == '.' ? kDot : e == '-' ? kDash : kSpace);
    return glyphs;
}

} // namespace morsetest
