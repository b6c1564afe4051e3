// The screen map against the program's own drawing: the status panel, the focus markers and the
// text window drawn by the system's code into a machine, and read back as the station reads
// them. A change to the panel's layout that the map does not follow fails here, not in a run.

#include <gtest/gtest.h>

#include <string>

#include "app/settings.h"
#include "morse/interval_timing.h"
#include "screen/status_panel.h"
#include "screen/text_screen.h"
#include "station/receiver_feed.h"
#include "station/timing_assist.h"
#include "station/transcript.h"
#include "support/machine_fixture.h"

namespace {

class ScreenContractTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        resetSettings();
        resetTextScreen();
        resetIntervalTiming();
    }

    const uint8_t* video() const { return machine->memory.bytes.data() + pc::kVideoBase; }
};

TEST_F(ScreenContractTest, StatusPanelAndMarkersReadBackAsTheSettings)
{
    const struct Case {
        const char* name;
        uint8_t skip;
        int16_t signalBin;
        uint16_t mark, space, nois;
        uint8_t autoTrack;
        uint16_t markAverage, spaceAverage; // printed before the slash, "%-4u"
    } cases[] = {
        {"the defaults", 9, 4, 8, 7, 2, 1, 0, 0},
        {"the lowest signal row, stride 1, tracking off", 1, 2, 1, 1, 0, 0, 0, 0},
        {"the highest signal row, the widest stride", 128, 12, 60, 45, 9, 1, 12, 30},
        {"four-digit averages and thresholds", 64, 7, 9999, 1000, 9999, 0, 9999, 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.skip = c.skip;
        settings.signalBin = c.signalBin;
        settings.noiseBin = static_cast<int16_t>(c.signalBin < 8 ? 12 : 2);
        settings.markThreshold = c.mark;
        settings.spaceThreshold = c.space;
        settings.nois = c.nois;
        settings.autoTrack = c.autoTrack;
        markWindow.average = c.markAverage;
        spaceWindow.average = c.spaceAverage;
        drawFocusMarkers(0);
        drawStatus();
        drawFocusMarkers(1);

        // A stale reading is replaced by what the screen shows.
        const station::SignalRows rows = station::readSignalRows(video(), {99, 99});
        EXPECT_EQ(rows.signalRow, static_cast<uint32_t>(c.signalBin));
        EXPECT_EQ(rows.skip, c.skip);
        const std::optional<station::TimingThresholds> shown =
            station::readTimingThresholds(video());
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, (station::TimingThresholds{c.mark, c.space, c.nois, c.autoTrack != 0}));
        drawFocusMarkers(0);
    }
}

// Every glyph of the text window's last row, through its scrolling, and nothing of the element
// window below it.
TEST_F(ScreenContractTest, TextWindowReadsBackAsTheTranscript)
{
    std::string echoed;
    station::Transcript transcript(*machine, [&echoed](const std::string& bytes) {
        echoed += bytes;
        return 0;
    });
    drawFrame();
    const std::string text = "CQ CQ DE K1ABC K1ABC K1ABC PSE K 5NN TU 73";
    for (const char c : text) {
        putTextChar(static_cast<uint8_t>(c));
        putElementChar('.');
    }
    EXPECT_EQ(transcript.text(), text);
    EXPECT_EQ(echoed, text);
}

} // namespace
