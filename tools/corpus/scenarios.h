#pragma once
// The accuracy corpus: families of generated CW recordings (noise, pitch, level, speed, a second
// station, drift, no signal at all, the first characters), each recording described completely
// by a Recording so that cer, the accuracy tests and other decoders run on the same audio.
//
// Every recording is deterministic: the texts, the noise and the babble come from std::mt19937
// seeded from the recording's seed, the same on every machine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corpus {

enum class Family { Snr, Pitch, Level, Speed, Qrm, Drift, Quiet, Start };

// All families in the order cer prints them, and their names on the command line.
const std::vector<Family>& allFamilies();
std::string_view familyName(Family family);
std::optional<Family> parseFamily(std::string_view name);

// The peak of a tone in every family but level: -20 dBFS leaves room for the noise at -6 dB.
constexpr double kToneAmplitude = 0.1;
// The band of the noise, as a receiver's 2500 Hz filter leaves it.
constexpr double kNoiseLowHz = 300.0;
constexpr double kNoiseHighHz = 2800.0;
// The tone of the wanted station in every family but pitch and drift.
constexpr double kWantedHz = 700.0;

// How a recording is scored.
enum class Measure {
    Cer,                 // edit distance to the text, over its length
    FirstCharacters,     // the same over the text's first kFirstCharacters characters only
    CharactersPerMinute, // nothing is sent: every decoded character is one too many
};
constexpr size_t kFirstCharacters = 20;

enum class Background { None, BandNoise, Babble };

struct Station {
    std::string preamble; // sent before the text and not scored, so the reader can settle
    std::string text;     // five-character groups
    double wpm = 18.0;
    double toneHz = kWantedHz;
    double driftHzPerSecond = 0.0;
    double startSeconds = 0.5;
    double amplitude = kToneAmplitude;
};

struct Recording {
    std::string file; // path inside the corpus folder, e.g. "snr/p03db-18wpm-1.wav"
    Family family = Family::Snr;
    std::string row;   // the table's row, e.g. "+3 dB"
    std::string group; // a sub-table, e.g. "18 WPM", or empty
    Measure measure = Measure::Cer;
    std::vector<Station> stations; // the first is the wanted one
    Background background = Background::None;
    // Band noise: the wanted station's key-down power over the noise's power in 2500 Hz; a file
    // without stations gets the noise of a kToneAmplitude tone at this SNR. Babble: its RMS in
    // dBFS.
    double snrDb = 0.0;
    double scale = 1.0; // the whole file is multiplied by this, then clamped to [-1, 1]
    double seconds = 60.0;
    uint32_t seed = 1;
};

struct Options {
    int seeds = 3;             // recordings per cell and speed
    double fileSeconds = 60.0; // length of one recording (start: as long as its text needs)
};

std::vector<Recording> recordings(Family family, const Options& options);

// One line that says what a family sends, for the heading of its table.
std::string describe(Family family, const Options& options);

// Random groups of five letters and digits that last at most the given time at this speed
// (one group at least).
std::string randomGroups(double wpm, double seconds, uint32_t seed);
// The length of a text sent at a speed (ITU timing), from its first element to its last.
double sendingSeconds(const std::string& text, double wpm);

// The samples of a recording, in [-1, 1].
std::vector<float> render(const Recording& recording, uint32_t rateHz);

// Gaussian noise of the given RMS band-limited to kNoiseLowHz..kNoiseHighHz.
std::vector<float> bandNoise(size_t count, double rms, double rateHz, uint32_t seed);

// Speech-like babble of the given RMS: three voices of overlapping voiced syllables (a glottal
// pulse train at 100..220 Hz with a moving pitch through three formant resonators, 100..400 ms
// long with gaps) over a little band noise.
std::vector<float> babble(size_t count, double rms, double rateHz, uint32_t seed);

// Writes the recording as a 32-bit float WAV file under the folder (making its subfolder).
void writeRecording(const Recording& recording, const std::filesystem::path& folder,
                    uint32_t rateHz);

// A tab-separated manifest of the recordings: file, family, row, group, measure, then per station
// tone, drift, WPM, start, preamble and text.
void writeManifest(const std::vector<Recording>& recordings, const std::filesystem::path& path,
                   uint32_t rateHz);

} // namespace corpus
