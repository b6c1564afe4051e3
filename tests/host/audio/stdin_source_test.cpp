// Raw 16-bit samples on a pipe: little-endian order, values, samples split across writes, a
// reader that waits for its samples, the end of the input, and a rate of 0 refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/audio/input_error.h"
#include "host/audio/stdin_source.h"

namespace {

class Pipe {
public:
    Pipe()
    {
        if (pipe(ends_) != 0)
            throw std::runtime_error("pipe failed");
    }
    ~Pipe()
    {
        closeWriter();
        close(ends_[0]);
    }
    int reader() const { return ends_[0]; }
    void write(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(::write(ends_[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void closeWriter()
    {
        if (ends_[1] >= 0)
            close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2] = {-1, -1};
};

TEST(StdinSource, ReadsLittleEndianSamplesWaitingForThemUntilTheEnd)
{
    Pipe pipe;
    host::StdinReader reader(pipe.reader(), 22050);
    EXPECT_EQ(reader.rateHz(), 22050.0);
    // 0x4000 = 16384 (0.5), 0x8000 = -32768 (-1), 0xFFFF = -1, 0x7FFF = 32767; the last sample
    // comes in two writes, a moment apart, so the reader must wait for its second byte.
    pipe.write({0x00, 0x40, 0x00, 0x80, 0xFF, 0xFF, 0xFF});
    std::thread writer([&pipe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipe.write({0x7F, 0x34, 0x12, 0x56});
        pipe.closeWriter();
    });
    float samples[4] = {};
    ASSERT_EQ(reader.read(samples, 4), 4u);
    EXPECT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1], -1.0f);
    EXPECT_EQ(samples[2], -1.0f / 32768);
    EXPECT_EQ(samples[3], 32767.0f / 32768);
    writer.join();
    // 0x1234, then a lone byte that is no sample, then the end.
    ASSERT_EQ(reader.read(samples, 4), 1u);
    EXPECT_EQ(samples[0], 4660.0f / 32768);
    EXPECT_EQ(reader.read(samples, 4), 0u);
}

TEST(StdinSource, SmallReadsAreServedFromOneReadOfThePipeWithoutWaitingForMore)
{
    Pipe pipe;
    host::StdinReader reader(pipe.reader(), 48000);
    // 300 samples and the first byte of one more, with the pipe left open: the first read takes
    // all the pipe holds, and the next ones are served from it, down to the last whole sample.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 300; ++i)
        bytes.insert(bytes.end(), {static_cast<uint8_t>(i), 0x01});
    bytes.push_back(0x02);
    pipe.write(bytes);
    float samples[200] = {};
    ASSERT_EQ(reader.read(samples, 10), 10u);
    EXPECT_EQ(reader.availableNow(), 290u);
    ASSERT_EQ(reader.read(samples, 200), 200u);
    EXPECT_EQ(samples[0], static_cast<float>(0x010A) / 32768);
    ASSERT_EQ(reader.read(samples, 90), 90u);
    EXPECT_EQ(samples[89], static_cast<float>(0x012B) / 32768);
    EXPECT_EQ(reader.availableNow(), 0u);
    // The held byte and the one that completes it make one sample again.
    pipe.write({0x80, 0x00});
    ASSERT_EQ(reader.read(samples, 1), 1u);
    EXPECT_EQ(samples[0], static_cast<float>(static_cast<int16_t>(0x8002)) / 32768);
}

TEST(StdinSource, RateZeroIsRefused)
{
    EXPECT_THROW(host::StdinReader(0, 0), host::InputError);
}

} // namespace
