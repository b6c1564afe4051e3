// Audio files as the card's input: 8-bit files byte for byte, the rounding of wider samples,
// channels averaged, chunked reading to the exact end, the formats the generator writes, and
// the messages for files that cannot be used.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "host/audio/audio_file.h"
#include "host/audio/input_error.h"

namespace {

using audiotest::ScratchFolder;
using audiotest::writeFrames;

constexpr uint32_t kDivisor45454 = 22; // time constant 234
constexpr uint32_t kDivisor22222 = 45; // time constant 211

// Reads a source to its end in blocks of the card's 750 samples.
std::vector<uint8_t> readAll(pc::SampleSource& source, uint32_t divisor)
{
    source.setCardRate(divisor);
    std::vector<uint8_t> all;
    uint8_t block[750];
    for (;;) {
        const size_t got = source.read(block, sizeof block);
        all.insert(all.end(), block, block + got);
        if (got < sizeof block)
            return all;
    }
}

std::string messageOf(const std::string& path)
{
    try {
        host::FileSource source(path);
        readAll(source, kDivisor45454);
    } catch (const host::InputError& e) {
        return e.what();
    }
    return "(no error)";
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AudioFile, EightBitFileAtTheCardRateIsTakenByteForByte)
{
    ScratchFolder folder;
    // Every byte value, then noise, longer than a decoding chunk and not a whole number of
    // blocks.
    std::vector<uint8_t> bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<uint8_t>(b));
    std::mt19937 random(7);
    while (bytes.size() < 10007)
        bytes.push_back(static_cast<uint8_t>(random() & 0xFF));
    std::vector<float> levels;
    for (const uint8_t b : bytes)
        levels.push_back(static_cast<float>((b - 128) / 128.0));
    for (const auto& [name, rateHz, divisor] :
         {std::tuple{"45454", 45454u, kDivisor45454}, std::tuple{"22222", 22222u, kDivisor22222}}) {
        const std::string path = folder.file(std::string("u8-") + name + ".wav");
        host::writeAudioFile(path, levels, rateHz, host::AudioFormat::U8);
        // The file's data chunk holds the bytes themselves after the 44-byte header.
        const std::string onDisk = fileBytes(path);
        ASSERT_GE(onDisk.size(), 44 + bytes.size()) << name;
        EXPECT_EQ(onDisk.substr(36, 4), "data") << name;
        EXPECT_TRUE(onDisk.compare(44, bytes.size(), std::string(bytes.begin(), bytes.end())) == 0)
            << name;
        host::FileSource source(path);
        EXPECT_EQ(readAll(source, divisor), bytes) << name;
        EXPECT_TRUE(source.passThrough()) << name;
    }
}

TEST(AudioFile, StoredBytesContinueWhereDecodedLevelsStopped)
{
    ScratchFolder folder;
    std::vector<float> levels;
    std::mt19937 random(11);
    std::vector<uint8_t> bytes(40000);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random() & 0xFF);
        levels.push_back(static_cast<float>((b - 128) / 128.0));
    }
    const std::string path = folder.file("u8.wav");
    host::writeAudioFile(path, levels, 45454, host::AudioFormat::U8);
    host::SoundFileReader reader(path);
    ASSERT_TRUE(reader.storedBytes());
    // Levels from the first decoded chunk, then bytes: first the rest of that chunk, then
    // straight from the file, to its exact end.
    std::vector<float> first(100);
    ASSERT_EQ(reader.read(first.data(), first.size()), first.size());
    std::vector<uint8_t> rest(bytes.size() + 10);
    ASSERT_EQ(reader.readBytes(rest.data(), rest.size()), bytes.size() - first.size());
    rest.resize(bytes.size() - first.size());
    EXPECT_EQ(rest, std::vector<uint8_t>(bytes.begin() + 100, bytes.end()));
    EXPECT_EQ(station::toCardSample(first[99]), bytes[99]);
}

TEST(AudioFile, CardSamplesAndLevelsTakeTurnsWithoutGapOrRepeat)
{
    // Longer than a decoding chunk and a stored chunk; the card samples must be toCardSample of
    // the levels a reader gives when it only reads levels.
    ScratchFolder folder;
    std::mt19937 random(5);
    std::vector<float> mono(70001);
    for (float& x : mono)
        x = static_cast<float>(random() % 65536) / 32768.0f - 1.0f;
    std::vector<float> stereo;
    for (const float x : mono)
        stereo.insert(stereo.end(), {x, -x / 3});
    struct Case {
        const char* name;
        int format;
        int channels;
    };
    const Case cases[] = {
        {"u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
        {"s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
        {"flac s16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"s16 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
    };
    for (const Case& c : cases) {
        const std::string path = folder.file(std::string(c.name) + ".audio");
        writeFrames(path, c.format, 45454, c.channels, c.channels == 1 ? mono : stereo);
        host::SoundFileReader levelsOnly(path);
        std::vector<float> levels(mono.size() + 1);
        ASSERT_EQ(levelsOnly.read(levels.data(), levels.size()), mono.size()) << c.name;
        std::vector<uint8_t> expected(mono.size());
        for (size_t i = 0; i < mono.size(); ++i)
            expected[i] = station::toCardSample(levels[i]);

        host::SoundFileReader reader(path);
        std::vector<uint8_t> got;
        size_t turn = 0;
        for (const size_t piece :
             {size_t{100}, size_t{20000}, size_t{30000}, size_t{7}, size_t{40000}}) {
            const size_t at = got.size();
            got.resize(at + piece);
            size_t n = 0;
            if (turn++ % 2 == 0) {
                std::vector<float> some(piece);
                n = reader.read(some.data(), piece);
                for (size_t i = 0; i < n; ++i)
                    got[at + i] = station::toCardSample(some[i]);
            } else {
                n = reader.readCardSamples(got.data() + at, piece);
            }
            got.resize(at + n);
        }
        EXPECT_TRUE(got == expected) << c.name;
    }
}

TEST(AudioFile, WiderSamplesRoundToTheNearestLevelHalvesUp)
{
    ScratchFolder folder;
    struct Case {
        float level;  // as written into a float file
        short s16;    // as written into a 16-bit file
        uint8_t byte; // 128 + 128 x, rounded, clamped
    };
    const Case table[] = {
        {0.0f, 0, 128},
        {1.0f / 256, 128, 129},    // 128.5 rounds up
        {0.99f / 256, 127, 128},   // 128.496
        {-1.0f / 256, -128, 128},  // 127.5 rounds up
        {-1.01f / 256, -129, 127}, // 127.496
        {0.5f, 16384, 192},
        {-0.99609375f, -32640, 1}, // 0.5 rounds up
        {-1.0f, -32768, 0},
        {32767.0f / 32768, 32767, 255}, // 255.996 is clamped
        {1.5f, 32767, 255},             // only a float file goes past full scale
        {-2.0f, -32768, 0},
    };
    const size_t count = std::size(table);
    std::vector<float> floats;
    std::vector<short> shorts;
    for (const Case& c : table) {
        floats.push_back(c.level);
        shorts.push_back(c.s16);
    }
    const std::string floatPath = folder.file("float.wav");
    const std::string s16Path = folder.file("s16.wav");
    writeFrames(floatPath, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22222, 1, floats);
    writeFrames(s16Path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22222, 1, shorts);
    host::FileSource floatSource(floatPath);
    host::FileSource s16Source(s16Path);
    const std::vector<uint8_t> fromFloat = readAll(floatSource, kDivisor22222);
    const std::vector<uint8_t> fromS16 = readAll(s16Source, kDivisor22222);
    ASSERT_EQ(fromFloat.size(), count);
    ASSERT_EQ(fromS16.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(fromFloat[i], table[i].byte) << "float " << table[i].level;
        if (i + 2 < count) { // the 16-bit file cannot hold the last two levels
            EXPECT_EQ(fromS16[i], table[i].byte) << "s16 " << table[i].s16;
        }
    }
}

TEST(AudioFile, ChannelsAreAveragedToMono)
{
    ScratchFolder folder;
    const std::string path = folder.file("stereo.wav");
    // Left and right: opposite halves cancel; full left and silent right is half a level.
    writeFrames(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 45454, 2,
                std::vector<short>{8192, -8192, 16384, 0, -32768, -32768, 256, 0});
    host::FileSource source(path);
    EXPECT_EQ(readAll(source, kDivisor45454), (std::vector<uint8_t>{128, 160, 0, 129}));

    const std::string threePath = folder.file("three.wav");
    writeFrames(threePath, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 45454, 3,
                std::vector<float>{0.75f, 0.0f, 0.0f, 0.5f, 0.25f, -0.75f});
    host::FileSource three(threePath);
    EXPECT_EQ(readAll(three, kDivisor45454), (std::vector<uint8_t>{160, 128}));
}

TEST(AudioFile, GeneratorFormatsReadBackAtTheirRate)
{
    ScratchFolder folder;
    std::vector<float> tone(48000);
    for (size_t n = 0; n < tone.size(); ++n)
        tone[n] = static_cast<float>(
            0.5 * std::sin(2.0 * 3.14159265358979 * 789.0 * static_cast<double>(n) / 48000.0));
    struct Case {
        const char* name;
        host::AudioFormat format;
        float tolerance; // per sample; lossy formats only keep the level
    };
    const Case cases[] = {
        {"s16", host::AudioFormat::S16, 1.0f / 32768},   {"float", host::AudioFormat::Float, 0.0f},
        {"flac", host::AudioFormat::Flac, 1.0f / 32768}, {"ogg", host::AudioFormat::Ogg, -1.0f},
        {"mp3", host::AudioFormat::Mp3, -1.0f},
    };
    for (const Case& c : cases) {
        const std::string path = folder.file(std::string("tone.") + c.name);
        host::writeAudioFile(path, tone, 48000, c.format);
        host::SoundFileReader reader(path);
        EXPECT_EQ(reader.rateHz(), 48000.0) << c.name;
        std::vector<float> back(60000);
        back.resize(reader.read(back.data(), back.size()));
        if (c.tolerance >= 0.0f) {
            ASSERT_EQ(back.size(), tone.size()) << c.name;
            for (size_t n = 0; n < tone.size(); ++n)
                ASSERT_NEAR(back[n], tone[n], c.tolerance) << c.name << " sample " << n;
        } else {
            // Lossy coders add their own delay and padding; the level survives.
            EXPECT_NEAR(static_cast<double>(back.size()), 48000.0, 2400.0) << c.name;
            double power = 0.0;
            for (const float x : back)
                power += static_cast<double>(x) * x;
            EXPECT_NEAR(std::sqrt(power / 48000.0), 0.5 / std::sqrt(2.0), 0.02) << c.name;
        }
    }
    EXPECT_THROW(host::writeAudioFile(folder.file("x.mp3"), tone, 45454, host::AudioFormat::Mp3),
                 host::InputError);
}

TEST(AudioFile, UnusableFilesSayWhatIsWrong)
{
    ScratchFolder folder;
    const std::string empty = folder.file("empty.wav");
    std::ofstream(empty).close();
    const std::string text = folder.file("notes.wav");
    std::ofstream(text) << "These are not samples.\n";
    const std::string noFrames = folder.file("noframes.wav");
    writeFrames(noFrames, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 45454, 1, std::vector<short>{});
    // FLAC files cut in half: the decoder loses sync part way through, after the audio before
    // the cut. 16-bit samples are read as they are stored, 24-bit ones decoded to levels: both
    // must notice.
    std::vector<short> noise(96000);
    std::mt19937 random(3);
    for (short& s : noise)
        s = static_cast<short>(static_cast<int>(random() % 20000) - 10000);
    const auto cutFlac = [&](const std::string& name, int subformat) {
        const std::string whole = folder.file("whole-" + name);
        writeFrames(whole, SF_FORMAT_FLAC | subformat, 48000, 1, noise);
        const std::string bytes = fileBytes(whole);
        const std::string cut = folder.file(name);
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        return cut;
    };
    const std::string cut = cutFlac("cut.flac", SF_FORMAT_PCM_16);
    const std::string cut24 = cutFlac("cut24.flac", SF_FORMAT_PCM_24);

    const std::string missing = folder.file("missing.wav");
    const std::pair<std::string, std::string> cases[] = {
        {missing, "cannot open '" + missing + "': System error : No such file or directory."},
        {empty, "cannot read '" + empty + "': the file is empty (Format not recognised.)"},
        {text, "cannot read '" + text +
                   "': not an audio file libsndfile knows (Format not "
                   "recognised.)"},
        {noFrames, "cannot read '" + noFrames + "': the file holds no audio (0 frames)"},
        {folder.path().string(),
         "cannot read '" + folder.path().string() + "': it is a folder, not an audio file"},
        {cut, "'" + cut +
                  "' ended early, truncated or corrupt (Error : flac decoder lost sync.): the "
                  "audio before that was decoded"},
        {cut24, "'" + cut24 +
                    "' ended early, truncated or corrupt (Error : flac decoder lost sync.): the "
                    "audio before that was decoded"},
    };
    for (const auto& [path, message] : cases)
        EXPECT_EQ(messageOf(path), message) << path;
}

} // namespace
