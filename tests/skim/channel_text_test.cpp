/*
 * Checks how characters, added one at a time with their times, gather into a line, a search text
 * and a row of glyphs. Taking a line empties only the line, and forgetting a station leaves the
 * glyphs. The tests pass the times in, so nothing waits.
 */
#include "skim/channel_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using skim::ChannelText;

void addText(ChannelText& text, double at, const std::string& s, double step = 0.1)
{
    for (const char c : s) {
        text.add(at, static_cast<uint8_t>(c));
        at += step;
    }
}

TEST(ChannelText, LinesBeginAtTheirFirstCharacterAndEndWithoutTrailingSpaces)
{
    ChannelText text;
    EXPECT_FALSE(text.add(1.0, ' ')); // no line yet: dropped
    EXPECT_TRUE(text.glyphs().empty());
    EXPECT_FALSE(text.add(2.0, 'c'));
    EXPECT_TRUE(text.add(2.1, ' ')); // a word ends
    // Ten characters 0.1 apart put the last at 2.2 + 9 * 0.1 = 3.1: trailing spaces move
    // lastGlyph() although takeLine() trims them.
    addText(text, 2.2, "DE K1ABC  ");
    EXPECT_NEAR(text.lastGlyph(), 3.1, 1e-9);
    EXPECT_FALSE(text.pauseEndsLine(text.lastGlyph() + ChannelText::kPauseSeconds - 0.01));
    EXPECT_TRUE(text.pauseEndsLine(text.lastGlyph() + ChannelText::kPauseSeconds));
    EXPECT_EQ(text.recent(), "C DE K1ABC  ");
    const ChannelText::Line line = text.takeLine();
    EXPECT_EQ(line.text, "c DE K1ABC");
    EXPECT_DOUBLE_EQ(line.start, 2.0);
    EXPECT_FALSE(text.pauseEndsLine(100.0));
    EXPECT_EQ(text.takeLine().text, "");
    // The next line starts at its own first character; the search text goes on.
    addText(text, 20.0, " TU");
    // The space at 20.0 opens no line and is not added to recent() either, so T at 20.1 is the
    // start.
    EXPECT_DOUBLE_EQ(text.takeLine().start, 20.1);
    EXPECT_EQ(text.recent(), "C DE K1ABC  TU");
}

TEST(ChannelText, KeepsTheLatestCharactersAndForgetsAStationOnRetune)
{
    ChannelText text;
    for (size_t i = 0; i < ChannelText::kMapGlyphs + 5; ++i)
        text.add(static_cast<double>(i), static_cast<uint8_t>('A' + i % 26));
    text.add(500.0, 0xDB); // a block: not ASCII, searched as '?', shown as it is
    ASSERT_EQ(text.glyphs().size(), ChannelText::kMapGlyphs);
    // With the block, six more than kMapGlyphs were added, so A to F have gone and G is now the
    // oldest.
    EXPECT_EQ(text.glyphs().front(), 'A' + 6 % 26);
    EXPECT_EQ(text.glyphs().back(), 0xDB);
    ASSERT_EQ(text.recent().size(), ChannelText::kRecentChars);
    EXPECT_EQ(text.recent().back(), '?');
    EXPECT_EQ(text.takeLine().text.substr(0, 3), "ABC");
    text.setCall("K1ABC");
    text.forgetStation();
    EXPECT_FALSE(text.heardAny());
    EXPECT_EQ(text.call(), "");
    EXPECT_EQ(text.glyphs().size(), ChannelText::kMapGlyphs);
}

} // namespace
