// cer: the reader's character error rate on noisy CW, as a markdown table against the SNR.
//
//   cer [--morsecard PATH] [--rate 8000] [--seeds 3]
//
// Each recording is random five-character groups sent at one speed on a 789 Hz tone (bin 5 of
// the card's default rate and stride), with Gaussian noise band-limited to about 300..2800 Hz as
// a receiver's filter leaves it. The SNR is the tone's power over the noise's power in that
// band, which is 2500 Hz wide. Every recording is decoded by the real program in a few
// settings of its input gain and smoothing; the error rate is the Levenshtein distance between
// the text sent and the text decoded, over the length of the text sent.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "host/audio_file.h"
#include "host/cw_generator.h"

namespace {

constexpr double kToneHz = 789.0;
constexpr double kLowHz = 300.0;
constexpr double kHighHz = 2800.0;
constexpr int kGroups = 6; // five-character groups per recording

// One decoding setting of the program.
struct Variant {
    const char* name;
    double amplitude; // the tone's peak in the file, as a fraction of full scale
    const char* args; // extra arguments of morsecard
};

// A second-order section in direct form I, from the audio-filter cookbook formulas.
class Biquad {
public:
    static Biquad lowPass(double cornerHz, double rateHz) { return make(cornerHz, rateHz, false); }
    static Biquad highPass(double cornerHz, double rateHz) { return make(cornerHz, rateHz, true); }

    double step(double x)
    {
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    static Biquad make(double cornerHz, double rateHz, bool high)
    {
        const double w = 2.0 * std::numbers::pi * cornerHz / rateHz;
        const double alpha = std::sin(w) / std::numbers::sqrt2; // sin w / (2 Q), Q = 1 / sqrt 2
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad f;
        f.b0_ = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        f.b1_ = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        f.b2_ = f.b0_;
        f.a1_ = -2.0 * c / a0;
        f.a2_ = (1.0 - alpha) / a0;
        return f;
    }

    double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
};

// Gaussian noise of the given RMS, band-limited to kLowHz..kHighHz by two high-pass and two
// low-pass sections (fourth order at each edge).
std::vector<float> bandNoise(size_t count, double rms, double rateHz, uint32_t seed)
{
    std::mt19937 engine(seed);
    const auto uniform = [&engine] {
        return (static_cast<double>(engine()) + 1.0) / (static_cast<double>(engine.max()) + 2.0);
    };
    std::array<Biquad, 4> filters = {
        Biquad::highPass(kLowHz, rateHz), Biquad::highPass(kLowHz, rateHz),
        Biquad::lowPass(kHighHz, rateHz), Biquad::lowPass(kHighHz, rateHz)};
    std::vector<double> noise(count);
    double power = 0.0;
    for (size_t i = 0; i < count; ++i) {
        // Box-Muller: one normal value from two uniform ones.
        double x =
            std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
        for (Biquad& f : filters)
            x = f.step(x);
        noise[i] = x;
        power += x * x;
    }
    const double scale = power > 0.0 ? rms / std::sqrt(power / static_cast<double>(count)) : 0.0;
    std::vector<float> result(count);
    for (size_t i = 0; i < count; ++i)
        result[i] = static_cast<float>(noise[i] * scale);
    return result;
}

// Random groups of five letters and digits.
std::string randomText(uint32_t seed)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 engine(seed * 7919u + 13u);
    std::string text;
    for (int g = 0; g < kGroups; ++g) {
        if (g > 0)
            text += ' ';
        for (int i = 0; i < 5; ++i)
            text += kAlphabet[engine() % (sizeof kAlphabet - 1)];
    }
    return text;
}

// The code points of a UTF-8 text, so that one glyph counts as one character.
std::u32string codePoints(const std::string& text)
{
    std::u32string result;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        auto value = static_cast<char32_t>(length == 1 ? c : c & (0x7Fu >> length));
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        result += value;
        i += length;
    }
    return result;
}

size_t levenshtein(const std::u32string& a, const std::u32string& b)
{
    std::vector<size_t> previous(b.size() + 1);
    std::vector<size_t> current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string trimmed(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \n");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \n") - first + 1);
}

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (const char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The text the program decodes from a file, or nothing when the run fails.
bool decode(const std::string& morsecard, const std::string& file, const std::string& args,
            std::string& text)
{
    const std::string command = "env -u BLASTER " + shellQuote(morsecard) + " --headless --input " +
                                shellQuote(file) + " " + args + " </dev/null 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    text.clear();
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    return ::pclose(pipe) == 0;
}

// The folder of this program, where the build puts morsecard too.
std::string besideThisProgram(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? name : (self.parent_path() / name).string();
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"cer: character error rate of the reader on noisy CW, as a markdown table"};
    std::string morsecard = besideThisProgram("morsecard");
    uint32_t rateHz = 8000;
    int seeds = 3;
    std::vector<double> speeds = {12.0, 18.0, 25.0};
    std::vector<double> snrs = {10.0, 6.0, 3.0, 0.0, -3.0};
    app.add_option("--morsecard", morsecard, "The reader to run")->capture_default_str();
    app.add_option("--rate", rateHz, "Sample rate of the recordings in Hz")
        ->capture_default_str()
        ->check(CLI::Range(6000u, 192000u));
    app.add_option("--seeds", seeds, "Recordings per speed and SNR (other texts and noise)")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_option("--wpm", speeds, "Speeds in words per minute")->capture_default_str();
    app.add_option("--snr", snrs, "SNRs in dB in 2500 Hz")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    // -3 dBFS suits the card's fixed 8-bit range; -15 dBFS is a quiet line input.
    const Variant variants[] = {
        {"0 dB, tone at -3 dBFS", 0.7, ""},
        {"0 dB, tone at -15 dBFS", 0.18, ""},
        {"auto, tone at -3 dBFS", 0.7, "--gain auto"},
        {"auto, tone at -15 dBFS", 0.18, "--gain auto"},
        {"auto, smooth 3, -15 dBFS", 0.18, "--gain auto --keys 1:r,1:r"},
    };
    constexpr size_t kVariants = std::size(variants);

    char pattern[] = "/tmp/cer-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "cer: cannot make a scratch folder\n");
        return 2;
    }
    const std::filesystem::path folder = pattern;
    // errors[snr][speed][variant], characters[snr][speed]
    std::vector<std::vector<std::array<size_t, kVariants>>> errors(
        snrs.size(), std::vector<std::array<size_t, kVariants>>(speeds.size()));
    std::vector<std::vector<size_t>> characters(snrs.size(), std::vector<size_t>(speeds.size()));
    try {
        for (size_t s = 0; s < snrs.size(); ++s) {
            for (size_t w = 0; w < speeds.size(); ++w) {
                for (int seed = 1; seed <= seeds; ++seed) {
                    const std::string text = randomText(static_cast<uint32_t>(seed));
                    host::CwSignal signal;
                    signal.text = text;
                    signal.wpm = speeds[w];
                    signal.toneHz = kToneHz;
                    signal.amplitude = 1.0;
                    signal.leadSeconds = 0.5;
                    signal.tailSeconds = 1.0;
                    signal.rateHz = rateHz;
                    const std::vector<float> tone = host::generateCw(signal);
                    // The noise's RMS for a tone of peak 1 (power 1 / 2).
                    const double rms = std::sqrt(0.5 / std::pow(10.0, snrs[s] / 10.0));
                    const std::vector<float> noise =
                        bandNoise(tone.size(), rms, rateHz,
                                  static_cast<uint32_t>(static_cast<size_t>(seed) * 31 + s));
                    characters[s][w] += codePoints(text).size();
                    for (size_t v = 0; v < kVariants; ++v) {
                        std::vector<float> samples(tone.size());
                        for (size_t i = 0; i < tone.size(); ++i)
                            samples[i] =
                                static_cast<float>(variants[v].amplitude * (tone[i] + noise[i]));
                        const std::string file = (folder / "cw.wav").string();
                        host::writeAudioFile(file, samples, rateHz, host::AudioFormat::Float);
                        std::string decoded;
                        if (!decode(morsecard, file, variants[v].args, decoded))
                            throw std::runtime_error("the run of " + morsecard + " failed");
                        errors[s][w][v] +=
                            levenshtein(codePoints(text), codePoints(trimmed(decoded)));
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        std::filesystem::remove_all(folder);
        std::fprintf(stderr, "cer: %s\n", e.what());
        return 2;
    }
    std::filesystem::remove_all(folder);

    const auto percent = [](size_t errorCount, size_t count) {
        return 100.0 * static_cast<double>(errorCount) / static_cast<double>(count);
    };
    std::printf("Character error rate in %% (Levenshtein distance / characters sent), %d "
                "recording(s) of %d groups per cell, %u Hz, noise in %.0f..%.0f Hz.\n\n",
                seeds, kGroups, rateHz, kLowHz, kHighHz);
    // One table over all speeds, then one per speed.
    for (size_t w = 0; w <= speeds.size(); ++w) {
        if (w == 0)
            std::printf("All speeds (");
        else
            std::printf("\n%.0f WPM (", speeds[w - 1]);
        std::printf("gain, level of the tone in the file):\n\n| SNR in 2500 Hz |");
        for (const Variant& v : variants)
            std::printf(" %s |", v.name);
        std::printf("\n|---|");
        for (size_t v = 0; v < kVariants; ++v)
            std::printf("---|");
        std::printf("\n");
        for (size_t s = 0; s < snrs.size(); ++s) {
            std::printf("| %+.0f dB |", snrs[s]);
            for (size_t v = 0; v < kVariants; ++v) {
                size_t errorCount = 0;
                size_t count = 0;
                for (size_t k = 0; k < speeds.size(); ++k) {
                    if (w != 0 && k != w - 1)
                        continue;
                    errorCount += errors[s][k][v];
                    count += characters[s][k];
                }
                std::printf(" %.1f |", percent(errorCount, count));
            }
            std::printf("\n");
        }
    }
    return 0;
}
