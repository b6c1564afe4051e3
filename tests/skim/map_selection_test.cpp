/*
 * Drives the band map's key handling through press(), which takes a key and the current rows and
 * tells whether the key goes to a channel, with what value, or quits. The object keeps the chosen
 * row and the open channel between calls, so the order of the presses matters. A viewing() of 0
 * means that no screen is open.
 */
#include "skim/map_selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "skim/wire.h"
#include "station/bios_keys.h"

namespace {

using skim::MapSelection;

TEST(MapSelection, ChoosesARowOpensItsScreenAndSendsItTheKeys)
{
    MapSelection s;
    // Each row is a channel number and whether that channel has ended; selection is by index, so
    // index 2 is channel 9.
    const std::vector<MapSelection::Row> rows = {{7, false}, {3, true}, {9, false}};
    EXPECT_FALSE(s.press(station::kBiosUp, rows).toChannel);
    EXPECT_EQ(s.selected(rows.size()), 0u);
    s.press(station::kBiosDown, rows);
    EXPECT_EQ(s.selected(rows.size()), 1u);
    // An ended channel's screen is not opened.
    EXPECT_FALSE(s.press(station::kBiosEnter, rows).toChannel);
    EXPECT_EQ(s.viewing(), 0u);
    s.press(station::kBiosDown, rows);
    s.press(station::kBiosDown, rows); // the last row stays chosen
    EXPECT_EQ(s.selected(rows.size()), 2u);
    MapSelection::Press p = s.press(station::kBiosTab, rows);
    EXPECT_TRUE(p.toChannel);
    EXPECT_EQ(p.channel, 9u);
    EXPECT_EQ(p.value, skim::wire::kViewOn);
    EXPECT_EQ(s.viewing(), 9u);
    // Its screen open, every key is its program's, ESC too; Tab closes it.
    p = s.press(station::kBiosEscape, rows);
    EXPECT_FALSE(p.quit);
    EXPECT_EQ(p.channel, 9u);
    EXPECT_EQ(p.value, station::kBiosEscape);
    p = s.press(station::kBiosTab, rows);
    EXPECT_EQ(p.channel, 9u);
    EXPECT_EQ(p.value, skim::wire::kViewOff);
    EXPECT_EQ(s.viewing(), 0u);
    EXPECT_TRUE(s.press(station::kBiosEscape, rows).quit);
}

TEST(MapSelection, AChannelGoneClosesItsScreenAndTheChoiceFollowsTheRowsLeft)
{
    MapSelection s;
    std::vector<MapSelection::Row> rows = {{1, false}, {2, false}, {3, false}};
    s.press(station::kBiosDown, rows);
    s.press(station::kBiosDown, rows);
    s.press(station::kBiosEnter, rows);
    ASSERT_EQ(s.viewing(), 3u);
    // Channel 3 leaves while its screen is open and index 2 is chosen, an index the two rows left
    // no longer have.
    rows.pop_back();
    // The key that finds it gone is the band map's.
    const MapSelection::Press p = s.press(station::kBiosUp, rows);
    EXPECT_FALSE(p.toChannel);
    EXPECT_EQ(s.viewing(), 0u);
    EXPECT_EQ(s.selected(rows.size()), 1u);
    // With no rows the answer is still 0, so it is no proof that a row exists.
    EXPECT_EQ(s.selected(0), 0u);
}

} // namespace
