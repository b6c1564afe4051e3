// Audio files on a pipe: decoded as they come, while the writer is still writing (the reader
// neither waits for the end nor holds the whole stream), to the same samples as the file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_support.h"
#include "host/audio/audio_file.h"
#include "host/audio/cw_generator.h"
#include "host/audio/pipe_stream.h"

namespace {

using audiotest::ScratchFolder;

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes bytes into a pipe from a thread of its own, up to a point, and the rest once told.
class PipeWriter {
public:
    PipeWriter(std::string bytes, size_t first) : bytes_(std::move(bytes))
    {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        std::signal(SIGPIPE, SIG_IGN);
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
        thread_ = std::thread([this, first] {
            write(0, first);
            release_.get_future().wait();
            write(first, bytes_.size());
            ::close(writeEnd_);
        });
    }
    // A reader that stops early leaves the writer with a closed pipe, not a signal.
    ~PipeWriter()
    {
        ::close(readEnd_);
        release();
        thread_.join();
    }
    int fd() const { return readEnd_; }
    // The rest of the bytes may go.
    void release()
    {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }

private:
    void write(size_t from, size_t to)
    {
        while (from < to) {
            const ssize_t n = ::write(writeEnd_, bytes_.data() + from, to - from);
            if (n <= 0)
                return;
            from += static_cast<size_t>(n);
        }
    }

    std::string bytes_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::promise<void> release_;
    bool released_ = false;
    std::thread thread_;
};

TEST(PipeStream, AFileOnAPipeDecodesWhileItIsWrittenToTheFileSamples)
{
    // A minute of CW: longer, in every format, than the most the stream reads ahead while a
    // file is opened. Only the first third is written until the first samples are out.
    host::CwSignal signal;
    signal.text = "CQ CQ DE TEST TEST TEST = PARIS PARIS PARIS 73 73 73";
    signal.wpm = 8.0;
    signal.amplitude = 0.5;
    signal.leadSeconds = 0.5;
    signal.tailSeconds = 1.0;
    struct Case {
        const char* name;
        host::AudioFormat format;
        uint32_t rateHz;
    };
    const Case cases[] = {
        {"WAV 16-bit", host::AudioFormat::S16, 48000},
        {"WAV float", host::AudioFormat::Float, 22050},
        {"FLAC", host::AudioFormat::Flac, 48000},
        {"Ogg Vorbis", host::AudioFormat::Ogg, 44100},
        {"MP3", host::AudioFormat::Mp3, 44100},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        signal.rateHz = c.rateHz;
        const std::vector<float> samples = host::generateCw(signal);
        ASSERT_GT(samples.size(), 60u * c.rateHz) << c.name;
        const std::string path = folder.file("cw");
        host::writeAudioFile(path, samples, c.rateHz, c.format);
        const std::string bytes = fileBytes(path);

        host::SoundFileReader fromFile(path);
        std::vector<float> expected(samples.size() + c.rateHz);
        expected.resize(fromFile.read(expected.data(), expected.size()));

        PipeWriter writer(bytes, bytes.size() / 3);
        auto stream = std::make_unique<host::PipeStream>(writer.fd());
        ASSERT_TRUE(host::looksLikeContainer(*stream)) << c.name;
        // Opening and the first second, while two thirds of the file are still to come.
        std::vector<float> got(c.rateHz);
        auto opened = std::async(std::launch::async, [&] {
            auto reader = std::make_unique<host::SoundFileReader>(std::move(stream), "stdin");
            got.resize(reader->read(got.data(), got.size()));
            return reader;
        });
        const bool early = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        writer.release();
        std::unique_ptr<host::SoundFileReader> reader = opened.get();
        EXPECT_TRUE(early) << c.name << ": the reader waited for the end of the stream";
        EXPECT_EQ(reader->rateHz(), static_cast<double>(c.rateHz)) << c.name;
        std::vector<float> rest(expected.size() + c.rateHz);
        rest.resize(reader->read(rest.data(), rest.size()));
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
    }
}

TEST(PipeStream, ReadsFarAheadFindNothingAndTheHeadIsKeptWhileOpening)
{
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    PipeWriter writer(bytes, bytes.size());
    host::PipeStream stream(writer.fd());
    char buffer[16];
    // Ahead within the skip: read up to there.
    EXPECT_EQ(stream.seek(1000, SEEK_SET), 1000);
    ASSERT_EQ(stream.read(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), bytes.substr(1000, sizeof buffer));
    // Too far ahead, and the end, which is not known.
    EXPECT_EQ(stream.seek(host::PipeStream::kMaxSkipBytes * 2, SEEK_CUR),
              1016 + host::PipeStream::kMaxSkipBytes * 2);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(stream.seek(-128, SEEK_END), -1);
    // Back to the head.
    EXPECT_EQ(stream.seek(0, SEEK_SET), 0);
    ASSERT_EQ(stream.read(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), bytes.substr(0, sizeof buffer));
    // Once opened, what lies well behind the reader is gone.
    stream.endOpening();
    std::vector<char> big(2 << 20);
    ASSERT_EQ(stream.read(big.data(), big.size()), big.size());
    EXPECT_EQ(stream.seek(0, SEEK_SET), 0);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(stream.seek((2 << 20) + 16 - 100, SEEK_SET), (2 << 20) + 16 - 100);
    ASSERT_EQ(stream.read(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer),
              bytes.substr((2 << 20) + 16 - 100, sizeof buffer));
}

} // namespace
