#include "host/audio/cw_generator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string_view>

namespace host {

namespace {

struct CodeEntry {
    char character;
    std::string_view code;
};

constexpr CodeEntry kCodes[] = {
    {'A', ".-"},    {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},
    {'F', "..-."},  {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},
    {'K', "-.-"},   {'L', ".-.."},   {'M', "--"},     {'N', "-."},     {'O', "---"},
    {'P', ".--."},  {'Q', "--.-"},   {'R', ".-."},    {'S', "..."},    {'T', "-"},
    {'U', "..-"},   {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},   {'Y', "-.--"},
    {'Z', "--.."},  {'0', "-----"},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},
    {'4', "....-"}, {'5', "....."},  {'6', "-...."},  {'7', "--..."},  {'8', "---.."},
    {'9', "----."}, {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'/', "-..-."},
    {'=', "-...-"}, {'-', "-....-"}, {':', "---..."}, {';', "-.-.-."}, {'\'', ".----."},
};

// Noise comes from 2500 Hz of a white spectrum that spans 0 .. rate / 2.
constexpr double kSnrBandwidthHz = 2500.0;

} // namespace

std::string morseCode(char c)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const CodeEntry& entry : kCodes)
        if (entry.character == upper)
            return std::string(entry.code);
    return {};
}

double noiseRmsForSnr(double amplitude, double snrDb, double rateHz)
{
    const double tonePower = amplitude * amplitude / 2.0;
    const double bandPower = tonePower / std::pow(10.0, snrDb / 10.0);
    return std::sqrt(bandPower * (rateHz / 2.0) / kSnrBandwidthHz);
}

CwGenerator::CwGenerator(const CwSignal& signal, bool loop)
    : signal_(signal), loop_(loop), random_(signal.seed)
{
    if (!(signal.wpm > 0.0) || !(signal.rateHz > 0.0) || !(signal.toneHz > 0.0))
        throw std::invalid_argument("the speed, the tone and the sample rate must be above 0");
    if (!(signal.amplitude >= 0.0) || !(signal.noiseRms >= 0.0) || !(signal.leadSeconds >= 0.0) ||
        !(signal.tailSeconds >= 0.0) || !(signal.edgeMs >= 0.0))
        throw std::invalid_argument(
            "the amplitude, the noise, the edges and the silences must not be negative");

    // Lay out the marks in dot units: elements one unit apart, characters three, words seven.
    const double dotSeconds = 1.2 / signal.wpm;
    double units = 0.0;
    bool anyCharacter = false;
    bool wordGap = false;
    for (const char c : signal.text) {
        if (c == ' ') {
            wordGap = anyCharacter;
            continue;
        }
        const std::string code = morseCode(c);
        if (code.empty())
            throw std::invalid_argument(std::string("the character '") + c + "' has no Morse code");
        if (anyCharacter)
            units += wordGap ? 7.0 : 3.0;
        wordGap = false;
        for (size_t i = 0; i < code.size(); ++i) {
            if (i > 0)
                units += 1.0;
            const double length = code[i] == '-' ? 3.0 : 1.0;
            marks_.push_back({signal.leadSeconds + units * dotSeconds,
                              signal.leadSeconds + (units + length) * dotSeconds});
            units += length;
        }
        anyCharacter = true;
    }
    const double cycleSeconds = signal.leadSeconds + units * dotSeconds + signal.tailSeconds;
    cycleSamples_ = static_cast<uint64_t>(std::llround(cycleSeconds * signal.rateHz));
    if (loop_ && cycleSamples_ == 0)
        throw std::invalid_argument("a looping signal must last at least one sample");
    if (signal.driftHzPerSecond != 0.0) {
        if (loop_)
            throw std::invalid_argument("a looping signal cannot drift");
        if (!(signal.toneHz + signal.driftHzPerSecond * cycleSeconds > 0.0))
            throw std::invalid_argument("the drift takes the tone to 0 Hz");
    }
    noiseRms_ = signal.snrDb ? noiseRmsForSnr(signal.amplitude, *signal.snrDb, signal.rateHz)
                             : signal.noiseRms;
}

// The key's envelope at t seconds into the pass: a raised-cosine rise over the edge time from
// the start of a mark, and the same fall from its end, so the half-amplitude points lie one mark
// length apart.
double CwGenerator::envelope(double t)
{
    const double edge = signal_.edgeMs / 1000.0;
    while (markAt_ < marks_.size() && marks_[markAt_].endSeconds + edge <= t)
        ++markAt_;
    double level = 0.0;
    for (size_t m = markAt_; m < marks_.size() && marks_[m].startSeconds <= t; ++m) {
        const Mark& mark = marks_[m];
        double rise = 1.0;
        double fall = 1.0;
        if (edge > 0.0) {
            rise = std::clamp((t - mark.startSeconds) / edge, 0.0, 1.0);
            fall = std::clamp(1.0 - (t - mark.endSeconds) / edge, 0.0, 1.0);
        } else if (t >= mark.endSeconds) {
            fall = 0.0;
        }
        const double shape = std::min(rise, fall);
        // Key fully down or up needs no cosine: cos(pi) and cos(0) are -1 and 1 exactly.
        const double edgeLevel = shape >= 1.0   ? 1.0
                                 : shape <= 0.0 ? 0.0
                                                : 0.5 - 0.5 * std::cos(std::numbers::pi * shape);
        level = std::max(level, edgeLevel);
    }
    return level;
}

// Box-Muller: two uniform numbers give two independent standard normal numbers.
double CwGenerator::gaussian()
{
    if (spareReady_) {
        spareReady_ = false;
        return spare_;
    }
    constexpr double kScale = 4294967296.0; // 2^32, the span of std::mt19937
    const double u1 = (static_cast<double>(random_()) + 1.0) / kScale; // in (0, 1]
    const double u2 = static_cast<double>(random_()) / kScale;         // in [0, 1)
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = 2.0 * std::numbers::pi * u2;
    spare_ = radius * std::sin(angle);
    spareReady_ = true;
    return radius * std::cos(angle);
}

size_t CwGenerator::generate(float* samples, size_t count)
{
    size_t n = 0;
    while (n < count) {
        if (position_ >= cycleSamples_) {
            if (!loop_)
                break;
            position_ = 0;
            markAt_ = 0;
        }
        const double t = static_cast<double>(position_) / signal_.rateHz;
        const double level = envelope(t);
        const auto tone = [&] {
            // The phase is 2 pi times the integral of the pitch: f0 t + drift t^2 / 2. Without
            // drift the second term is exactly 0 and the samples are those of a steady tone.
            const double elapsed = static_cast<double>(sampleCount_) / signal_.rateHz;
            const double phase = 2.0 * std::numbers::pi * signal_.toneHz *
                                     static_cast<double>(sampleCount_) / signal_.rateHz +
                                 std::numbers::pi * signal_.driftHzPerSecond * elapsed * elapsed;
            return signal_.amplitude * level * std::sin(phase);
        };
        double x = 0.0;
        if (noiseRms_ > 0.0) {
            // With the key up the tone is a zero (of the sine's sign), which leaves any noise
            // that is not itself a zero as it is: no sine is needed.
            const double noise = noiseRms_ * gaussian();
            x = level == 0.0 && noise != 0.0 ? noise : tone() + noise;
        } else {
            x = tone();
        }
        samples[n++] = static_cast<float>(std::clamp(x, -1.0, 1.0));
        ++position_;
        ++sampleCount_;
    }
    return n;
}

std::vector<float> generateCw(const CwSignal& signal)
{
    CwGenerator generator(signal);
    std::vector<float> samples(static_cast<size_t>(generator.cycleSamples()));
    samples.resize(generator.generate(samples.data(), samples.size()));
    return samples;
}

} // namespace host
