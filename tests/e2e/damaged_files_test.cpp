// Damaged audio files, as a user meets them: cut short, a header with an absurd rate, a float
// file with a non-finite sample, an MP3 with broken frames, an Ogg file with broken headers.
// Each either decodes its text or stops with the program's own one line, and nothing of the
// libraries reaches standard error. Run without any sanitizer options of their own, so that
// the sanitizer builds check the program's own suppressions.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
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

size_t lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The clean recording written by libsndfile in a format cwgen does not write.
void writeWithLibsndfile(const std::string& path, int format, const std::vector<float>& samples,
                         int rateHz)
{
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = 1;
    info.format = format;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    const auto count = static_cast<sf_count_t>(samples.size());
    ASSERT_EQ(sf_write_float(out, samples.data(), count), count);
    sf_close(out);
}

TEST(DamagedFiles, CutShortDecodesUpToTheCutThenSaysSoInOneLine)
{
    struct Case {
        const char* name;
        const char* file;
        const char* generator; // cwgen arguments; none: AIFF through libsndfile
    };
    const Case cases[] = {
        {"WAV", "cw.wav", "--format s16 --rate 48000"},
        {"WAV float", "cw.wav", "--format float --rate 22050"},
        {"AIFF", "cw.aiff", nullptr},
        {"FLAC", "cw.flac", "--format flac --rate 48000"},
        {"Ogg Vorbis", "cw.ogg", "--format ogg --rate 44100"},
        {"MP3", "cw.mp3", "--format mp3 --rate 44100"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string file = (dir / c.file).string();
        if (c.generator != nullptr)
            file = e2e::generate(dir, c.file, kCleanArgs + " " + c.generator);
        else
            writeWithLibsndfile(file, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, cleanSamples(48000.0),
                                48000);
        const std::string whole = e2e::readFile(file);
        const std::string cut = (dir / (std::string("cut-") + c.file)).string();
        std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() * 6 / 10);

        const RunResult r = decodeFile(dir, cut);
        EXPECT_EQ(r.exitCode, 2) << c.name << ": " << r.err;
        // The text up to the cut (its last character may be cut in two).
        const std::string text = trimmed(r.out);
        EXPECT_GE(text.size(), 5u) << c.name << ": " << r.out;
        EXPECT_EQ(std::string(kText).substr(0, text.size() - 1), text.substr(0, text.size() - 1))
            << c.name << ": " << r.out;
        EXPECT_EQ(lines(r.err), 1u) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("morsecard: '" + cut + "' ended early, truncated or corrupt", 0), 0u)
            << c.name << ": " << r.err;
    }
}

// Where the pages of an Ogg file end: each is 27 bytes, its lacing values, then their sum.
std::vector<size_t> oggPageEnds(const std::string& bytes)
{
    std::vector<size_t> ends;
    for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
        const auto lacing = static_cast<uint8_t>(bytes[at + 26]);
        size_t body = 0;
        for (size_t i = 0; i < lacing; ++i)
            body += static_cast<uint8_t>(bytes[at + 27 + i]);
        at += 27 + lacing + body;
        ends.push_back(at);
    }
    return ends;
}

// Where the frames of an MPEG-1 Layer III file at 44100 Hz end, as libsndfile writes it (no
// ID3v2 tag): 144 * bit rate / rate bytes, and the padding byte.
std::vector<size_t> mp3FrameEnds(const std::string& bytes)
{
    static constexpr unsigned kKbits[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                            112, 128, 160, 192, 224, 256, 320};
    std::vector<size_t> ends;
    for (size_t at = 0; at + 4 <= bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF &&
                        (static_cast<uint8_t>(bytes[at + 1]) & 0xFE) == 0xFA;) {
        const auto b = static_cast<uint8_t>(bytes[at + 2]);
        at += 144 * kKbits[b >> 4] * 1000 / 44100 + ((b >> 1) & 1u);
        ends.push_back(at);
    }
    return ends;
}

TEST(DamagedFiles, OggAndMp3CutAnywhereSaySoOnAPathAndOnStandardInput)
{
    // Neither decoder can tell these cuts: a stream's length is unknown to libsndfile, and an
    // MP3 header's frame count is an estimate from its bit rate.
    ScratchDir dir;
    const std::string ogg =
        e2e::readFile(e2e::generate(dir, "cw.ogg", kCleanArgs + " --rate 44100 --format ogg"));
    const std::string mp3 =
        e2e::readFile(e2e::generate(dir, "cw.mp3", kCleanArgs + " --rate 44100 --format mp3"));
    const std::string id3v1 = "TAG" + std::string("CQ TEST") + std::string(118, '\0');
    const std::vector<size_t> pages = oggPageEnds(ogg);
    const std::vector<size_t> frames = mp3FrameEnds(mp3);
    ASSERT_GT(pages.size(), 5u);
    ASSERT_EQ(pages.back(), ogg.size());
    ASSERT_EQ(frames.back(), mp3.size());
    const size_t page = pages.size() * 6 / 10;
    const size_t frame = frames.size() * 6 / 10;
    struct Case {
        const char* name;
        std::string bytes;
        bool cut;
    };
    const Case cases[] = {
        {"Ogg whole", ogg, false},
        {"Ogg cut inside a page", ogg.substr(0, (pages[page] + pages[page + 1]) / 2), true},
        {"Ogg cut where a page ends", ogg.substr(0, pages[page]), true},
        {"Ogg cut inside a page's header", ogg.substr(0, pages[page] + 20), true},
        {"MP3 whole", mp3, false},
        {"MP3 with an ID3v1 tag, whole", mp3 + id3v1, false},
        {"MP3 cut inside a frame", mp3.substr(0, (frames[frame] + frames[frame + 1]) / 2), true},
        {"MP3 cut inside the last frame", mp3.substr(0, mp3.size() - 100), true},
        {"MP3 cut where a frame ends (its Xing frame counts them)", mp3.substr(0, frames[frame]),
         true},
        {"MP3 with an ID3v1 tag, cut inside the tag", (mp3 + id3v1).substr(0, mp3.size() + 60),
         true},
    };
    for (const Case& c : cases) {
        const std::string name = (dir / (c.cut ? "cut" : "whole")).string() +
                                 (c.bytes.compare(0, 4, "OggS") == 0 ? ".ogg" : ".mp3");
        std::ofstream(name, std::ios::binary) << c.bytes;
        for (const bool piped : {false, true}) {
            const RunResult r = piped ? runCommand(dir,
                                                   "sh -c " + quote("cat " + quote(name) + " | " +
                                                                    morsecard() + " --headless -"),
                                                   "-u BLASTER")
                                      : decodeFile(dir, name);
            const std::string how = std::string(c.name) + (piped ? " on stdin" : " as a path");
            const std::string shown = piped ? "standard input" : "'" + name + "'";
            if (!c.cut) {
                EXPECT_EQ(r.exitCode, 0) << how << ": " << r.err;
                EXPECT_EQ(r.err, "") << how;
                EXPECT_EQ(trimmed(r.out), kText) << how;
                continue;
            }
            EXPECT_EQ(r.exitCode, 2) << how << ": " << r.err;
            EXPECT_EQ(lines(r.err), 1u) << how << ": " << r.err;
            EXPECT_NE(r.err.find("ended early, truncated or corrupt ("), std::string::npos)
                << how << ": " << r.err;
            EXPECT_NE(r.err.find("): the audio before that was decoded\n"), std::string::npos)
                << how << ": " << r.err;
            // The text up to the cut (its last character may be cut in two).
            const std::string text = trimmed(r.out);
            EXPECT_GE(text.size(), 5u) << how << ": " << r.out;
            EXPECT_EQ(std::string(kText).substr(0, text.size() - 1),
                      text.substr(0, text.size() - 1))
                << how << ": " << r.out;
        }
    }
}

TEST(DamagedFiles, HeaderRatesOutsideTheReadableRangeAreRefused)
{
    // A WAV whose header says the rate is 1, 2 or 7 Hz (or just past either bound): a clip of
    // seconds would be hours of audio at that rate.
    ScratchDir dir;
    const std::string file = e2e::generate(dir, "cw.wav", kCleanArgs + " --rate 8000");
    const std::string whole = e2e::readFile(file);
    for (const uint32_t rate : {1u, 2u, 7u, 999u, 384001u}) {
        std::string bytes = whole;
        const uint32_t fields[] = {rate, rate * 2}; // sample rate, bytes per second
        for (size_t f = 0; f < 2; ++f)
            for (size_t b = 0; b < 4; ++b)
                bytes[24 + 4 * f + b] = static_cast<char>((fields[f] >> (8 * b)) & 0xFF);
        const std::string name = "rate" + std::to_string(rate) + ".wav";
        std::ofstream(dir / name, std::ios::binary) << bytes;
        for (const char* extra : {"", " --receiver off"}) {
            const RunResult r = decodeFile(dir, name, extra);
            EXPECT_EQ(r.exitCode, 2) << rate << extra << ": " << r.err;
            EXPECT_EQ(r.out, "") << rate << extra;
            EXPECT_EQ(r.err, "morsecard: cannot read '" + name + "': its header gives a rate of " +
                                 std::to_string(rate) +
                                 " Hz, outside the 1000 to 384000 Hz that can be read (the "
                                 "header is damaged, or resample the file)\n")
                << rate << extra;
        }
    }
}

TEST(DamagedFiles, ANonFiniteFloatSampleIsSilenceToTheGain)
{
    // One sample a third of the way in, inside the text; the automatic gain averages the power
    // over seconds, so a sample it cannot square would end the text there.
    const std::vector<float> clean = cleanSamples(48000.0);
    struct Case {
        const char* name;
        float sample;
    };
    const Case cases[] = {
        {"+Inf", std::numeric_limits<float>::infinity()},
        {"-Inf", -std::numeric_limits<float>::infinity()},
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"3e38", 3e38f},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<float> samples = clean;
        samples[samples.size() / 3] = c.sample;
        const std::string file = (dir / "bad.wav").string();
        writeWithLibsndfile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, samples, 48000);
        for (const char* extra : {" --gain auto --receiver off", ""}) {
            const RunResult r = decodeFile(dir, file, extra);
            EXPECT_EQ(r.exitCode, 0) << c.name << extra << ": " << r.err;
            EXPECT_EQ(trimmed(r.out), kText) << c.name << extra;
        }
    }
}

TEST(DamagedFiles, BrokenMp3AndOggFramesGiveNoLibraryLines)
{
    // Bytes of the audio frames overwritten at random (the headers stay whole): the decoders
    // resynchronise or give up, and say so on standard error themselves unless kept quiet.
    // Under LeakSanitizer a broken Ogg file also leaves libvorbis's leak behind.
    ScratchDir dir;
    const std::string mp3 =
        e2e::readFile(e2e::generate(dir, "cw.mp3", kCleanArgs + " --rate 44100 --format mp3"));
    const std::string ogg =
        e2e::readFile(e2e::generate(dir, "cw.ogg", kCleanArgs + " --rate 44100 --format ogg"));
    std::mt19937 random(11);
    for (int k = 0; k < 8; ++k) {
        for (const auto& [whole, suffix, from] :
             {std::tuple{&mp3, ".mp3", size_t{500}}, std::tuple{&ogg, ".ogg", size_t{60}}}) {
            std::string bytes = *whole;
            for (int i = 0; i < 40; ++i)
                bytes[from + random() % (bytes.size() - from)] = static_cast<char>(random());
            const std::string name = "broken" + std::to_string(k) + suffix;
            std::ofstream(dir / name, std::ios::binary) << bytes;
            const RunResult r = decodeFile(dir, name);
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2)
                << name << ": " << r.exitCode << " " << r.err;
            EXPECT_LE(lines(r.err), 1u) << name << ": " << r.err;
            EXPECT_TRUE(r.err.empty() || r.err.rfind("morsecard: ", 0) == 0)
                << name << ": " << r.err;
            EXPECT_EQ(r.exitCode == 0, r.err.empty()) << name << ": " << r.err;
        }
    }
}

} // namespace
