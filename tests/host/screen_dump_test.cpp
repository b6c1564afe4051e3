/*
 * Checks the text, ANSI and raw dumps of an 80 by 25 screen whose cells are a glyph byte followed
 * by an attribute byte. The three tests share one made-up screen. Small decoders turn the first
 * two formats back into characters and coloured cells, so those checks do not lean on the code
 * being tested. The last test takes what the two formatting functions return as the expected file
 * contents, and so relies on the tests before it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/screen_dump.h"
#include "support/scratch_dir.h"

namespace {

constexpr size_t kBytes = 4000;

// A screen whose first 256 cells hold every attribute, over glyphs that run through all 256.
std::array<uint8_t, kBytes> fixture()
{
    std::array<uint8_t, kBytes> video{};
    for (size_t i = 0; i < 2000; ++i) {
        // 7 has no factor in common with 256, so the first 256 cells hold each glyph once. Cell
        // 37, for example, gets 37 * 7 + 1 = 260, which wraps to 4.
        video[2 * i] = static_cast<uint8_t>(i < 256 ? (i * 7 + 1) & 0xFF : ' ');
        video[2 * i + 1] = static_cast<uint8_t>(i < 256 ? i : 0x07);
    }
    // Row 10 starts at cell 800, past the 256 patterned cells, so their glyphs stay as they are.
    const char* hello = "HELLO";
    for (size_t i = 0; hello[i] != '\0'; ++i)
        video[2 * (10 * 80 + i)] = static_cast<uint8_t>(hello[i]);
    video[2 * (24 * 80 + 79)] = 0xFE;
    return video;
}

// The input must be whole, well-formed UTF-8, since the bytes after a lead byte are not checked.
std::vector<char32_t> decodeUtf8(const std::string& s)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The shift leaves the payload bits of the lead byte. For E2 98 BA the length is 3 and the
        // mask 0x0F, giving 2; adding six bits from each following byte gives 0x98 and then
        // 0x263A.
        char32_t c = length == 1 ? b : b & (0x7Fu >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(c);
        i += static_cast<size_t>(length);
    }
    return out;
}

// A newline at the very end yields no extra empty line, so 25 ended rows give 25 strings. A
// missing last newline would go unnoticed here, which is why the text test checks it separately.
std::vector<std::string> splitLines(const std::string& s)
{
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ScreenDump, TextIsTwentyFiveLinesOfEightyGlyphs)
{
    const auto video = fixture();
    const std::string dump = host::screenText(video.data());
    ASSERT_EQ(dump.back(), '\n');
    const auto lines = splitLines(dump);
    ASSERT_EQ(lines.size(), 25u);
    for (size_t row = 0; row < lines.size(); ++row)
        EXPECT_EQ(decodeUtf8(lines[row]).size(), 80u) << "row " << row;
    EXPECT_EQ(lines[10], "HELLO" + std::string(75, ' '));
    EXPECT_EQ(decodeUtf8(lines[24]).back(), U'\u25A0');
    // Cell 0 holds glyph 1 (the smiley), cell 36 glyph 253 (the small 2), cell 73 glyph 0.
    EXPECT_EQ(decodeUtf8(lines[0])[0], U'\u263A');
    EXPECT_EQ(decodeUtf8(lines[0])[36], U'\u00B2');
    EXPECT_EQ(decodeUtf8(lines[0])[73], U' ');
}

// The cells of an ANSI dump read back: SGR colours to PC colours by the ANSI order red 1,
// green 2, yellow 3, blue 4, magenta 5, cyan 6, white 7.
struct ParsedCell {
    char32_t glyph;
    int foreground;
    int background;
};

// Faults are added to problems and the parsing goes on, so one failure shows them together.
std::vector<std::vector<ParsedCell>> parseAnsi(const std::string& dump, std::string& problems)
{
    // Indexed by the ANSI colour. The two orders differ in having the red and blue bits swapped:
    // ANSI 1 is PC 4, and ANSI 3 is PC 6.
    constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::vector<std::vector<ParsedCell>> rows;
    for (const std::string& line : splitLines(dump)) {
        const std::string reset = "\x1b[0m";
        if (line.size() < reset.size() ||
            line.compare(line.size() - reset.size(), reset.size(), reset) != 0)
            problems += "line without a reset at its end; ";
        const std::string body = line.substr(0, line.size() - reset.size());
        // -1 means no colour yet. It is set anew for each line, so a row that counts on the
        // colours of the row above is reported.
        int fg = -1;
        int bg = -1;
        std::vector<ParsedCell> cells;
        std::string glyphs;
        for (size_t i = 0; i < body.size();) {
            if (body[i] != '\x1b') {
                size_t next = body.find('\x1b', i);
                if (next == std::string::npos)
                    next = body.size();
                for (char32_t c : decodeUtf8(body.substr(i, next - i))) {
                    if (fg < 0 || bg < 0)
                        problems += "glyph before any colour; ";
                    cells.push_back({c, fg, bg});
                }
                i = next;
                continue;
            }
            const size_t end = body.find('m', i);
            // Skips the escape and the bracket and stops before the m. "\x1b[97;44m" leaves
            // "97;44": 97 gives foreground 7 + 8 = 15, and 44 gives background 1, as in attribute
            // 0x1F.
            std::istringstream params(body.substr(i + 2, end - i - 2));
            for (std::string p; std::getline(params, p, ';');) {
                const int code = std::stoi(p);
                if (code >= 30 && code <= 37)
                    fg = kAnsiToPc[code - 30];
                else if (code >= 90 && code <= 97)
                    fg = kAnsiToPc[code - 90] + 8;
                else if (code >= 40 && code <= 47)
                    bg = kAnsiToPc[code - 40];
                else
                    problems += "unexpected SGR " + p + "; ";
            }
            i = end + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(ScreenDump, AnsiColoursReadBackAsTheAttributes)
{
    const auto video = fixture();
    std::string problems;
    const auto rows = parseAnsi(host::screenAnsi(video.data()), problems);
    EXPECT_EQ(problems, "");
    ASSERT_EQ(rows.size(), 25u);
    for (size_t row = 0; row < 25; ++row) {
        ASSERT_EQ(rows[row].size(), 80u) << "row " << row;
        for (size_t column = 0; column < 80; ++column) {
            const size_t i = row * 80 + column;
            const uint8_t attribute = video[2 * i + 1];
            const ParsedCell& cell = rows[row][column];
            EXPECT_EQ(cell.foreground, attribute & 0x0F) << "cell " << i;
            // The top bit of the attribute is left out of the background: 0x1E and 0x9E both
            // expect 1.
            EXPECT_EQ(cell.background, (attribute >> 4) & 0x07) << "cell " << i;
        }
    }
    EXPECT_EQ(rows[10][0].glyph, U'H');
    EXPECT_EQ(rows[0][0].glyph, U'\u263A');
}

TEST(ScreenDump, FileNameChoosesTheFormat)
{
    const auto video = fixture();
    const testsupport::ScratchDir scratch("screen-dump");
    const std::string base = scratch.path().string();
    std::string error;

    struct Case {
        const char* name;
        std::string expected;
    };
    // The ending is matched in its exact case, so ".TXT" gets the raw bytes, as does a name
    // without an ending. The raw strings are built with a length because the screen contains zero
    // bytes.
    const Case cases[] = {
        {"/screen.txt", host::screenText(video.data())},
        {"/screen.ans", host::screenAnsi(video.data())},
        {"/screen.bin", std::string(reinterpret_cast<const char*>(video.data()), kBytes)},
        {"/screen.TXT", std::string(reinterpret_cast<const char*>(video.data()), kBytes)},
        {"/screen", std::string(reinterpret_cast<const char*>(video.data()), kBytes)},
    };
    for (const Case& c : cases) {
        const std::string path = base + c.name;
        EXPECT_TRUE(host::writeScreenDump(path, video.data(), error)) << c.name << ": " << error;
        EXPECT_EQ(readFile(path), c.expected) << c.name;
        std::remove(path.c_str());
    }

    const std::string missing = base + "/no/such/dir/screen.txt";
    EXPECT_FALSE(host::writeScreenDump(missing, video.data(), error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
}

} // namespace
