// iqup: raises a stereo I/Q band (bandgen --iq) to an SDR's rate, as raw interleaved I/Q the
// way SDR tools pipe it, with the band moved by an offset: a station at f Hz from the band's
// dial comes out at f + offset, so a run with --dial (dial - offset / 1000) reads the band's
// own RF frequencies. The rate is a whole multiple of the band's; the images of the band the
// rise makes are filtered off (70 dB) so that the decimator of the reader is what is tested.
//
//   iqup band.wav --rate 2400000 --offset 30000 --format u8 -o - |
//       morsecard --skim --iq-format u8 --input-rate 2400000 --input - --dial 13995 ...

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

void put(std::vector<uint8_t>& out, const std::string& format, float i, float q)
{
    if (format == "u8" || format == "s8") {
        for (const float v : {i, q}) {
            const long x = std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f);
            out.push_back(format == "u8" ? static_cast<uint8_t>(std::min(255L, x + 128))
                                         : static_cast<uint8_t>(static_cast<int8_t>(x)));
        }
    } else if (format == "s16") {
        for (const float v : {i, q}) {
            const auto x = static_cast<uint16_t>(
                static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
            out.push_back(static_cast<uint8_t>(x & 0xFF));
            out.push_back(static_cast<uint8_t>(x >> 8));
        }
    } else {
        uint8_t b[8];
        std::memcpy(b, &i, 4);
        std::memcpy(b + 4, &q, 4);
        out.insert(out.end(), b, b + 8);
    }
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Raises a stereo I/Q band to an SDR's rate as raw I/Q"};
    std::string input, output = "-", format = "u8";
    double rateHz = 2400000.0, offsetHz = 0.0;
    app.add_option("input", input, "Stereo I/Q WAV (I left, Q right)")->required();
    app.add_option("--rate", rateHz, "Output rate, a whole multiple of the input's")
        ->capture_default_str();
    app.add_option("--offset", offsetHz, "Hz the band is moved by")->capture_default_str();
    app.add_option("--format", format, "u8, s8, s16 or f32")
        ->check(CLI::IsMember({"u8", "s8", "s16", "f32"}))
        ->capture_default_str();
    app.add_option("-o,--output", output, "Raw I/Q file, or - for standard output")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    SF_INFO info{};
    SNDFILE* in = sf_open(input.c_str(), SFM_READ, &info);
    if (in == nullptr || info.channels != 2) {
        std::fprintf(stderr, "iqup: '%s' is not a stereo audio file\n", input.c_str());
        return 2;
    }
    const double ratio = rateHz / info.samplerate;
    const auto l = static_cast<size_t>(std::llround(ratio));
    if (l < 1 || std::fabs(ratio - static_cast<double>(l)) > 1e-9) {
        std::fprintf(stderr, "iqup: --rate must be a whole multiple of %d Hz\n", info.samplerate);
        return 2;
    }
    // The band's +-0.45 of its rate kept; its images from 0.55 of it up removed (Kaiser).
    const double widthShare = 0.1 / static_cast<double>(l);
    const size_t taps = (static_cast<size_t>(std::ceil(62.0 / (14.36 * widthShare))) / l + 1) * l;
    const size_t perPhase = taps / l;
    const double beta = 0.1102 * (70.0 - 8.7);
    const double centre = static_cast<double>(taps - 1) / 2.0;
    std::vector<float> phases(taps); // [phase][k], k in the order of the input, newest last
    for (size_t n = 0; n < taps; ++n) {
        const double t = static_cast<double>(n) - centre;
        const double x = t / static_cast<double>(l);
        const double sinc =
            x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = t / centre;
        const double h =
            sinc * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
        phases[(n % l) * perPhase + (perPhase - 1 - n / l)] = static_cast<float>(h);
    }

    FILE* out = output == "-" ? stdout : std::fopen(output.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "iqup: cannot write '%s'\n", output.c_str());
        return 2;
    }
    std::vector<float> history(2 * (perPhase - 1), 0.0f); // interleaved, oldest first
    std::vector<float> frames(2 * 4096);
    std::vector<uint8_t> bytes;
    // The offset's oscillator: a turning phasor, set back onto the unit circle now and then
    // (a sine and cosine a sample would cost more than the filter).
    const std::complex<double> turn = std::polar(1.0, 2.0 * std::numbers::pi * offsetHz / rateHz);
    std::complex<double> phasor = 1.0;
    uint64_t t = 0;
    bool flushed = false;
    for (;;) {
        sf_count_t got = sf_readf_float(in, frames.data(), 4096);
        if (got <= 0) {
            if (flushed)
                break;
            // The filter's tail: as many zeros as it holds.
            got = static_cast<sf_count_t>(perPhase);
            std::fill(frames.begin(), frames.begin() + 2 * got, 0.0f);
            flushed = true;
        }
        history.insert(history.end(), frames.begin(), frames.begin() + 2 * got);
        bytes.clear();
        for (sf_count_t f = 0; f < got; ++f) {
            const float* x = history.data() + 2 * static_cast<size_t>(f);
            for (size_t p = 0; p < l; ++p, ++t) {
                const float* c = phases.data() + p * perPhase;
                float i = 0.0f, q = 0.0f;
                for (size_t k = 0; k < perPhase; ++k) {
                    i += c[k] * x[2 * k];
                    q += c[k] * x[2 * k + 1];
                }
                const auto cs = static_cast<float>(phasor.real());
                const auto sn = static_cast<float>(phasor.imag());
                phasor *= turn;
                if (t % 4096 == 0)
                    phasor /= std::abs(phasor);
                put(bytes, format, i * cs - q * sn, i * sn + q * cs);
            }
        }
        history.erase(history.begin(), history.begin() + 2 * got);
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            break; // the reader has gone
    }
    sf_close(in);
    if (out != stdout)
        std::fclose(out);
    return 0;
}
