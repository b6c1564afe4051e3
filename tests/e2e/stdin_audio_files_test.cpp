// Audio files piped to standard input: each decodes as the file itself does, through a pipe
// that cannot seek; raw samples stay the default, and a container brings its own rate.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using e2e::morsecard;
using e2e::quote;
using e2e::runCommand;
using e2e::RunResult;
using e2e::ScratchDir;

const std::string kCleanArgs =
    "--text 'CQ CQ DE TEST = PARIS 73' --wpm 20 --amplitude 0.7 --lead 0.5 --tail 1";

// The run on the file named, or on its bytes through a pipe, with its screen dumped.
RunResult decode(const ScratchDir& dir, const std::string& file, bool piped,
                 const std::string& dump, const std::string& extra = "")
{
    const std::string program = morsecard() + " --headless --dump-screen " + quote(dump) + extra;
    const std::string line =
        piped ? "cat " + quote(file) + " | " + program + " -" : program + " " + quote(file);
    return runCommand(dir, "sh -c " + quote(line), "-u BLASTER");
}

// The 16-bit samples of a WAV file again as AIFF (big-endian, chunks of its own), which cwgen
// does not write.
std::string asAiff(const std::string& wav)
{
    SF_INFO info{};
    SNDFILE* in = sf_open(wav.c_str(), SFM_READ, &info);
    EXPECT_NE(in, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
    sf_read_short(in, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(in);
    const std::string aiff = wav.substr(0, wav.size() - 3) + "aiff";
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(aiff.c_str(), SFM_WRITE, &info);
    EXPECT_NE(out, nullptr) << sf_strerror(nullptr);
    sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(out);
    return aiff;
}

// The WAV file with the header a writer streaming it gives, not knowing its length: the most
// the RIFF and data sizes hold.
std::string asStreamedWav(const std::string& wav)
{
    std::string bytes = e2e::readFile(wav);
    const size_t data = bytes.find("data");
    for (const size_t at : {size_t{4}, data + 4})
        bytes.replace(at, 4, "\xFF\xFF\xFF\xFF");
    const std::string streamed = wav.substr(0, wav.size() - 4) + "-streamed.wav";
    std::ofstream(streamed, std::ios::binary) << bytes;
    return streamed;
}

TEST(StdinAudioFiles, DecodeAsTheFileItself)
{
    struct Case {
        const char* name;
        const char* file;
        const char* generator;                     // cwgen arguments
        const char* extra;                         // morsecard arguments
        enum { Same, Aiff, Streamed } made = Same; // from the WAV file that cwgen writes
    };
    const Case cases[] = {
        {"WAV 16-bit at 8000 Hz", "cw.wav", "--format s16 --rate 8000", ""},
        {"WAV 8-bit at the card's rate, exact path", "cw.wav", "--format u8 --rate 45454",
         " --receiver off"},
        {"FLAC at 48000 Hz", "cw.flac", "--format flac --rate 48000", ""},
        {"FLAC at 22050 Hz, exact path", "cw.flac", "--format flac --rate 22050",
         " --receiver off"},
        {"MP3 at 44100 Hz", "cw.mp3", "--format mp3 --rate 44100", ""},
        {"MP3 at 8000 Hz", "cw.mp3", "--format mp3 --rate 8000", ""},
        {"Ogg Vorbis at 48000 Hz", "cw.ogg", "--format ogg --rate 48000", ""},
        {"AIFF 16-bit at 11025 Hz", "cw.wav", "--format s16 --rate 11025", "", Case::Aiff},
        {"WAV with a streamed header (no length)", "cw.wav", "--format s16 --rate 8000", "",
         Case::Streamed},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string file =
            e2e::generate(dir, c.file, kCleanArgs + " --seed 5 --snr 20 " + c.generator);
        if (c.made == Case::Aiff)
            file = asAiff(file);
        if (c.made == Case::Streamed)
            file = asStreamedWav(file);
        const RunResult fromFile = decode(dir, file, false, (dir / "file.scr").string(), c.extra);
        const RunResult fromPipe = decode(dir, file, true, (dir / "pipe.scr").string(), c.extra);
        EXPECT_EQ(fromFile.exitCode, 0) << c.name << ": " << fromFile.err;
        EXPECT_EQ(fromFile.err, "") << c.name;
        EXPECT_EQ(fromPipe.exitCode, 0) << c.name << ": " << fromPipe.err;
        EXPECT_EQ(fromPipe.err, "") << c.name;
        EXPECT_NE(e2e::trimmed(fromFile.out), "") << c.name;
        EXPECT_EQ(fromPipe.out, fromFile.out) << c.name;
        EXPECT_EQ(e2e::readFile(dir / "pipe.scr"), e2e::readFile(dir / "file.scr")) << c.name;
    }
}

TEST(StdinAudioFiles, AContainerCarriesItsOwnRate)
{
    ScratchDir dir;
    const std::string file = e2e::generate(dir, "cw.wav", kCleanArgs + " --rate 8000");
    const RunResult r = decode(dir, file, true, (dir / "s.scr").string(), " --input-rate 8000");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morsecard: --input-rate is for raw samples: the audio file on standard "
                     "input carries its own rate (leave --input-rate out)\n");
}

TEST(StdinAudioFiles, RawSamplesThatLookLikeAFrameSyncStayRaw)
{
    // Signed 16-bit samples -1, 16, 0, ... begin FF FF 10 00: in form the header of an MPEG-1
    // Layer I frame of 32 bytes, but no second header follows 32 bytes on.
    ScratchDir dir;
    std::string raw;
    for (int i = 0; i < 48000; ++i) {
        const int16_t s = i % 3 == 0 ? -1 : i % 3 == 1 ? 16 : 0;
        raw += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
        raw += static_cast<char>(static_cast<uint16_t>(s) >> 8);
    }
    std::ofstream(dir / "quiet.s16", std::ios::binary) << raw;
    const RunResult r = runCommand(
        dir, "sh -c " + quote("cat quiet.s16 | " + morsecard() + " --headless -"), "-u BLASTER");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

} // namespace
