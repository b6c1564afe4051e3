/*
 * Checks the 32-point spectrum of a sample block against a slow reference computed straight from
 * the defining sums. A test writes samples into emulated memory, and analyze() sets the skip, runs
 * analyzeFrame() and copies the 15 results out of the shared frameMagnitudes. The reference
 * reproduces the 16-bit wrap of the sums and the 8-bit wrap of the magnitudes, so the comparison
 * is exact even where a sum overflows. Hand-worked cases cover the edges, and seeded random frames
 * cover the rest.
 */
#include "spectrum/frame_spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "app/settings.h"
#include "support/machine_fixture.h"

namespace {

using Magnitudes = std::array<int, kBins>;
using Frame = std::array<int, 32>; // x[n], -128..127

// 16 cos(2 pi m / 32) rounded, m = 0..31.
constexpr int kTwiddle[32] = {16, 16,  15,  13,  11,  9,   6,   3,   0,   -3,  -6,
                              -9, -11, -13, -15, -16, -16, -16, -15, -13, -11, -9,
                              -6, -3,  0,   3,   6,   9,   11,  13,  15,  16};

// Reduces a sum to signed 16 bits: 32768 becomes -32768 and -41310 becomes 24226. The remainder of
// a negative number is negative in C++, hence the correction before the range is shifted.
int wrap16(int v)
{
    v %= 65536;
    if (v < 0)
        v += 65536;
    return v >= 32768 ? v - 65536 : v;
}

// One sum's share of a magnitude, the absolute value divided by 2048 and truncated. -32768 has no
// positive counterpart in 16 bits, so it stays negative and gives -32768 / 2048 = -16.
int halfReference(int v)
{
    if (v == -32768)
        return -16;
    return (v < 0 ? -v : v) / 2048;
}

// The defining sums P[k] and Q[k], reduced to signed 16 bits, and their magnitude.
Magnitudes referenceMagnitudes(const Frame& x)
{
    Magnitudes out{};
    // k = 0 and k = 16 have no row, so the result for k goes to index k - 1.
    for (int k = 1; k <= 15; ++k) {
        int p = 0;
        int q = 0;
        for (int n = 0; n < 32; ++n) {
            p += kTwiddle[(k * n) % 32] * x[size_t(n)];
            // Eight table steps are a quarter turn, which makes this the sum with the cosine
            // shifted by 90 degrees.
            q += kTwiddle[(k * n + 8) % 32] * x[size_t(n)];
        }
        // Wrapping once at the end gives the same result as wrapping after every addition. Adding
        // 256 keeps the dividend positive, so the result is a byte: -16 + 0 gives 240 and -16 - 16
        // gives 224.
        out[size_t(k - 1)] = (halfReference(wrap16(p)) + halfReference(wrap16(q)) + 256) % 256;
    }
    return out;
}

// The sum for k = 1 with its sign, which the magnitude no longer shows; a test uses it to confirm
// that its frame hits -32768.
int referenceP1(const Frame& x)
{
    int p = 0;
    for (int n = 0; n < 32; ++n)
        p += kTwiddle[n] * x[size_t(n)];
    return wrap16(p);
}

int referenceQ1(const Frame& x)
{
    int q = 0;
    for (int n = 0; n < 32; ++n)
        q += kTwiddle[(n + 8) % 32] * x[size_t(n)];
    return wrap16(q);
}

std::string show(const Magnitudes& m)
{
    std::string s;
    for (int v : m)
        s += std::to_string(v) + " ";
    return s;
}

// The offset is not zero, so a result that ignores it would differ, and there is room for a byte
// at position -1.
constexpr hw::FarPtr kBlock{0x2000, 0x0010};
// The last sample, n = 31, at the largest skip used here, 128.
constexpr int kLastPosition = 4096; // 32 * 128

class FrameSpectrumTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        resetSettings();
        resetFrameSpectrum();
        // 128 stands for x = 0, so a test starts from silence and sets only what it needs.
        fillBlock(128);
    }

    void poke(hw::FarPtr block, int position, int value)
    {
        // The cast wraps the offset at 64 KiB, which keeps the address in the same segment.
        hw::pokeByte(block.segment, static_cast<uint16_t>(block.offset + position),
                     static_cast<uint8_t>(value));
    }

    void fillBlock(int value)
    {
        for (int position = 0; position <= kLastPosition; ++position)
            poke(kBlock, position, value);
    }

    // Writes x[n] + 128 at position (n + 1) * skip.
    void writeFrame(const Frame& x, int skip, hw::FarPtr block = kBlock)
    {
        for (int n = 0; n < 32; ++n)
            poke(block, (n + 1) * skip, x[size_t(n)] + 128);
    }

    Magnitudes analyze(int skip, hw::FarPtr block = kBlock)
    {
        settings.skip = static_cast<uint8_t>(skip);
        analyzeFrame(block);
        // The results are copied because the next analysis overwrites frameMagnitudes.
        Magnitudes out{};
        for (int i = 0; i < kBins; ++i)
            out[size_t(i)] = frameMagnitudes[i];
        return out;
    }
};

TEST(BinMagnitude, HalvesAreTruncatedAndMinus32768CountsAsMinus16)
{
    struct Case {
        const char* name;
        uint16_t first;
        uint16_t second;
        int expected;
    };
    // The halves are computed apart and added as a byte. 32767 and -32767 give 15 + 15 = 30, while
    // -32768 and 32767 give -16 + 15 = -1, which is 255.
    const Case cases[] = {
        {"zero", 0x0000, 0x0000, 0},
        {"just below 2048", 2047, 0x0000, 0},
        {"2048", 2048, 0x0000, 1},
        {"-2048", 0xF800, 0x0000, 1},
        {"-2047", 0xF801, 0x0000, 0},
        {"32767 and -32767", 0x7FFF, 0x8001, 30},
        {"-32768 first", 0x8000, 0x0000, 240},
        {"-32768 second", 0x0000, 0x8000, 240},
        {"-32768 and 32767", 0x8000, 0x7FFF, 255},
        {"-32768 and -30720", 0x8000, 0x8800, 255},
        {"both -32768", 0x8000, 0x8000, 224},
    };
    for (const Case& c : cases)
        EXPECT_EQ(binMagnitude(c.first, c.second), c.expected) << c.name;
}

TEST_F(FrameSpectrumTest, EqualSamplesGiveZeroEverywhere)
{
    // Table entries 16 steps apart are opposite, so a constant cancels out in each of the 15 rows,
    // whatever its value.
    for (int value : {128, 0, 255, 37}) {
        fillBlock(value);
        EXPECT_EQ(analyze(9), Magnitudes{}) << "all samples " << value;
    }
}

TEST_F(FrameSpectrumTest, CosineAtABinCentreShowsOnlyInItsRow)
{
    // Row k - 1 for k = 1..15; k = 0 and 16 give nothing.
    const int expectedPeak[17] = {0, 14, 15, 16, 16, 16, 15, 14, 12, 14, 15, 16, 16, 16, 15, 14, 0};
    for (int skip : {1, 9, 23}) {
        for (int k = 0; k <= 16; ++k) {
            for (int position = 0; position <= kLastPosition; ++position) {
                const double angle = 2.0 * M_PI * k * position / (32.0 * skip);
                poke(kBlock, position, int(std::lround(128.0 + 100.0 * std::cos(angle))));
            }
            Magnitudes expected{};
            if (k >= 1 && k <= 15)
                expected[size_t(k - 1)] = expectedPeak[k];
            EXPECT_EQ(analyze(skip), expected) << "k " << k << " skip " << skip;
        }
    }
}

TEST_F(FrameSpectrumTest, SingleSampleAtTheFirstPosition)
{
    struct Case {
        int value;
        int expectedEveryRow;
    };
    // Only x[0] differs from zero, and its factors are 16 and 0 for each k. Value 0 gives 16 *
    // -128 = -2048 and so 1, while 255 gives 16 * 127 = 2032, which truncates to 0.
    for (const Case c : {Case{0, 1}, Case{255, 0}}) {
        for (int skip : {1, 9, 128}) {
            fillBlock(128);
            poke(kBlock, skip, c.value);
            Magnitudes expected{};
            expected.fill(c.expectedEveryRow);
            EXPECT_EQ(analyze(skip), expected) << "value " << c.value << " skip " << skip;
        }
    }
}

TEST_F(FrameSpectrumTest, FullScaleSquareWaveWrapsItsFirstBin)
{
    Frame x{};
    for (int n = 0; n < 32; ++n)
        x[size_t(n)] = n < 16 ? 127 : -128;
    writeFrame(x, 9);
    // In the first row P is 4080, giving 1, and Q is -162 * 255 = -41310, which wraps to 24226 and
    // gives 11. Together that is 12; without the wrap it would be 21.
    const Magnitudes expected{12, 0, 7, 0, 4, 0, 3, 0, 2, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(analyze(9), expected);
}

TEST_F(FrameSpectrumTest, SumOfExactlyMinus32768Gives240AndUp)
{
    // A frame whose P[1] is -32768. (Its Q[1] cannot be -32768 too: with samples of 0..255,
    // |P[1] + Q[1]| and |P[1] - Q[1]| stay below 65536, so 224 only arises from the sums alone.)
    const int samples[32] = {0,   0,   0,   0,   93,  90,  106, 75,  188, 177, 255,
                             147, 255, 255, 217, 255, 255, 255, 255, 255, 251, 153,
                             197, 248, 167, 1,   53,  0,   0,   80,  92,  0};
    Frame x{};
    for (int n = 0; n < 32; ++n)
        x[size_t(n)] = samples[n] - 128;
    ASSERT_EQ(referenceP1(x), -32768);
    const int q1 = referenceQ1(x);
    // Here q1 lies within -32767 to 32767, so its share is at most 15 and the total stays within a
    // byte.
    const int expectedRow0 = 240 + (q1 < 0 ? -q1 : q1) / 2048;

    writeFrame(x, 9);
    const Magnitudes got = analyze(9);
    EXPECT_EQ(got[0], expectedRow0);
    EXPECT_GE(got[0], 240);
    EXPECT_EQ(got, referenceMagnitudes(x));
}

TEST_F(FrameSpectrumTest, OnlyTheFramePositionsAreRead)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int skip : {1, 9, 24, 128}) {
        for (int position = 0; position <= kLastPosition; ++position)
            poke(kBlock, position, byte(random));
        const Magnitudes before = analyze(skip);
        for (int position = 0; position <= kLastPosition; ++position) {
            // Picks out the positions that do not belong to the frame. Position 0 is one of them,
            // since the first sample sits at skip.
            if (position == 0 || position % skip != 0 || position > 32 * skip)
                poke(kBlock, position, byte(random));
        }
        // The bytes just before and after the block's storage as well.
        poke(kBlock, -1, byte(random));
        poke(kBlock, kLastPosition + 1, byte(random));
        EXPECT_EQ(analyze(skip), before) << "skip " << skip;
    }
}

TEST_F(FrameSpectrumTest, AgreesWithTheDefiningSums)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> sample(-128, 127);
    std::uniform_int_distribution<int> small(-20, 20);
    std::bernoulli_distribution coin(0.5);

    std::vector<std::pair<std::string, Frame>> frames;
    Frame alternating{};
    Frame alternatingPairs{};
    // The alternating frames change sign every 1, 2 and 4 samples and swing over the full range.
    Frame alternatingQuads{};
    Frame ramp{};
    for (int n = 0; n < 32; ++n) {
        alternating[size_t(n)] = n % 2 == 0 ? 127 : -128;
        alternatingPairs[size_t(n)] = (n / 2) % 2 == 0 ? 127 : -128;
        alternatingQuads[size_t(n)] = (n / 4) % 2 == 0 ? -128 : 127;
        ramp[size_t(n)] = n * 8 - 128;
    }
    frames.emplace_back("alternating", alternating);
    frames.emplace_back("alternating pairs", alternatingPairs);
    frames.emplace_back("alternating quads", alternatingQuads);
    frames.emplace_back("ramp", ramp);
    for (int i = 0; i < 400; ++i) {
        Frame x{};
        for (int& v : x)
            v = sample(random);
        frames.emplace_back("random " + std::to_string(i), x);
    }
    // Only extreme samples, so that many sums come near or beyond the 16-bit limit; for k = 1 they
    // can reach 324 * 128 = 41472.
    for (int i = 0; i < 400; ++i) {
        Frame x{};
        for (int& v : x)
            v = coin(random) ? 127 : -128;
        frames.emplace_back("0/255 pattern " + std::to_string(i), x);
    }
    // Small samples keep the sums within 324 * 20 = 6480, where nothing wraps and the truncation
    // decides the result.
    for (int i = 0; i < 100; ++i) {
        Frame x{};
        for (int& v : x)
            v = small(random);
        frames.emplace_back("quiet " + std::to_string(i), x);
    }

    for (int skip : {1, 9, 23, 24, 128}) {
        for (const auto& [name, x] : frames) {
            // All 32 frame positions are overwritten, so what earlier frames or skips left
            // elsewhere in the block does not matter.
            writeFrame(x, skip);
            const Magnitudes expected = referenceMagnitudes(x);
            const Magnitudes got = analyze(skip);
            ASSERT_EQ(got, expected) << name << " skip " << skip << "\n  got      " << show(got)
                                     << "\n  expected " << show(expected);
        }
    }
}

TEST_F(FrameSpectrumTest, PositionsAreOffsetsWithinTheBlocksSegment)
{
    // A block near the end of its segment: the offsets wrap to the start of the same segment.
    const hw::FarPtr block{0x3000, 0xFF00};
    std::mt19937 random(99);
    std::uniform_int_distribution<int> sample(-128, 127);
    Frame x{};
    for (int& v : x)
        v = sample(random);
    writeFrame(x, 128, block);
    // Confirms that the test data itself wrapped: 0xFF00 + 4096 is 0x10F00, which is offset 0x0F00
    // in the same segment. With skip 128 the wrap begins at the second sample, at offset 0.
    EXPECT_EQ(hw::peekByte(0x3000, 0x0F00), x[31] + 128); // position 4096 wrapped
    EXPECT_EQ(analyze(128, block), referenceMagnitudes(x));
}

} // namespace
