/*
 * Checks how PC text mode video memory becomes cells, colour pairs and lists of cells to redraw,
 * without opening a terminal. Decoded cells keep the PC's colour numbers. cellStyle() turns those
 * into a pair and a bold flag, and pairColours() gives the pair's curses colours, so the colour
 * tests go through both and compare the result with kPcToCurses. The tracker remembers the frame
 * it saw last, so its test is one sequence in which each step builds on the one before.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include "host/terminal/screen_render.h"

namespace {

using host::ColourMode;

// curses numbers: black 0, red 1, green 2, yellow 3, blue 4, magenta 5, cyan 6, white 7. The PC's
// 0..7 are black, blue, green, cyan, red, magenta, brown (curses' yellow), grey (white).
constexpr int kPcToCurses[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Each cell is two bytes, the glyph and then the attribute, hence the step of 2. Attribute 0x07 is
// grey (7) on black (0).
std::array<uint8_t, host::kVideoBytes> blankVideo()
{
    std::array<uint8_t, host::kVideoBytes> video{};
    for (size_t i = 0; i < video.size(); i += 2) {
        video[i] = 32;
        video[i + 1] = 0x07;
    }
    return video;
}

TEST(ScreenRender, CellsTakeGlyphAndColoursFromTheTwoBytes)
{
    struct Case {
        uint8_t glyph;
        uint8_t attribute;
        host::Cell expected;
    };
    // The attribute's low four bits are the foreground and bits 4 to 6 the background: 0x6E gives
    // 14 on 6. Bit 7 is dropped, so 0xF0 gives background 7, not 15.
    const Case cases[] = {
        {0x00, 0x07, {U' ', 7, 0}},       {0x41, 0x07, {U'A', 7, 0}},
        {0x01, 0x1F, {U'\u263A', 15, 1}}, {0xDB, 0x6E, {U'\u2588', 14, 6}},
        {0xFE, 0x08, {U'\u25A0', 8, 0}},  {0xFF, 0xF0, {U'\u00A0', 0, 7}},
        {0xB0, 0x8C, {U'\u2591', 12, 0}}, // the blink bit is not shown
    };
    for (const Case& c : cases) {
        const host::Cell cell = host::decodeCell(c.glyph, c.attribute);
        EXPECT_EQ(cell, c.expected)
            << "glyph " << int(c.glyph) << " attribute " << int(c.attribute);
    }

    auto video = blankVideo();
    // Row 3, column 5 is cell 245, so its glyph is byte 490 and its attribute byte 491. The cell
    // to its left must stay blank, which would show an offset that is wrong by one.
    video[2 * (3 * 80 + 5)] = 'X';
    video[2 * (3 * 80 + 5) + 1] = 0x4A;
    const host::Frame frame = host::decodeFrame(video.data());
    EXPECT_EQ(frame[3 * 80 + 5], (host::Cell{U'X', 10, 4}));
    EXPECT_EQ(frame[3 * 80 + 4], (host::Cell{U' ', 7, 0}));
}

TEST(ScreenRender, SixteenColourPairsGiveEveryCombination)
{
    std::set<short> pairs;
    for (uint8_t fg = 0; fg < 16; ++fg) {
        for (uint8_t bg = 0; bg < 8; ++bg) {
            const host::CellStyle style = host::cellStyle(fg, bg, ColourMode::Sixteen);
            const host::PairColours colours = host::pairColours(style.pair, ColourMode::Sixteen);
            // A bright colour is its dark one plus 8 in curses numbers too: PC 9 (bright blue) is
            // kPcToCurses[1] + 8 = 12.
            const int expectedFg = kPcToCurses[fg & 7] + (fg >= 8 ? 8 : 0);
            EXPECT_EQ(colours.foreground, expectedFg) << "fg " << int(fg) << " bg " << int(bg);
            EXPECT_EQ(colours.background, kPcToCurses[bg]) << "fg " << int(fg) << " bg " << int(bg);
            EXPECT_FALSE(style.bold) << "fg " << int(fg) << " bg " << int(bg);
            EXPECT_GE(style.pair, 1);
            EXPECT_LE(style.pair, host::pairCount(ColourMode::Sixteen));
            pairs.insert(style.pair);
        }
    }
    // 16 foregrounds times 8 backgrounds: a smaller set would mean that two combinations share a
    // pair.
    EXPECT_EQ(pairs.size(), 128u);
}

TEST(ScreenRender, EightColourPairsUseBoldForBrightAndPairZeroForGreyOnBlack)
{
    std::set<std::pair<int, int>> seenCombinations;
    std::set<short> pairs;
    for (uint8_t fg = 0; fg < 16; ++fg) {
        for (uint8_t bg = 0; bg < 8; ++bg) {
            const host::CellStyle style = host::cellStyle(fg, bg, ColourMode::Eight);
            const host::PairColours colours = host::pairColours(style.pair, ColourMode::Eight);
            EXPECT_EQ(colours.foreground, kPcToCurses[fg & 7])
                << "fg " << int(fg) << " bg " << int(bg);
            EXPECT_EQ(colours.background, kPcToCurses[bg]) << "fg " << int(fg) << " bg " << int(bg);
            EXPECT_EQ(style.bold, fg >= 8) << "fg " << int(fg) << " bg " << int(bg);
            // Foregrounds 7 and 15 on black both take pair 0, as they differ only in bold.
            EXPECT_EQ(style.pair == 0, (fg & 7) == 7 && bg == 0)
                << "fg " << int(fg) << " bg " << int(bg);
            EXPECT_LE(style.pair, 63) << "a terminal with 64 pairs has 0..63";
            // Foregrounds 1 and 9 are one combination here, so only the first of the two adds its
            // pair to the set.
            if (seenCombinations.insert({fg & 7, bg}).second)
                pairs.insert(style.pair);
        }
    }
    EXPECT_EQ(pairs.size(), 64u) << "each (fg & 7, bg) has its own pair";
    // Pair 0 is not counted, so 64 combinations need 63 further pairs.
    EXPECT_EQ(host::pairCount(ColourMode::Eight), 63);

    // Without colours the pair stays 0 and only brightness is left: 9 is bold, 1 is not.
    EXPECT_EQ(host::cellStyle(9, 3, ColourMode::None), (host::CellStyle{0, true}));
    EXPECT_EQ(host::cellStyle(1, 3, ColourMode::None), (host::CellStyle{0, false}));
}

TEST(ScreenRender, TrackerSendsOnlyTheCellsThatChanged)
{
    host::FrameTracker tracker;
    auto video = blankVideo();

    const auto& first = tracker.update(video.data());
    ASSERT_EQ(first.size(), 2000u) << "the first frame is drawn whole";
    // Cells come in row order: 81 is 1 * 80 + 1, and 1999 is 24 * 80 + 79.
    EXPECT_EQ(first[81].row, 1);
    EXPECT_EQ(first[81].column, 1);
    EXPECT_EQ(first[1999].row, 24);
    EXPECT_EQ(first[1999].column, 79);

    EXPECT_TRUE(tracker.update(video.data()).empty()) << "an unchanged frame sends nothing";

    video[2 * (7 * 80 + 12)] = 0xFE;
    const auto& one = tracker.update(video.data());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].row, 7);
    EXPECT_EQ(one[0].column, 12);
    EXPECT_EQ(one[0].cell, (host::Cell{U'\u25A0', 7, 0}));

    // 0x87 is 0x07 with the blink bit set, so the bytes differ but the decoded cell does not.
    video[2 * (7 * 80 + 12) + 1] = 0x87;
    EXPECT_TRUE(tracker.update(video.data()).empty()) << "the blink bit alone shows nothing new";

    // Bytes 1 and 3999 are the attributes of the first and last cells, so a change of colour alone
    // must be seen at both ends of the frame.
    video[1] = 0x6E;
    video[3999] = 0x08;
    const auto& corners = tracker.update(video.data());
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_EQ(corners[0].row * 80 + corners[0].column, 0);
    EXPECT_EQ(corners[1].row * 80 + corners[1].column, 1999);
    EXPECT_EQ(corners[1].cell.foreground, 8);

    // The video is left as it was, so the 2000 cells can come only from the tracker having dropped
    // its remembered frame.
    tracker.invalidate();
    EXPECT_EQ(tracker.update(video.data()).size(), 2000u) << "after invalidate all is drawn";
}

} // namespace
