/*
 * Feeds fifteen row levels at a time into the detector and checks what a step makes of them:
 * levels, threshold and key state, the markers on the level row, one more cell of the keying
 * strip, and the speaker ports. The levels go to BinLevels before detectorStep runs, which
 * combines them with the settings and leaves its results in the global detector. Markers, strip
 * and prevKeyDown depend on the step before, so tests either restart between cases or chain steps
 * on purpose. One test follows whole key presses through timing and decoding to a character.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "morse/speaker.h"
#include "morse_fixture.h"

namespace {

using namespace morsetest;

using Levels = std::array<uint8_t, 15>;

Levels all(uint8_t level)
{
    Levels levels;
    levels.fill(level);
    return levels;
}

// level on rows first..last, 0 elsewhere.
Levels rows(int first, int last, uint8_t level)
{
    Levels levels{};
    for (int r = first; r <= last; ++r)
        levels[size_t(r)] = level;
    return levels;
}

// Each row holds its own number, so a sum shows which rows went into it: rows 10 to 14 give 60,
// and one row further down would give 55.
Levels rowIndex()
{
    Levels levels{};
    for (size_t r = 0; r < levels.size(); ++r)
        levels[r] = static_cast<uint8_t>(r);
    return levels;
}

class KeyingDetectorTest : public MorseTest {
protected:
    static void step(const Levels& levels)
    {
        for (size_t r = 0; r < levels.size(); ++r)
            BinLevels[r] = levels[r];
        detectorStep();
    }

    // The level row, columns 41..79, as column -> glyph for every non-blank cell.
    std::map<int, uint8_t> levelRow() const
    {
        std::map<int, uint8_t> cells;
        for (int c = 41; c <= 79; ++c)
            if (glyphAt(kLevelRow, c) != kSpace)
                cells[c] = glyphAt(kLevelRow, c);
        return cells;
    }

    void blankLevelRow()
    {
        for (int c = 41; c <= 79; ++c)
            setGlyph(kLevelRow, c, kSpace);
    }

    // Port accesses as "R 0061" (value cut off) and "W 0061 13" lines.
    void tracePorts()
    {
        // Values read go to a list of their own, because the other bits of port 61h are not fixed
        // by the tests; expected writes are then built from the value really read.
        machine->ports.setTrace([this](pc::PortAccess access, uint16_t port, uint8_t value) {
            char line[16];
            if (access == pc::PortAccess::Read) {
                std::snprintf(line, sizeof line, "R %04X", unsigned{port});
                reads.push_back(value);
            } else {
                std::snprintf(line, sizeof line, "W %04X %02X", unsigned{port}, unsigned{value});
            }
            ports.push_back(line);
        });
    }
    static std::string w(uint16_t port, unsigned value)
    {
        char line[16];
        std::snprintf(line, sizeof line, "W %04X %02X", unsigned{port}, value);
        return line;
    }

    std::vector<std::string> ports;
    std::vector<uint8_t> reads;
};

// Markers that share a cell overwrite each other in the order overall, noise, signal, threshold,
// so the last one drawn is the one seen.
constexpr uint8_t kOverall = 30;
constexpr uint8_t kNoise = 31;
constexpr uint8_t kSignal = 24;
constexpr uint8_t kThreshold = 179;

// The levels and the four settings go in; the fields from signalLevel on are what one step must
// produce from them.
struct DetectorCase {
    const char* name;
    Levels levels;
    int16_t signalBin;
    int16_t noiseBin;
    uint8_t tuneOut;
    int8_t offset;
    int16_t signalLevel;
    int16_t overallLevel;
    int16_t noiseLevel;
    int16_t threshold;
    uint8_t keyDown;
    std::map<int, uint8_t> cells; // level row after the step
};

TEST_F(KeyingDetectorTest, LevelsThresholdAndMarkers)
{
    // Signal is twice the sum of the five rows around signalBin, over 5. Overall is twice the sum
    // of all rows over 15, and noise is twice the overall sum less the signal sum, over 10. With
    // tuneOut the three rows around noiseBin leave the overall sum first: for all 3, 2 * (45 - 9)
    // = 72 gives 4. The threshold is offset plus half of overall plus noise: 2 + (13 + 0 >> 1) =
    // 8. The key is down only if the signal is above it.
    const DetectorCase cases[] = {
        {"all 0, offset 2", all(0), 4, 2, 0, 2, 0, 0, 0, 2, 0, {{41, kSignal}, {43, kThreshold}}},
        {"all 3: equality is key up", all(3), 4, 2, 0, 0, 6, 6, 6, 6, 0, {{47, kThreshold}}},
        {"all 3 with tuneOut: 72 / 15",
         all(3),
         4,
         2,
         1,
         0,
         6,
         4,
         4,
         4,
         1,
         {{45, kThreshold}, {47, kSignal}}},
        {"20 on rows 2..6: 200 / 15, signal beyond the row's end",
         rows(2, 6, 20),
         4,
         2,
         0,
         2,
         40,
         13,
         0,
         8,
         1,
         {{41, kNoise}, {49, kThreshold}, {54, kOverall}, {79, kSignal}}},
        {"20 on rows 2..6 with tuneOut: negative noise at the row's start",
         rows(2, 6, 20),
         4,
         2,
         1,
         2,
         40,
         8,
         -8,
         2,
         1,
         {{41, kNoise}, {43, kThreshold}, {49, kOverall}, {79, kSignal}}},
        // noise 2 * (0 - 26) / 10 truncates to -5 (not -6); the threshold is -5 >> 1 = -3.
        {"truncating division, flooring shift",
         rows(2, 3, 13),
         4,
         2,
         1,
         0,
         10,
         0,
         -5,
         -3,
         1,
         {{41, kThreshold}, {51, kSignal}}},
        {"8 / 5 truncates to 1",
         rows(2, 5, 1),
         4,
         2,
         0,
         0,
         1,
         0,
         0,
         0,
         1,
         {{41, kThreshold}, {42, kSignal}}},
        {"all 255 with offset 32",
         all(255),
         4,
         2,
         0,
         32,
         510,
         510,
         510,
         542,
         0,
         {{79, kThreshold}}},
        {"top rows with tuneOut",
         rowIndex(),
         12,
         13,
         1,
         2,
         24,
         8,
         1,
         6,
         1,
         {{42, kNoise}, {47, kThreshold}, {49, kOverall}, {65, kSignal}}},
        {"bottom rows",
         rowIndex(),
         2,
         1,
         0,
         2,
         4,
         14,
         19,
         18,
         0,
         {{45, kSignal}, {55, kOverall}, {59, kThreshold}, {60, kNoise}}},
    };
    for (const DetectorCase& c : cases) {
        // Without a restart, prevKeyDown would carry the key state of the case before, and that
        // case's markers would still be on the row.
        restart();
        settings.signalBin = c.signalBin;
        settings.noiseBin = c.noiseBin;
        settings.tuneOut = c.tuneOut;
        settings.offset = c.offset;
        step(c.levels);
        EXPECT_EQ(detector.signalLevel, c.signalLevel) << c.name;
        EXPECT_EQ(detector.overallLevel, c.overallLevel) << c.name;
        EXPECT_EQ(detector.noiseLevel, c.noiseLevel) << c.name;
        EXPECT_EQ(detector.threshold, c.threshold) << c.name;
        EXPECT_EQ(detector.keyDown, c.keyDown) << c.name;
        EXPECT_EQ(detector.prevKeyDown, 0) << c.name;
        // A marker stands at column 41 plus its level, held between 41 and 79: level 13 is column
        // 54, level 40 ends at 79 and level -8 at 41.
        EXPECT_EQ(levelRow(), c.cells) << c.name;
    }
}

TEST_F(KeyingDetectorTest, OldMarkersGoBeforeNewOnes)
{
    // The first step erases the cell of level 0, where the markers are taken to be.
    setGlyph(kLevelRow, 41, 'X');
    // Overall is drawn before noise and signal before threshold, so only the later one of each
    // pair is left in columns 45 and 47.
    step(all(3)); // with tuneOut: overall and noise 4, signal 6, threshold 2 + 4
    EXPECT_EQ(levelRow(), (std::map<int, uint8_t>{{45, kNoise}, {47, kThreshold}}));

    // Overall 13, noise 0, signal 40, threshold 8 (column 49) ...
    settings.tuneOut = 0;
    step(rows(2, 6, 20));
    EXPECT_EQ(levelRow(), (std::map<int, uint8_t>{
                              {41, kNoise}, {49, kThreshold}, {54, kOverall}, {79, kSignal}}));
    // ... then the overall level moves to 8, onto the old threshold's cell, and stays there.
    settings.tuneOut = 1;
    // All old markers must be erased before any new one is drawn. If each were moved in turn,
    // erasing the old threshold in column 49 would wipe out the overall marker just put there.
    step(rows(2, 6, 20));
    EXPECT_EQ(levelRow(), (std::map<int, uint8_t>{
                              {41, kNoise}, {43, kThreshold}, {49, kOverall}, {79, kSignal}}));
    EXPECT_EQ(detector.prevKeyDown, 1);
    EXPECT_EQ(detector.keyDown, 1);

    // Back to nothing: everything erased, the new markers at 0 and 2.
    step(all(0));
    EXPECT_EQ(levelRow(), (std::map<int, uint8_t>{{41, kSignal}, {43, kThreshold}}));
    // prevKeyDown holds the state from before this step: the last step had the key down, and
    // silence now gives signal 0 against threshold 2.
    EXPECT_EQ(detector.prevKeyDown, 1);
    EXPECT_EQ(detector.keyDown, 0);

    // Four markers in four cells, then all of them elsewhere.
    settings.tuneOut = 0;
    settings.signalBin = 2;
    settings.noiseBin = 1;
    step(rowIndex());
    EXPECT_EQ(levelRow(), (std::map<int, uint8_t>{
                              {45, kSignal}, {55, kOverall}, {59, kThreshold}, {60, kNoise}}));
    settings.signalBin = 4;
    settings.offset = 0;
    step(all(3));
    // All four levels are 6 here, so a second entry could only be a marker left over from the step
    // before.
    EXPECT_EQ(levelRow(), (std::map<int, uint8_t>{{47, kThreshold}}));
}

TEST_F(KeyingDetectorTest, KeyingStripGainsOneCellPerStep)
{
    // Distinct glyphs show how far the strip has moved.
    for (int c = 0; c < 80; ++c)
        setGlyph(24, c, static_cast<uint8_t>('0' + c % 40));
    const bool keys[] = {true, true, false, true, false, false, false, true};
    for (bool down : keys)
        step(down ? rows(2, 6, 20) : all(0));
    // Each step moves the row one cell to the left and fills column 79. After eight steps column 0
    // shows what column 8 held, and columns 72 to 79 show the keys, oldest first.
    const int n = int(std::size(keys));
    for (int c = 0; c < 80 - n; ++c)
        EXPECT_EQ(glyphAt(24, c), '0' + (c + n) % 40) << "column " << c;
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(glyphAt(24, 80 - n + i), keys[i] ? kBlock : kSpace) << "step " << i;
}

TEST_F(KeyingDetectorTest, SideToneFollowsTheKey)
{
    const std::string read61 = "R 0061";
    settings.beepOn = 1;
    // Tracing starts after the setup, so the list holds only what the detector itself does to the
    // ports.
    tracePorts();

    // Key down with the speaker off: gate and speaker bits, mode 3, divisor 1355 = 0x054B.
    step(rows(2, 6, 20));
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0] & 3, 0);
    // The control word comes before the divisor because it tells timer channel 2 to expect a low
    // byte and then a high byte. The timer's clock of about 1.193 MHz divided by 1355 gives a tone
    // near 881 Hz.
    EXPECT_EQ(ports, (std::vector<std::string>{read61, w(0x61, reads[0] | 3u), w(0x43, 0xB6),
                                               w(0x42, 0x4B), w(0x42, 0x05)}));
    EXPECT_TRUE(machine->speaker.sounding());
    EXPECT_EQ(machine->speaker.divisor(), 1355);

    // Key still down: the bits are set, only the divisor is loaded again.
    ports.clear();
    reads.clear();
    step(rows(2, 6, 20));
    EXPECT_EQ(ports, (std::vector<std::string>{read61, w(0x42, 0x4B), w(0x42, 0x05)}));

    // Key up: the speaker is silenced, and again in every key-up step.
    for (int i = 0; i < 2; ++i) {
        ports.clear();
        reads.clear();
        step(all(0));
        ASSERT_EQ(reads.size(), 1u) << i;
        // The mask 0xFC clears the gate and speaker bits and writes the rest back as read; the
        // timer itself is not touched.
        EXPECT_EQ(ports, (std::vector<std::string>{read61, w(0x61, reads[0] & 0xFCu)})) << i;
        EXPECT_FALSE(machine->speaker.sounding()) << i;
    }

    // Without beepOn the detector leaves the speaker alone.
    settings.beepOn = 0;
    ports.clear();
    step(rows(2, 6, 20));
    step(all(0));
    EXPECT_TRUE(ports.empty());
}

TEST_F(KeyingDetectorTest, ToneWithOneSpeakerBitSetOnlyReloadsTheDivisor)
{
    // The tone counts as running when either of the two bits is set, so a 1 is enough to skip the
    // writes to ports 61h and 43h. The speaker bit therefore stays clear, and the port still reads
    // 1 in its low bits.
    hw::outPort(0x61, 0x01); // gate on, speaker off
    settings.beepOn = 1;
    tracePorts();
    step(rows(2, 6, 20));
    EXPECT_EQ(ports, (std::vector<std::string>{"R 0061", w(0x42, 0x4B), w(0x42, 0x05)}));
    EXPECT_EQ(machine->speaker.portB() & 3, 1);
}

TEST_F(KeyingDetectorTest, SilencingKeepsTheOtherBits)
{
    hw::outPort(0x61, 0x0F);
    silenceSpeaker();
    // 0x0F without its two lowest bits is 0x0C.
    EXPECT_EQ(machine->speaker.portB() & 0x0F, 0x0C);
}

TEST_F(KeyingDetectorTest, StepsDecodeACharacter)
{
    // Silence, a dot of 3 steps, a gap of 3, a dash of 9, then silence until the long-silence
    // rule ends the character with a word gap.
    const std::pair<bool, int> keying[] = {
        {false, 10}, {true, 3}, {false, 3}, {true, 9}, {false, 30}};
    for (const auto& [down, steps] : keying)
        for (int i = 0; i < steps; ++i)
            step(down ? rows(2, 6, 20) : all(0));
    // The dot of 3 is below the mark threshold of 8 and the dash of 9 is not; the gap of 3 is
    // below 7, so both marks belong to one character.
    EXPECT_EQ(textRow(), std::vector<uint8_t>{65});
    // textRow drops the trailing blank, so the column is what proves the word gap: the glyph took
    // column 1 and the space column 2.
    EXPECT_EQ(textColumn, 3);
    EXPECT_EQ(elementRow(), elementGlyphs(".-"));
    EXPECT_EQ(markWindow.count, 2);
}

TEST_F(KeyingDetectorTest, ResetReturnsToProgramLoad)
{
    step(rows(2, 6, 20));
    // The second step is needed to bring prevKeyDown to 1; after a single one it would be 0
    // already and the reset would prove nothing for it.
    step(rows(2, 6, 20));
    resetKeyingDetector();
    EXPECT_EQ(detector.signalSum, 0);
    EXPECT_EQ(detector.signalLevel, 0);
    EXPECT_EQ(detector.overallSum, 0);
    EXPECT_EQ(detector.overallLevel, 0);
    EXPECT_EQ(detector.noiseLevel, 0);
    EXPECT_EQ(detector.threshold, 0);
    EXPECT_EQ(detector.keyDown, 0);
    EXPECT_EQ(detector.prevKeyDown, 0);
}

} // namespace
