// The card feed at the card's own rate: a source whose integer rate is the card's integer rate
// passes sample for sample, each byte exactly the rounding of its level, and any other rate is
// resampled; across changes of the card's rate a file's shortcut straight to the card gives
// exactly what the general path gives.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "host/audio/audio_file.h"
#include "host/audio/resampler.h"
#include "station/audio_source.h"

namespace {

using audiotest::MemoryAudio;
using audiotest::ScratchFolder;
using audiotest::writeFrames;

// Levels as standard input and 16-bit files give them, s / 32768: both ends, every rounding
// edge of the 8-bit conversion and its neighbours, then random samples.
std::vector<short> sixteenBitSamples(size_t count, unsigned seed)
{
    std::vector<short> samples = {-32768, 32767, 0, -1, 1, 32639, 32640, -32640, -32641};
    for (int k = -128; k < 128; ++k)
        for (const int d : {-129, -128, -127})
            samples.push_back(static_cast<short>(k * 256 + d + 128));
    std::mt19937 random(seed);
    while (samples.size() < count)
        samples.push_back(static_cast<short>(random() & 0xFFFF));
    samples.resize(count);
    return samples;
}

std::vector<float> levelsOf(const std::vector<short>& samples)
{
    std::vector<float> levels;
    for (const short s : samples)
        levels.push_back(static_cast<float>(s) / 32768.0f);
    return levels;
}

// The card's reads: blocks of 750, at the divisor of each stage for its number of blocks (the
// last stage to the end).
std::vector<uint8_t> readStages(pc::SampleSource& feed,
                                const std::vector<std::pair<uint32_t, size_t>>& stages)
{
    std::vector<uint8_t> all;
    uint8_t block[750];
    for (size_t i = 0; i < stages.size(); ++i) {
        feed.setCardRate(stages[i].first);
        for (size_t b = 0; i + 1 == stages.size() || b < stages[i].second; ++b) {
            const size_t got = feed.read(block, sizeof block);
            all.insert(all.end(), block, block + got);
            if (got < sizeof block)
                return all;
        }
    }
    return all;
}

TEST(PassThrough, OnlyTheCardsIntegerRatePassesAndThenEverySampleIsItsRoundedLevel)
{
    struct Case {
        const char* name;
        double sourceHz;
        uint32_t divisor;
        bool passes;
    };
    const Case cases[] = {
        {"45454 at time constant 234", 45454.0, 22, true},
        {"22222 at time constant 211", 22222.0, 45, true},
        {"3906 at time constant 0", 3906.0, 256, true},
        {"1000000 at time constant 255", 1000000.0, 1, true},
        {"45455, the card's rate rounded", 45455.0, 22, false},
        {"45454.5, not an integer", 45454.5, 22, false},
        {"22222 at time constant 234", 22222.0, 22, false},
        {"48000", 48000.0, 22, false},
    };
    const std::vector<short> samples = sixteenBitSamples(20011, 3);
    for (const Case& c : cases) {
        host::CardFeed feed(std::make_unique<MemoryAudio>(levelsOf(samples), c.sourceHz));
        const std::vector<uint8_t> out = readStages(feed, {{c.divisor, 0}});
        EXPECT_EQ(feed.passThrough(), c.passes) << c.name;
        if (!c.passes)
            continue;
        ASSERT_EQ(out.size(), samples.size()) << c.name;
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(out[i], station::toCardSample(samples[i] / 32768.0))
                << c.name << ": sample " << i << " = " << samples[i];
    }
}

TEST(PassThrough, AFilesShortcutGivesWhatTheGeneralPathGivesAcrossRateChanges)
{
    // Passed through, resampled, passed through again (first the resampler's drained rest,
    // then the file from where it stopped), and once more; and a file that is resampled from
    // the start before it passes through.
    const std::vector<std::vector<std::pair<uint32_t, size_t>>> schedules = {
        {{22, 7}, {45, 5}, {22, 9}, {45, 3}, {22, 0}},
        {{45, 4}, {22, 0}},
        {{22, 0}},
    };
    const std::vector<short> samples = sixteenBitSamples(3 * 45454 + 321, 9);
    std::vector<short> eightBit;
    for (const short s : samples)
        eightBit.push_back(static_cast<short>(s & 0xFF00)); // exact in 8 bits
    ScratchFolder folder;
    struct File {
        const char* name;
        int format;
        const std::vector<short>* samples;
    };
    const File files[] = {
        {"u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, &eightBit},
        {"s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, &samples},
    };
    for (const File& f : files) {
        const std::string path = folder.file(std::string(f.name) + ".wav");
        writeFrames(path, f.format, 45454, 1, *f.samples);
        for (size_t s = 0; s < schedules.size(); ++s) {
            host::FileSource file(path);
            host::CardFeed general(std::make_unique<MemoryAudio>(levelsOf(*f.samples), 45454.0));
            const std::vector<uint8_t> fromFile = readStages(file, schedules[s]);
            const std::vector<uint8_t> expected = readStages(general, schedules[s]);
            ASSERT_EQ(fromFile.size(), expected.size()) << f.name << " schedule " << s;
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(fromFile[i], expected[i])
                    << f.name << " schedule " << s << " sample " << i;
            if (s == 2) {
                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_EQ(expected[i], station::toCardSample((*f.samples)[i] / 32768.0))
                        << f.name << " sample " << i;
            }
        }
    }
}

} // namespace
