#pragma once
// Synthetic signals with known answers for the receiver's stages: seeded Gaussian noise, Morse
// keying at a given speed, keyed and steady tones, and a direct DFT at one frequency.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "radio/iq.h"

namespace radiotest {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The card's rate at its default time constant, and the centre of its default signal rows.
constexpr double kCardRateHz = 1000000.0 / 22.0;
constexpr double kCardTargetHz = 5.0 * kCardRateHz / 288.0;

// Standard normal samples from a fixed seed (Box-Muller), the same on every platform.
class Noise {
public:
    explicit Noise(uint32_t seed) : generator_(seed) {}
    double next()
    {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        // 1 - u keeps the logarithm's argument in (0, 1].
        const double u = 1.0 - uniform();
        const double v = uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        spare_ = r * std::sin(kTwoPi * v);
        haveSpare_ = true;
        return r * std::cos(kTwoPi * v);
    }
    double uniform() { return static_cast<double>(generator_()) / 4294967296.0; }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(uniform() * n); }

private:
    std::mt19937 generator_;
    double spare_ = 0.0;
    bool haveSpare_ = false;
};

// A key-down interval, in seconds.
struct Mark {
    double start;
    double end;
};

// The marks of text sent at wpm (dot 1.2 / wpm seconds; dash three dots; gaps of one dot
// inside a character, three between characters, seven between words), from startSeconds until
// untilSeconds, the text repeated.
inline std::vector<Mark> morseMarks(std::string_view text, double wpm, double startSeconds,
                                    double untilSeconds)
{
    static const char* const kLetters[26] = {".-",   "-...", "-.-.", "-..",  ".",    "..-.", "--.",
                                             "....", "..",   ".---", "-.-",  ".-..", "--",   "-.",
                                             "---",  ".--.", "--.-", ".-.",  "...",  "-",    "..-",
                                             "...-", ".--",  "-..-", "-.--", "--.."};
    static const char* const kDigits[10] = {"-----", ".----", "..---", "...--", "....-",
                                            ".....", "-....", "--...", "---..", "----."};
    const double dot = 1.2 / wpm;
    std::vector<Mark> marks;
    double t = startSeconds;
    while (t < untilSeconds) {
        for (char c : text) {
            if (c == ' ') {
                t += 4.0 * dot; // three already follow the last character
                continue;
            }
            const char* code = c >= 'A' && c <= 'Z'   ? kLetters[c - 'A']
                               : c >= '0' && c <= '9' ? kDigits[c - '0']
                                                      : "";
            for (const char* e = code; *e != '\0'; ++e) {
                const double length = *e == '-' ? 3.0 * dot : dot;
                if (t + length > untilSeconds)
                    return marks;
                marks.push_back({t, t + length});
                t += length + dot;
            }
            t += 2.0 * dot;
        }
    }
    return marks;
}

// Regular keying: on for onSeconds, off for offSeconds, from startSeconds to untilSeconds.
inline std::vector<Mark> regularMarks(double onSeconds, double offSeconds, double startSeconds,
                                      double untilSeconds)
{
    std::vector<Mark> marks;
    for (double t = startSeconds; t + onSeconds <= untilSeconds; t += onSeconds + offSeconds)
        marks.push_back({t, t + onSeconds});
    return marks;
}

// The key's envelope at rateHz over seconds: 0 or 1, with raised-cosine edges of edgeSeconds
// centred on the marks' ends, so that each mark is its length long at half amplitude (a real
// transmitter's shaping, which keeps the keying's sidebands close to the carrier); hard keying
// for edgeSeconds 0.
inline std::vector<float> envelope(const std::vector<Mark>& marks, double rateHz, double seconds,
                                   double edgeSeconds = 0.004)
{
    std::vector<float> e(static_cast<size_t>(seconds * rateHz), 0.0f);
    const double half = edgeSeconds / 2.0;
    for (const Mark& m : marks) {
        const auto from = static_cast<size_t>(std::max(0.0, std::ceil((m.start - half) * rateHz)));
        const auto to = std::min(e.size(), static_cast<size_t>(std::ceil((m.end + half) * rateHz)));
        for (size_t n = from; n < to; ++n) {
            const double t = static_cast<double>(n) / rateHz;
            // From 0 at an edge's start to 1 at its end, the mark's ends in the middle.
            const double edge =
                edgeSeconds <= 0.0
                    ? 1.0
                    : std::clamp(std::min(t - m.start, m.end - t) / edgeSeconds + 0.5, 0.0, 1.0);
            e[n] =
                std::max(e[n], static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * edge)));
        }
    }
    return e;
}

// Adds amplitude * envelope * cos(2 pi hz t) to x (sample for sample; the envelope may be
// shorter than x, an empty envelope keys down throughout).
inline void addTone(std::vector<float>& x, double rateHz, double hz, double amplitude,
                    const std::vector<float>& keying = {})
{
    for (size_t n = 0; n < x.size(); ++n) {
        const double key = keying.empty() ? 1.0 : n < keying.size() ? keying[n] : 0.0;
        x[n] += static_cast<float>(amplitude * key *
                                   std::cos(kTwoPi * hz * static_cast<double>(n) / rateHz));
    }
}

inline void addNoise(std::vector<float>& x, double rms, Noise& noise)
{
    for (float& v : x)
        v += static_cast<float>(rms * noise.next());
}

// The correlation of x (real or Iq) with e^(j 2 pi hz n / rateHz), divided by count: a real
// tone of amplitude A at hz gives a magnitude of A / 2, a complex tone A.
// The phasor turns by multiplication and is put back on the exact angle every 1024 samples.
template <typename Sample, typename Value>
std::complex<double> correlate(const Sample* x, size_t count, double hz, double rateHz, Value value)
{
    const double w = -kTwoPi * hz / rateHz;
    const std::complex<double> turn = std::polar(1.0, w);
    std::complex<double> phasor = 1.0;
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < count; ++n) {
        if (n % 1024 == 0)
            phasor = std::polar(1.0, w * static_cast<double>(n));
        sum += value(x[n]) * phasor;
        phasor *= turn;
    }
    return sum / static_cast<double>(count);
}
inline std::complex<double> dftAt(const float* x, size_t count, double hz, double rateHz)
{
    return correlate(x, count, hz, rateHz, [](float v) { return std::complex<double>(v); });
}
inline std::complex<double> dftAt(const radio::Iq* x, size_t count, double hz, double rateHz)
{
    return correlate(x, count, hz, rateHz,
                     [](radio::Iq v) { return std::complex<double>(v.i, v.q); });
}

// The frequency between lowHz and highHz where |dftAt| of a Hann-windowed x is largest: a
// coarse scan in steps of stepHz, then a fine one around the best.
inline double strongestHz(const std::vector<float>& x, double rateHz, double lowHz, double highHz,
                          double stepHz = 2.0)
{
    std::vector<float> w(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        w[n] = static_cast<float>(x[n] * (0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(n) /
                                                               static_cast<double>(x.size()))));
    const auto scan = [&](double from, double to, double step) {
        double best = from;
        double bestMagnitude = -1.0;
        for (double f = from; f <= to; f += step) {
            const double m = std::abs(dftAt(w.data(), w.size(), f, rateHz));
            if (m > bestMagnitude) {
                bestMagnitude = m;
                best = f;
            }
        }
        return best;
    };
    const double coarse = scan(lowHz, highHz, stepHz);
    return scan(coarse - stepHz, coarse + stepHz, stepHz / 100.0);
}

inline std::string hz(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f Hz", value);
    return text;
}

} // namespace radiotest
