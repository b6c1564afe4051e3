/*
 * Checks how dots and dashes collect into a code and come out as a glyph. addDot and addDash build
 * up morseCode and morseWeight and leave a character pending; endCharacter turns the result into a
 * glyph on the text row, puts a blank on the element row and returns the state to its start. The
 * tests read these shared globals as well as the two screen rows. Tables of cases call restart
 * before each one, because columns and settings carry over from one character to the next.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "morse_fixture.h"

namespace {

using namespace morsetest;

class CharDecoderTest : public MorseTest {
protected:
    // Sends the elements ('.' or '-') and ends the character with a space of spaceLength steps.
    static void send(const std::string& elements, uint16_t spaceLength)
    {
        for (char e : elements) {
            if (e == '.')
                addDot();
            else
                addDash();
        }
        endCharacter(spaceLength);
    }

    // The first count cells of a window row, from column 1.
    std::vector<uint8_t> cells(int row, size_t count) const
    {
        // Trailing blanks are kept here, unlike in textRow, so a test can tell how many were
        // written.
        std::vector<uint8_t> glyphs;
        for (size_t c = 1; c <= count; ++c)
            glyphs.push_back(glyphAt(row, static_cast<int>(c)));
        return glyphs;
    }
};

// The glyph of every character the decoder knows, by its elements in the order sent.
const std::map<std::string, uint8_t> kKnown = {
    {"-", 84},      {".", 69},      {"--", 77},     {".-", 65},      {"-.", 78},     {"..", 73},
    {"---", 79},    {".--", 87},    {"-.-", 75},    {"..-", 85},     {"--.", 71},    {".-.", 82},
    {"-..", 68},    {"...", 83},    {".---", 74},   {"-.--", 89},    {"..--", 154},  {"--.-", 81},
    {".-.-", 142},  {"-..-", 88},   {"...-", 86},   {"---.", 153},   {".--.", 80},   {"-.-.", 67},
    {"..-.", 70},   {"--..", 90},   {".-..", 76},   {"-...", 66},    {"....", 72},   {"-----", 48},
    {".----", 49},  {"..---", 50},  {"--.--", 165}, {"...--", 51},   {".--.-", 143}, {"-...-", 61},
    {"....-", 52},  {"----.", 57},  {"-..-.", 47},  {"---..", 56},   {"..-..", 144}, {"--...", 55},
    {"-....", 54},  {".....", 53},  {"--..--", 44}, {"-.--.-", 124}, {".-.-.-", 46}, {"...-.-", 36},
    {"-....-", 45}, {"-.-.-.", 59}, {"..--..", 63}, {"---...", 58},
};

TEST_F(CharDecoderTest, EveryCharacterOfOneToSixElements)
{
    // A map silently drops a repeated key, so a pattern entered twice in the table would show up
    // here as a smaller size.
    ASSERT_EQ(kKnown.size(), 52u);
    int known = 0;
    for (int n = 1; n <= 6; ++n) {
        for (int bits = 0; bits < (1 << n); ++bits) {
            std::string elements;
            // Bit i set makes element i a dot, the same layout morseCode has: for n = 2, bits = 1
            // gives ".-" and bits = 2 gives "-.".
            for (int i = 0; i < n; ++i)
                elements += (bits >> i & 1) ? '.' : '-';
            const auto found = kKnown.find(elements);
            const uint8_t expected = found == kKnown.end() ? kBlock : found->second;
            known += found != kKnown.end();

            restart();
            send(elements, 7);
            EXPECT_EQ(textRow(), std::vector<uint8_t>{expected}) << elements;
            std::vector<uint8_t> shown = elementGlyphs(elements + " ");
            shown.pop_back(); // the trailing blank reads as an empty cell
            EXPECT_EQ(elementRow(), shown) << elements;
            // The column starts at 1 and moves once per element and once for the blank that ends
            // the character, so six elements leave it at 8.
            EXPECT_EQ(elementColumn, n + 2) << elements;
        }
    }
    // Each pattern is built once, so 52 hits mean that no table entry was missed, as one with
    // seven elements would be.
    EXPECT_EQ(known, 52);
}

TEST_F(CharDecoderTest, CodeAndWeightElementByElement)
{
    addDot();
    EXPECT_EQ(morseCode, 1);
    EXPECT_EQ(morseWeight, 2);
    EXPECT_EQ(charPending, 1);
    // A dash adds nothing to the code; it only doubles the weight, from 2 to 4.
    addDash();
    EXPECT_EQ(morseCode, 1);
    EXPECT_EQ(morseWeight, 4);
    // The weight left at the end marks the length above the element bits: ".-" is looked up as 1 +
    // 4 = 5, while a lone "." is 1 + 2 = 3.
    endCharacter(7);
    EXPECT_EQ(textRow(), std::vector<uint8_t>{65});
    EXPECT_EQ(morseCode, 0);
    EXPECT_EQ(morseWeight, 1);
    EXPECT_EQ(charPending, 0);
}

TEST_F(CharDecoderTest, LongCharactersAreUndecodable)
{
    struct Case {
        const char* name;
        std::string elements;
    };
    // Fifteen dots sum to 32767 and the marker is -32768 in 16 bits, hence -1. With sixteen
    // elements the marker wraps to 0, so two leading dots would leave 3, the code of a single dot.
    const Case cases[] = {
        {"7 dots, code 255", "......."},
        {"7 dashes, code 128", "-------"},
        {"14 dashes, code 16384", "--------------"},
        {"15 dashes: the marker is bit 15, a negative code", "---------------"},
        {"15 dots: code -1", "..............."},
        {"16 elements whose wrapped code would be 3 (E)", "..--------------"},
        {"16 elements whose wrapped code would be 5 (A)", ".---------------"},
        {"17 elements", "..---------------"},
        {"20 dots", "...................."},
    };
    for (const Case& c : cases) {
        restart();
        send(c.elements, 7);
        EXPECT_EQ(textRow(), std::vector<uint8_t>{kBlock}) << c.name;
        EXPECT_EQ(morseCode, 0) << c.name;
        EXPECT_EQ(morseWeight, 1) << c.name;
        EXPECT_EQ(charPending, 0) << c.name;
    }
}

TEST_F(CharDecoderTest, WordGapFromThreeTimesSpaceThreshold)
{
    struct Case {
        const char* name;
        uint16_t spaceThreshold;
        uint16_t spaceLength;
        bool wordGap;
    };
    const Case cases[] = {
        {"at the threshold", 7, 7, false},
        {"one short of three times", 7, 20, false},
        {"three times", 7, 21, true},
        {"beyond", 7, 400, true},
        // 3 * 30000 is 90000; in 16 bits it would wrap to 24464 and make a word gap.
        {"three times passes 16 bits", 30000, 30000, false},
        {"three times 21845 is 65535", 21845, 65535, true},
    };
    // A glyph the decoder does not write in these cases, so a blank it wrote differs from a cell
    // it never touched.
    constexpr uint8_t kUnwritten = '#';
    for (const Case& c : cases) {
        restart();
        for (int column = 1; column <= 34; ++column) {
            setGlyph(kTextRow, column, kUnwritten);
            setGlyph(kElementRow, column, kUnwritten);
        }
        // This has to follow restart, which puts the settings back to their defaults.
        settings.spaceThreshold = c.spaceThreshold;
        send(".-", c.spaceLength);
        const std::vector<uint8_t> text = c.wordGap ? std::vector<uint8_t>{65, kSpace, kUnwritten}
                                                    : std::vector<uint8_t>{65, kUnwritten};
        // The end of a character writes one blank on the element row, and a word gap writes a
        // second one.
        std::vector<uint8_t> elements = elementGlyphs(c.wordGap ? ".-  " : ".- ");
        elements.push_back(kUnwritten);
        EXPECT_EQ(cells(kTextRow, text.size()), text) << c.name;
        EXPECT_EQ(cells(kElementRow, elements.size()), elements) << c.name;
    }
}

TEST_F(CharDecoderTest, WordGapSpaceStandsBetweenCharacters)
{
    send("...", 21);
    send("-", 7);
    send(".", 7);
    EXPECT_EQ(textRow(), (std::vector<uint8_t>{83, kSpace, 84, 69}));
    EXPECT_EQ(elementRow(), elementGlyphs("...  - ."));
}

TEST_F(CharDecoderTest, NothingPendingWritesNothing)
{
    endCharacter(7);
    endCharacter(1000);
    EXPECT_TRUE(textRow().empty());
    EXPECT_TRUE(elementRow().empty());
    EXPECT_EQ(textColumn, 1);
    EXPECT_EQ(elementColumn, 1);
    EXPECT_EQ(morseCode, 0);
    EXPECT_EQ(morseWeight, 1);

    // A second end after a word gap adds no further blank.
    send("-", 21);
    // Text column 3 is the glyph plus one space; element column 4 is the dash plus two blanks. The
    // late call must leave both alone.
    endCharacter(50);
    EXPECT_EQ(textColumn, 3);
    EXPECT_EQ(elementColumn, 4);
}

TEST_F(CharDecoderTest, ResetReturnsToProgramLoad)
{
    // A dot and a dash leave code 1, weight 4 and a pending character, so each of the three values
    // has to change on reset.
    addDot();
    addDash();
    resetCharDecoder();
    EXPECT_EQ(morseCode, 0);
    EXPECT_EQ(morseWeight, 1);
    EXPECT_EQ(charPending, 0);
}

} // namespace
