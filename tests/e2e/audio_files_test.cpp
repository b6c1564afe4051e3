// The real program on audio files that libsndfile wrote, in every format it reads, on stereo
// files, on raw samples from standard input, and on files it cannot use.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clean_recording.h"

namespace {

using e2e::morsecard;
using e2e::quote;
using e2e::runCommand;
using e2e::RunResult;
using e2e::ScratchDir;
using e2e::trimmed;

constexpr const char* kText = e2e::kCleanText;
using e2e::cleanSamples;
using e2e::decodeFile;
using e2e::kCleanArgs;

TEST(AudioFiles, EveryFormatDecodesToItsText)
{
    struct Case {
        const char* name;
        const char* file;
        const char* generator; // cwgen arguments
    };
    const Case cases[] = {
        {"WAV 16-bit at 48000 Hz", "cw.wav", "--format s16 --rate 48000"},
        {"WAV float at 48000 Hz", "cw.wav", "--format float --rate 48000"},
        {"FLAC at 48000 Hz", "cw.flac", "--format flac --rate 48000"},
        {"Ogg Vorbis at 44100 Hz", "cw.ogg", "--format ogg --rate 44100"},
        {"MP3 at 44100 Hz", "cw.mp3", "--format mp3 --rate 44100"},
        {"MP3 at 48000 Hz", "cw.mp3", "--format mp3 --rate 48000"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string file = e2e::generate(dir, c.file, kCleanArgs + " " + c.generator);
        const RunResult r = decodeFile(dir, file);
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(trimmed(r.out), kText) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(AudioFiles, StereoChannelsAreAveraged)
{
    // The tone on the left; on the right silence, or the tone inverted, which the average
    // cancels. At +6 dB the average of tone and silence has the tone's own level again.
    struct Case {
        const char* name;
        float right; // the right channel as a multiple of the left one
        std::string text;
    };
    const Case cases[] = {
        {"tone and silence", 0.0f, kText},
        {"tone and its inverse", -1.0f, ""},
    };
    const std::vector<float> tone = cleanSamples(48000.0);
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<float> frames;
        for (const float x : tone) {
            frames.push_back(x);
            frames.push_back(c.right * x);
        }
        const std::string file = (dir / "stereo.wav").string();
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        const auto count = static_cast<sf_count_t>(tone.size());
        ASSERT_EQ(sf_writef_float(out, frames.data(), count), count);
        sf_close(out);

        const RunResult r = decodeFile(dir, file, " --gain 6.02");
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(trimmed(r.out), c.text) << c.name;
    }
}

TEST(AudioFiles, RawSamplesOnStandardInputDecode)
{
    // Signed 16-bit little-endian mono, as a receiver program would pipe it.
    ScratchDir dir;
    const std::vector<float> samples = cleanSamples(48000.0);
    std::string bytes;
    for (const float x : samples) {
        const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767.0f)));
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    }
    const std::string raw = (dir / "cw.s16").string();
    std::ofstream(raw, std::ios::binary) << bytes;
    // The shell reads the samples into the program; the test's own input stays /dev/null.
    const RunResult r =
        runCommand(dir,
                   "sh -c " + quote(std::string(MORSECARD_BINARY) +
                                    " --headless --input - --input-rate 48000 <" + quote(raw)),
                   "-u BLASTER");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(trimmed(r.out), kText);
}

TEST(AudioFiles, UnusableFilesGiveOneLineAndExitCode2)
{
    ScratchDir dir;
    const std::string ogg = e2e::generate(dir, "cw.ogg", kCleanArgs + " --format ogg");
    // Cut inside its headers, before any audio.
    std::ofstream(dir / "cut.ogg", std::ios::binary) << e2e::readFile(ogg).substr(0, 3000);
    std::ofstream(dir / "empty.wav", std::ios::binary);
    std::ofstream(dir / "notes.wav") << "these are not the samples you are looking for\n";
    std::filesystem::create_directory(dir / "folder.wav");
    // Bytes that are no audio at all, in a file named like one a noisy decoder takes.
    std::string noise(5000, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    std::ofstream(dir / "noise.mp3", std::ios::binary) << noise;

    struct Case {
        const char* file;
        const char* reason; // a part of the message
    };
    const Case cases[] = {
        {"cut.ogg", "truncated or corrupt"},
        {"empty.wav", "empty"},
        {"notes.wav", "not an audio file"},
        {"missing.wav", "No such file"},
        {"folder.wav", "folder"},
        {"noise.mp3", "not an audio file"},
    };
    for (const Case& c : cases) {
        const RunResult r = decodeFile(dir, c.file);
        EXPECT_EQ(r.exitCode, 2) << c.file << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.file << ": " << r.err;
        EXPECT_EQ(r.err.rfind("morsecard: ", 0), 0u) << c.file << ": " << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos) << c.file << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.file << ": " << r.err;
    }
}

} // namespace
