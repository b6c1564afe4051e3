/*
 * Checks the moving average that smoothFrame computes for each spectrum bin. A test writes
 * magnitudes into frameMagnitudes, calls smoothFrame, then reads the truncated average from
 * BinLevels and the level before it from previousLevels. All of these are globals, so the fixture
 * resets them before each test. The window length comes from settings.smooth, which start sets
 * before it calls resetSmoothing. Hand-worked sequences come first; the last test compares random
 * frames with a plain model.
 */
#include "spectrum/smoothing.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "app/settings.h"

namespace {

class SmoothingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        resetFrameSpectrum();
        resetSmoothingState();
    }

    // One frame whose magnitude is the same in every bin.
    static void frame(int magnitude)
    {
        for (uint8_t& m : frameMagnitudes)
            m = static_cast<uint8_t>(magnitude);
        smoothFrame();
    }

    // Begins a new window of the given length. The setting is stored first so that the reset runs
    // with the new length already in place.
    static void start(int smooth)
    {
        settings.smooth = static_cast<uint8_t>(smooth);
        resetSmoothing();
    }
};

// The expected levels are window sums divided by the full length, even while the window is still
// filling. With smooth 2 the frames 3, 0, 4, 1 give the sums 3, 3, 4, 5 and so the levels 1, 1, 2,
// 2.
TEST_F(SmoothingTest, LevelSequencesAfterAReset)
{
    struct Case {
        const char* name;
        int smooth;
        std::vector<int> magnitudes;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {"smooth 1 follows each frame", 1, {5, 0, 30, 255, 7}, {5, 0, 30, 255, 7}},
        {"smooth 4 climbs and falls",
         4,
         {12, 12, 12, 12, 12, 0, 0, 0, 0},
         {3, 6, 9, 12, 12, 9, 6, 3, 0}},
        {"smooth 3 truncates", 3, {1, 0, 0, 0}, {0, 0, 0, 0}},
        {"smooth 2 truncates odd sums", 2, {3, 0, 4, 1}, {1, 1, 2, 2}},
        {"240 and up average like any value", 2, {240, 255, 224, 0}, {120, 247, 239, 112}},
    };
    for (const Case& c : cases) {
        // start alone keeps the old levels, so each case also clears the whole state and does not
        // depend on the case before it.
        resetSmoothingState();
        start(c.smooth);
        for (size_t i = 0; i < c.magnitudes.size(); ++i) {
            frame(c.magnitudes[i]);
            for (int bin = 0; bin < kBins; ++bin)
                ASSERT_EQ(BinLevels[bin], c.levels[i])
                    << c.name << ", frame " << i << ", bin " << bin;
        }
    }
}

TEST_F(SmoothingTest, PreviousLevelsHoldTheLevelsBeforeTheLatestFrame)
{
    // With a window of one frame the level equals the magnitude, which leaves only the hand-over
    // to previousLevels to check.
    start(1);
    frame(4);
    EXPECT_EQ(previousLevels[0], 0);
    frame(9);
    EXPECT_EQ(previousLevels[0], 4);
    EXPECT_EQ(BinLevels[0], 9);
}

TEST_F(SmoothingTest, ResetEmptiesTheWindowButKeepsTheLevels)
{
    // Six frames are more than the window of four holds, so the level has settled at 20 before the
    // reset.
    start(4);
    for (int i = 0; i < 6; ++i)
        frame(20);
    ASSERT_EQ(BinLevels[3], 20);

    start(2);
    for (int bin = 0; bin < kBins; ++bin) {
        EXPECT_EQ(BinLevels[bin], 20) << "bin " << bin;
        EXPECT_EQ(previousLevels[bin], 0) << "bin " << bin;
    }

    // The old frames have left the window: the new one starts from zeros.
    frame(8);
    // The sum is 0 + 8 over a length of 2, so the level is 4. The previous level is the 20 that
    // survived the reset, not a zero.
    for (int bin = 0; bin < kBins; ++bin) {
        EXPECT_EQ(previousLevels[bin], 20) << "bin " << bin;
        EXPECT_EQ(BinLevels[bin], 4) << "bin " << bin;
    }
}

TEST_F(SmoothingTest, LongestWindowOfFullScaleFramesDoesNotOverflow)
{
    // The largest sum is 255 * 255 = 65025, which fits in an unsigned 16-bit value but not in a
    // signed one.
    start(255);
    // After f frames of 255 the sum is 255 f and the level f; from frame 255 on the level is 255.
    for (int f = 1; f <= 300; ++f) {
        frame(255);
        ASSERT_EQ(BinLevels[14], f < 255 ? f : 255) << "frame " << f;
    }
    frame(0);
    EXPECT_EQ(BinLevels[0], 254); // 254 * 255 / 255
}

TEST_F(SmoothingTest, ProgramLoadZeroesEverything)
{
    start(3);
    frame(200);
    frame(100);
    resetSmoothingState();
    for (int bin = 0; bin < kBins; ++bin) {
        EXPECT_EQ(BinLevels[bin], 0) << "bin " << bin;
        EXPECT_EQ(previousLevels[bin], 0) << "bin " << bin;
    }
    // The length is still 3 after this reset: 30 / 3 = 10. Had 200 and 100 stayed in the window,
    // the level would be 330 / 3 = 110.
    frame(30);
    EXPECT_EQ(BinLevels[0], 10); // nothing of the earlier frames is left in the window
}

TEST_F(SmoothingTest, AgreesWithAMovingAverageOfTheLastFrames)
{
    // The fixed seed repeats the same frames in every run, so a failure can be reproduced.
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> magnitude(0, 255);
    std::uniform_int_distribution<int> smallMagnitude(0, 30);
    std::uniform_int_distribution<int> smooths(1, 255);

    for (int run = 0; run < 40; ++run) {
        // The first five runs cover the lengths 1 to 5 in turn; the others draw from the whole
        // range up to 255.
        const int smooth = run < 5 ? run + 1 : smooths(random);
        start(smooth);
        // The window as the frames seen since the reset, zeros standing in for unseen ones.
        std::vector<std::deque<int>> windows(kBins, std::deque<int>(size_t(smooth), 0));
        // start does not clear BinLevels, so the model takes over the levels the previous run
        // left. They are what previousLevels must show after the first frame.
        std::vector<int> levels(BinLevels, BinLevels + kBins);
        // Long enough to replace the whole window at least twice, so frames leaving it are tested
        // as well as frames entering it.
        const int frames = smooth * 2 + 20;
        for (int f = 0; f < frames; ++f) {
            for (int bin = 0; bin < kBins; ++bin)
                frameMagnitudes[bin] =
                    static_cast<uint8_t>(run % 2 == 0 ? magnitude(random) : smallMagnitude(random));
            smoothFrame();
            for (int bin = 0; bin < kBins; ++bin) {
                auto& window = windows[size_t(bin)];
                window.pop_front();
                window.push_back(frameMagnitudes[bin]);
                int sum = 0;
                for (int v : window)
                    sum += v;
                const std::string where = "smooth " + std::to_string(smooth) + ", frame " +
                                          std::to_string(f) + ", bin " + std::to_string(bin);
                // The model's level is compared before it is updated below, while it still belongs
                // to the frame before.
                ASSERT_EQ(previousLevels[bin], levels[size_t(bin)]) << where;
                ASSERT_EQ(BinLevels[bin], sum / smooth) << where;
                levels[size_t(bin)] = sum / smooth;
            }
        }
    }
}

} // namespace
