// bandgen: writes a CW band for the skimmer: N stations with random calls, each sending CQs
// (and exchanges) at its own speed, level and frequency, with slow drift and fading, in white
// noise; as receiver audio (mono) or I/Q (stereo: I left, Q right), with a truth file.
//
//   bandgen --stations 10 --spacing 150 --first 600 --rate 8000 --seconds 60 -o band.wav
//   bandgen --iq --stations 100 --spacing 200 --rate 48000 -o band.wav --truth band.txt
//
// The truth file, one record a line, tab-separated:
//   S  call  frequency_hz  wpm  snr_db  drift  a station (its frequency at the start, and
//                                            its drift in Hz per second)
//   T  call  start_s  end_s  text             a transmission
// and, for a band with fast fading or hand-sent stations, two more fields on each S line: the
// depth of its fast fading in dB and the spread of its hand's timing (0: steady, machine-sent).
// The SNR is the key-down carrier's power over the noise's in 2500 Hz. The same seed gives the
// same file.
//
// A band as an operator finds it (clusters of stations 40 to 80 Hz apart, weak and strong ones,
// fading and hand-sent ones, stations that only answer, calls away from home):
//   bandgen --iq --stations 120 --rate 48000 --seconds 120 --snr-in 500 --min-snr 0
//           --max-snr 35 --min-wpm 16 --max-wpm 38 --cluster-share 0.3 --fast-fade-share 0.3
//           --hand-share 0.3 --answer-share 0.15 --test-share 0.3 --away-share 0.1 -o band.wav
// Every option off gives the band it gave before the option was there.

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/audio/cw_generator.h"

namespace {

// Multiplying the noise density by this width gives the noise power that a station's SNR refers
// to.
constexpr double kSnrBandHz = 2500.0;
// Length of the raised-cosine rise and fall of a mark. The fall begins at the mark's end, so a
// transmission lasts this much longer than its last mark.
constexpr double kEdgeSeconds = 0.005;
// Samples between exact settings of the oscillator. This limits the rounding error that repeated
// multiplication builds up, and is also the step in which drift and fading change.
constexpr size_t kResync = 256;

struct Station {
    std::string call;
    double hz;
    double wpm;
    double snrDb;
    double driftHzPerSecond;
    double fadeDb;
    double fadePeriodSeconds;
    double fadePhase;
    // A deep, fast sine fade of some stations, as a path's fading makes it (0: none).
    double fastFadeDb;
    double fastFadePeriodSeconds;
    double fastFadePhase;
    // The spread of a hand's timing: each mark and gap is its length times 1 + this times a
    // normal deviate (0: machine-sent).
    double handSigma = 0.0;
    // A station that never calls CQ or TEST: it answers others and calls in their pileups.
    bool answers = false;
};

// Joins a prefix, one digit and one to three letters, giving three to six characters. Calls can
// repeat between draws, so main draws again until it has a new one.
std::string randomCall(std::mt19937& random)
{
    static const char* const prefixes[] = {"K",  "W",  "N",  "AA", "KB", "WA", "VE", "G",  "F",
                                           "DL", "I",  "EA", "PA", "ON", "OH", "SM", "OK", "SP",
                                           "JA", "UA", "LZ", "YU", "HA", "OE", "HB", "9A"};
    std::uniform_int_distribution<size_t> pick(0, std::size(prefixes) - 1);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> letters(1, 3);
    std::uniform_int_distribution<int> letter(0, 25);
    std::string call = prefixes[pick(random)];
    call += static_cast<char>('0' + digit(random));
    const int n = letters(random);
    for (int i = 0; i < n; ++i)
        call += static_cast<char>('A' + letter(random));
    return call;
}

// A call as operators away from home, portable, mobile or on low power send it: another
// country's prefix before it, or a mark after it.
std::string sentAway(const std::string& call, std::mt19937& random)
{
    static const char* const forms[] = {"EA8/", "VE3/", "KH6/", "OH0/", "F/", "DL/",
                                        "/P",   "/QRP", "/MM",  "/M",   "/A", "/4"};
    const std::string form = forms[std::uniform_int_distribution<size_t>(0, 11)(random)];
    return form.front() == '/' ? call + form : form + call;
}

std::string message(const Station& s, bool cq, std::mt19937& random,
                    const std::vector<Station>& all, double testShare, std::mt19937& extra)
{
    // A contest's CQ as many send it, from a stream of its own.
    if (cq && testShare > 0.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(extra) < testShare)
        return "TEST " + s.call + " " + s.call;
    if (cq) {
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
        case 0:
            return "CQ CQ DE " + s.call + " " + s.call + " K";
        case 1:
            return "CQ TEST " + s.call + " " + s.call;
        default:
            return "CQ CQ CQ DE " + s.call + " " + s.call + " " + s.call + " K";
        }
    }
    const Station& other = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(random)];
    return other.call + " DE " + s.call + " 599 " +
           std::to_string(std::uniform_int_distribution<int>(1, 40)(random)) + " K";
}

// What a station that does not call CQ sends: its call into a pileup, once or twice, or an
// exchange with a station it worked.
std::string answer(const Station& s, std::mt19937& random, const std::vector<Station>& all)
{
    switch (std::uniform_int_distribution<int>(0, 3)(random)) {
    case 0:
        return s.call;
    case 1:
        return s.call + " " + s.call;
    case 2:
        return "DE " + s.call;
    default: {
        const Station& other =
            all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(random)];
        return other.call + " DE " + s.call + " TU 5NN " +
               std::to_string(std::uniform_int_distribution<int>(1, 40)(random));
    }
    }
}

// A hand's marks: each mark and each gap before it stretched or shrunk on its own.
std::vector<host::CwGenerator::Mark> handSent(const std::vector<host::CwGenerator::Mark>& marks,
                                              double sigma, std::mt19937& random)
{
    std::normal_distribution<double> deviate(0.0, sigma);
    const auto factor = [&] { return std::clamp(1.0 + deviate(random), 0.4, 1.8); };
    std::vector<host::CwGenerator::Mark> out;
    double end = 0.0, lastEnd = 0.0;
    for (const auto& m : marks) {
        const double gap = m.startSeconds - lastEnd;
        const double start = out.empty() ? m.startSeconds : end + gap * factor();
        end = start + (m.endSeconds - m.startSeconds) * factor();
        lastEnd = m.endSeconds;
        out.push_back({start, end});
    }
    return out;
}

// Keying level from 0 to 1 at t seconds into the transmission. The index at only moves forward, so
// calls must come with rising t and the index must start at 0 for each transmission. For a mark
// from 0 to 0.060 s the level is 0.5 at 0.0025, 1 at 0.030, 0.5 at 0.0625 and 0 at 0.065.
double envelope(const std::vector<host::CwGenerator::Mark>& marks, size_t& at, double t)
{
    // A mark stays current until its fall is over; moving on at its end would cut the fall off
    // with a click.
    while (at < marks.size() && marks[at].endSeconds + kEdgeSeconds < t)
        ++at;
    if (at == marks.size())
        return 0.0;
    const auto& m = marks[at];
    if (t < m.startSeconds)
        return 0.0;
    if (t < m.startSeconds + kEdgeSeconds)
        return 0.5 - 0.5 * std::cos(std::numbers::pi * (t - m.startSeconds) / kEdgeSeconds);
    if (t < m.endSeconds)
        return 1.0;
    return 0.5 + 0.5 * std::cos(std::numbers::pi * (t - m.endSeconds) / kEdgeSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"bandgen: writes a band of CW stations in noise, with a truth file"};
    size_t stations = 10;
    double spacingHz = 150.0;
    double firstHz = 0.0;
    double seconds = 60.0;
    uint32_t rateHz = 8000;
    bool iq = false;
    double minWpm = 15.0, maxWpm = 40.0;
    double minSnr = 0.0, maxSnr = 20.0;
    double drift = 0.05; // hertz per second at most, either way
    double fade = 3.0;   // dB of slow fading at most
    double fastFadeShare = 0.0;
    double fastFade = 15.0;
    std::string fadeSnr = "peak";
    double cqShare = 0.7;
    double awayShare = 0.0;
    double snrInHz = kSnrBandHz;
    double clusterShare = 0.0;
    double handShare = 0.0;
    double answerShare = 0.0;
    double testShare = 0.0;
    double noiseRms = 0.01;
    uint32_t seed = 1;
    std::string output, truthPath;
    long only = -1;
    app.add_option("--stations", stations, "Number of stations")->capture_default_str();
    app.add_option("--spacing", spacingHz, "Hz between neighbouring stations")
        ->capture_default_str();
    app.add_option("--first", firstHz,
                   "Frequency of the lowest station (Hz; default: 600 for audio, the band "
                   "centred on the dial for I/Q)");
    app.add_option("--seconds", seconds, "Length")->capture_default_str();
    app.add_option("--rate", rateHz, "Sample rate in Hz")->capture_default_str();
    app.add_flag("--iq", iq, "I/Q (stereo) instead of audio");
    app.add_option("--min-wpm", minWpm)->capture_default_str();
    app.add_option("--max-wpm", maxWpm)->capture_default_str();
    app.add_option("--min-snr", minSnr, "dB in 2500 Hz")->capture_default_str();
    app.add_option("--max-snr", maxSnr, "dB in 2500 Hz")->capture_default_str();
    app.add_option("--drift", drift, "Most drift in Hz per second")->capture_default_str();
    app.add_option("--fade", fade, "Most fading depth in dB")->capture_default_str();
    app.add_option("--fast-fade-share", fastFadeShare,
                   "Share of stations that also fade fast (sine, 1 to 5 s a period)")
        ->capture_default_str();
    app.add_option("--fast-fade", fastFade, "Depth of the fast fading in dB")
        ->capture_default_str();
    app.add_option("--fade-snr", fadeSnr,
                   "What a fast-fading station's SNR is: that of its crests (peak), or its power "
                   "averaged over the fade (mean)")
        ->check(CLI::IsMember({"peak", "mean"}))
        ->capture_default_str();
    app.add_option("--cq-share", cqShare, "Share of transmissions that are CQs")
        ->capture_default_str();
    app.add_option("--away-share", awayShare,
                   "Share of stations whose call is sent with a prefix or a mark (EA8/DL1ABC, "
                   "K1ABC/P, /QRP, /MM, ...)")
        ->capture_default_str();
    app.add_option("--snr-in", snrInHz, "The bandwidth --min-snr and --max-snr are in (Hz)")
        ->capture_default_str();
    app.add_option("--cluster-share", clusterShare,
                   "Chance that a station sits 40 to 80 Hz above the one before it rather than "
                   "on the next step of the spacing")
        ->capture_default_str();
    app.add_option("--hand-share", handShare,
                   "Share of stations sent by hand (each mark and gap 8 to 20 % off at random)")
        ->capture_default_str();
    app.add_option("--answer-share", answerShare,
                   "Share of stations that never call CQ: they answer, and call in pileups")
        ->capture_default_str();
    app.add_option("--test-share", testShare, "Share of CQs sent as TEST CALL CALL")
        ->capture_default_str();
    app.add_option("--noise", noiseRms, "RMS of the noise (each of I and Q for I/Q)")
        ->capture_default_str();
    app.add_option("--seed", seed)->capture_default_str();
    app.add_option("--only", only,
                   "Write only this station (counted from 0) in the same noise, for comparing "
                   "with the single-channel receiver");
    app.add_option("-o,--output", output, "WAV file (16-bit)")->required();
    app.add_option("--truth", truthPath, "Truth file (default: OUTPUT with .txt)");
    CLI11_PARSE(app, argc, argv);
    if (truthPath.empty())
        truthPath = output.substr(0, output.rfind('.')) + ".txt";
    const double snrShiftDb = 10.0 * std::log10(kSnrBandHz / snrInHz);
    minSnr -= snrShiftDb;
    maxSnr -= snrShiftDb;

    // Where each station sits above the lowest: on the steps of the spacing, or in a cluster
    // 40 to 80 Hz above the station before it (from a stream of its own).
    std::mt19937 clusterRandom(seed ^ 0xc1c1c1c1u);
    std::vector<double> offsets;
    for (size_t i = 0, step = 0; i < stations; ++i) {
        if (i > 0 && clusterShare > 0.0 &&
            std::uniform_real_distribution<double>(0.0, 1.0)(clusterRandom) < clusterShare) {
            offsets.push_back(offsets.back() +
                              std::uniform_real_distribution<double>(40.0, 80.0)(clusterRandom));
            continue;
        }
        while (i > 0 && static_cast<double>(step) * spacingHz < offsets.back() + 0.75 * spacingHz)
            ++step;
        offsets.push_back(static_cast<double>(step) * spacingHz);
    }
    if (app.count("--first") == 0)
        firstHz = iq ? -(stations == 0 ? 0.0 : offsets.back()) / 2.0 : 600.0;

    std::mt19937 random(seed);
    // The fast fading and the calls away from home from streams of their own, so that a band
    // without them is the band it was.
    std::mt19937 fadeRandom(seed ^ 0x5eed5eedu);
    std::mt19937 awayRandom(seed ^ 0xa3a7a3a7u);
    std::mt19937 extraRandom(seed ^ 0xe7e7e7e7u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Station> band;
    std::set<std::string> calls;
    for (size_t i = 0; i < stations; ++i) {
        Station s;
        do
            s.call = randomCall(random);
        while (!calls.insert(s.call).second);
        if (unit(awayRandom) < awayShare)
            s.call = sentAway(s.call, awayRandom);
        s.hz = firstHz + offsets[i];
        s.wpm = std::round(minWpm + (maxWpm - minWpm) * unit(random));
        s.snrDb = minSnr + (maxSnr - minSnr) * unit(random);
        s.driftHzPerSecond = drift * (2.0 * unit(random) - 1.0);
        s.fadeDb = fade * unit(random);
        s.fadePeriodSeconds = 20.0 + 40.0 * unit(random);
        s.fadePhase = 2.0 * std::numbers::pi * unit(random);
        s.fastFadeDb = unit(fadeRandom) < fastFadeShare ? fastFade : 0.0;
        s.fastFadePeriodSeconds = 1.0 + 4.0 * unit(fadeRandom);
        s.fastFadePhase = 2.0 * std::numbers::pi * unit(fadeRandom);
        if (handShare > 0.0 && unit(extraRandom) < handShare)
            s.handSigma = 0.08 + 0.12 * unit(extraRandom);
        s.answers = answerShare > 0.0 && unit(extraRandom) < answerShare;
        band.push_back(s);
    }

    const auto total = static_cast<size_t>(seconds * rateHz);
    const size_t channels = iq ? 2 : 1;
    std::vector<double> out(total * channels, 0.0);
    std::ofstream truth(truthPath);
    for (const Station& s : band) {
        truth << "S\t" << s.call << '\t' << s.hz << '\t' << s.wpm << '\t' << s.snrDb << '\t'
              << s.driftHzPerSecond;
        if (fastFadeShare > 0.0 || handShare > 0.0)
            truth << '\t' << s.fastFadeDb;
        if (handShare > 0.0)
            truth << '\t' << s.handSigma;
        truth << '\n';
    }

    // Noise of density N0 (per hertz of the band the samples span); the carrier's power
    // is snr * N0 * 2500. Real audio spans rate/2 with variance noise^2; I/Q spans the rate
    // with variance 2 noise^2.
    const double density =
        iq ? 2.0 * noiseRms * noiseRms / rateHz : noiseRms * noiseRms / (rateHz / 2.0);
    for (size_t index = 0; index < band.size(); ++index) {
        const Station& s = band[index];
        const bool silent = only >= 0 && static_cast<size_t>(only) != index;
        double power = std::pow(10.0, s.snrDb / 10.0) * density * kSnrBandHz;
        // The mean over the fade: the crests stand as far above it as the fade's power falls
        // short of theirs on average (5.7 dB for a fade of 15 dB).
        if (fadeSnr == "mean" && s.fastFadeDb > 0.0) {
            double mean = 0.0;
            constexpr int kSteps = 1000;
            for (int k = 0; k < kSteps; ++k)
                mean += std::pow(10.0, -0.05 * s.fastFadeDb *
                                           (1.0 - std::cos(2.0 * std::numbers::pi * k / kSteps))) /
                        kSteps;
            power /= mean;
        }
        // A real tone of amplitude a has power a^2/2; a complex one a^2.
        const double amplitude = iq ? std::sqrt(power) : std::sqrt(2.0 * power);
        double t = unit(random) * 4.0;
        bool first = true;
        while (t < seconds) {
            const bool cq = !s.answers && (first || unit(random) < cqShare);
            first = false;
            host::CwSignal signal;
            signal.text = s.answers ? answer(s, random, band)
                                    : message(s, cq, random, band, testShare, extraRandom);
            signal.wpm = s.wpm;
            signal.rateHz = rateHz;
            const host::CwGenerator keyer(signal);
            const auto marks = s.handSigma > 0.0 ? handSent(keyer.marks(), s.handSigma, extraRandom)
                                                 : keyer.marks();
            const double length = marks.back().endSeconds + kEdgeSeconds;
            if (t + length > seconds)
                break;
            if (silent) {
                t += length + 1.5 + 3.5 * unit(random);
                continue;
            }
            truth << "T\t" << s.call << '\t' << t << '\t' << t + length << '\t' << signal.text
                  << '\n';
            const auto begin = static_cast<size_t>(t * rateHz);
            const auto end = std::min(total, static_cast<size_t>((t + length) * rateHz) + 1);
            size_t at = 0;
            // The oscillator turns by multiplication, set on its exact phase, frequency and
            // fading every kResync samples.
            double oscI = 1.0, oscQ = 0.0, turnI = 1.0, turnQ = 0.0, gain = 0.0;
            for (size_t n = begin; n < end; ++n) {
                const double time = static_cast<double>(n) / rateHz;
                if ((n - begin) % kResync == 0) {
                    const double phase = 2.0 * std::numbers::pi *
                                         (s.hz * time + 0.5 * s.driftHzPerSecond * time * time);
                    oscI = std::cos(phase);
                    oscQ = std::sin(phase);
                    const double step =
                        2.0 * std::numbers::pi * (s.hz + s.driftHzPerSecond * time) / rateHz;
                    turnI = std::cos(step);
                    turnQ = std::sin(step);
                    double fadeDb =
                        -0.5 * s.fadeDb *
                        (1.0 - std::cos(2.0 * std::numbers::pi * time / s.fadePeriodSeconds +
                                        s.fadePhase));
                    if (s.fastFadeDb > 0.0)
                        fadeDb -= 0.5 * s.fastFadeDb *
                                  (1.0 - std::cos(2.0 * std::numbers::pi * time /
                                                      s.fastFadePeriodSeconds +
                                                  s.fastFadePhase));
                    gain = amplitude * std::pow(10.0, fadeDb / 20.0);
                }
                const double e = envelope(marks, at, time - t);
                if (e != 0.0) {
                    if (iq) {
                        out[2 * n] += gain * e * oscI;
                        out[2 * n + 1] += gain * e * oscQ;
                    } else {
                        out[n] += gain * e * oscI;
                    }
                }
                const double ni = oscI * turnI - oscQ * turnQ;
                oscQ = oscI * turnQ + oscQ * turnI;
                oscI = ni;
            }
            t += length + 1.5 + 3.5 * unit(random);
        }
    }
    std::normal_distribution<double> gaussian(0.0, noiseRms);
    for (double& x : out)
        x += gaussian(random);

    SF_INFO info{};
    info.samplerate = static_cast<int>(rateHz);
    info.channels = static_cast<int>(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(output.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "bandgen: cannot write '%s': %s\n", output.c_str(),
                     sf_strerror(nullptr));
        return 2;
    }
    double peak = 0.0;
    for (const double x : out)
        peak = std::max(peak, std::abs(x));
    if (peak >= 1.0)
        std::fprintf(stderr, "bandgen: the band clips (peak %.2f): lower --noise\n", peak);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_double(file, out.data(), static_cast<sf_count_t>(total));
    sf_close(file);
    return 0;
}
