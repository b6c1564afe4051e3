#pragma once
// The real-station families of the corpus and the models of their audio paths: the sender's
// fist, the path's fading and static, the rig's IF filter, AGC and hum, the recorder's rate and
// format, and audio with no CW (one talker, FM voice).
//
// Everything here is seeded and deterministic, as the white families are.

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "corpus/scenarios.h"

namespace corpus::real {

std::vector<Recording> recordings(Family family, const Options& options);
std::string describe(Family family, const Options& options);
// The samples at fileRate(recording, rateHz), in [-1, 1].
std::vector<float> render(const Recording& recording, uint32_t rateHz);

// Realistic text: QSO phrases, callsigns of many countries, names, numbers, plain words, beacon
// texts and a few groups, sent in at most the given time by this station (its speed and fist).
std::string text(const Station& station, double seconds, uint32_t seed);
// An opening call that lasts at most the time ("CQ CQ DE G4ABC G4ABC"), one word at least.
std::string preamble(const Station& station, double seconds, uint32_t seed);
// The time a text takes with the station's fist before its jitter and wander.
double nominalSeconds(const std::string& text, const Station& station);

struct Mark {
    double start; // seconds from the start of the file, the key's half-amplitude points
    double end;
};
// The key-down intervals of a station: its preamble and text at its speed from its start, with
// its fist (seeded jitter and wander).
std::vector<Mark> keyMarks(const Station& station, uint32_t seed);
// Those of a recording's station as render() keys them.
std::vector<Mark> keyMarks(const Recording& recording, size_t stationIndex);

// The complex gain of a fading path, one value per sample; no fading gives 1 everywhere.
// Rayleigh and flutter have a mean power of 1 over the count; the sine peaks at 1.
std::vector<std::complex<double>> fadingGain(const Fade& fade, size_t count, double rateHz,
                                             uint32_t seed);

// An 8-pole Butterworth bandpass (four biquads) of this bandwidth at this centre, unity gain at
// the centre, run over the samples in place.
void ifFilter(std::vector<double>& x, double centreHz, double bandwidthHz, double rateHz);

// A rig's AGC: gain = target / (a peak follower with 1 ms attack and this decay time constant),
// at most kAgcMaxGain, applied to the samples in place.
constexpr double kAgcTarget = 0.3;
constexpr double kAgcMaxGain = 3000.0;
void agc(std::vector<double>& x, double decaySeconds, double rateHz);

// Mains hum of the given RMS: harmonics of humHz up to 3 kHz (at most 0.45 of the rate) with
// random phases, falling as 1/k; a buzz's fall as 1/sqrt(k), its even ones 12 dB weaker.
std::vector<double> hum(size_t count, double humHz, bool buzz, double rms, double rateHz,
                        uint32_t seed);

// One talker: phrases of syllables (a glottal pulse train with a falling pitch contour and
// accents through moving vowel formants, some with a fricative onset), words and pauses, over
// noise 30 dB below; RMS over the whole file as given.
std::vector<float> speech(size_t count, double rms, double rateHz, uint32_t seed);
// A narrow-band FM receiver's audio: transmissions of speech with the carrier quieting the
// receiver, and between them its full hiss (rising with frequency, then de-emphasised).
std::vector<float> fmVoice(size_t count, double rms, double rateHz, uint32_t seed);

} // namespace corpus::real
