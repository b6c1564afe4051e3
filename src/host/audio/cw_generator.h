#pragma once
// A keyed CW signal for recordings, tests and the demo input: text sent in Morse at a given
// speed on a sine tone, with raised-cosine key edges, optional white Gaussian noise and silence
// before and after. ITU timing: a dot lasts 1.2 / WPM seconds, a dash three dots, the gap inside
// a character one dot, between characters three and between words seven.
//
// The output is deterministic for a given seed on every machine: the noise comes from
// std::mt19937 through our own Box-Muller transform.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace host {

struct CwSignal {
    std::string text; // A-Z (any case), 0-9, . , ? / = - : ; ' and spaces between words
    double wpm = 20.0;
    double toneHz = 789.0; // at the start of the signal
    // The tone's pitch moves linearly by this much each second, its phase continuous: it is
    // toneHz + driftHzPerSecond * t at t seconds from the first sample.
    double driftHzPerSecond = 0.0;
    double amplitude = 0.5; // peak of the tone, as a fraction of full scale
    double noiseRms = 0.0;  // RMS of the white noise, as a fraction of full scale
    // When set, replaces noiseRms: the tone's power over the noise's power in 2500 Hz.
    std::optional<double> snrDb;
    uint32_t seed = 1;
    double rateHz = 48000.0; // any rate, e.g. 1000000 / 22
    double leadSeconds = 0.0;
    double tailSeconds = 0.0;
    double edgeMs = 5.0; // rise and fall time of the key
};

// The dots, dashes and gaps of the Morse code for a character ('.' and '-'), or an empty string
// when the character has none.
std::string morseCode(char c);

// The noise RMS that gives a tone of this amplitude the SNR in 2500 Hz at this sample rate.
double noiseRmsForSnr(double amplitude, double snrDb, double rateHz);

class CwGenerator {
public:
    // Throws std::invalid_argument for a character without a Morse code or a setting out of
    // range (WPM, rate or tone not above 0, negative amplitude, noise or silence, a drift that
    // takes the tone to 0 Hz before the end). loop: the lead, the text and the tail repeat for
    // ever; such a signal cannot drift.
    explicit CwGenerator(const CwSignal& signal, bool loop = false);

    // Writes up to count samples in [-1, 1]; fewer once a signal that does not loop has ended.
    size_t generate(float* samples, size_t count);

    // Samples in one pass of lead, text and tail.
    uint64_t cycleSamples() const { return cycleSamples_; }

    // Key-down intervals of one pass, in seconds from the start of the pass (before the edges:
    // each edge is centred half an edge time after these instants).
    struct Mark {
        double startSeconds;
        double endSeconds;
    };
    const std::vector<Mark>& marks() const { return marks_; }

private:
    double envelope(double t);
    double gaussian();

    CwSignal signal_;
    bool loop_;
    std::vector<Mark> marks_;
    uint64_t cycleSamples_ = 0;
    uint64_t position_ = 0;    // sample within the pass
    uint64_t sampleCount_ = 0; // samples generated, for the tone's phase
    size_t markAt_ = 0;        // first mark that may still matter at the current position
    double noiseRms_ = 0.0;
    std::mt19937 random_;
    bool spareReady_ = false;
    double spare_ = 0.0;
};

// The whole signal at once (it must not loop).
std::vector<float> generateCw(const CwSignal& signal);

} // namespace host
