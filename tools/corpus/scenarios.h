#pragma once
// The accuracy corpus: families of generated CW recordings (noise, pitch, level, speed, a second
// station, drift, no signal at all, the first characters), each recording described completely
// by a Recording so that cer, the accuracy tests and other decoders run on the same audio.
//
// Two worlds: the white families (the first eight) send machine-timed steady carriers in white
// band noise through generateCw; the real-station families model the audio paths of real
// stations (a rig's IF filter and AGC, hum, the recorder's rate and format, fading and static,
// hand-sent timing, neighbours on the band, audio with no CW) and are synthesised here (real.cpp).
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

enum class Family {
    Snr,
    Pitch,
    Level,
    Speed,
    Qrm,
    Drift,
    Quiet,
    Start,
    // The real-station families.
    Rig,
    Recorder,
    Path,
    Sender,
    Band,
    NoCw,
};

// All families in the order cer prints them, and their names on the command line; the white
// ones and the real-station ones apart.
const std::vector<Family>& allFamilies();
const std::vector<Family>& whiteFamilies();
const std::vector<Family>& realFamilies();
bool isReal(Family family);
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

enum class Background {
    None,
    BandNoise, // with a rig filter: white noise through it, the SNR in its bandwidth
    Babble,
    Voice,   // one talker (speech()), its RMS in dBFS in snrDb
    FmVoice, // the same through an FM receiver (fmVoice())
};

// How a real station's key moves; the defaults are machine timing with 5 ms edges.
struct Fist {
    double jitter = 0.0; // sigma of every element and gap, in dots (gaussian)
    double wander = 0.0; // sigma of the slowly wandering speed, relative (periods of 5..20 s)
    double dashDots = 3.0;
    double weight = 0.0;     // dots added to every mark and taken from the gap after it
    double spacingWpm = 0.0; // Farnsworth: letter and word gaps at this overall speed; 0: none
    bool bug = false;        // dots and their gaps machine-timed, dashes and the rest by hand
    double chirpHz = 0.0;    // pitch offset at key-down, settling exponentially
    double chirpMs = 10.0;   // the settling's time constant
    double edgeMs = 5.0;     // raised-cosine rise and fall
};

enum class Fading {
    None,
    Rayleigh, // complex Gaussian, low-passed to the spread; mean power 1 over the file
    Sine,     // the level in dB swings from 0 down to -depthDb and back
    Flutter,  // polar flutter: Rician, a steady part and a Rayleigh part of equal power
};

struct Fade {
    Fading kind = Fading::None;
    double hz = 0.0;      // Doppler spread (Rayleigh, flutter) or the sine's rate
    double depthDb = 0.0; // sine only
};

struct Station {
    std::string preamble; // sent before the text and not scored, so the reader can settle
    std::string text;     // five-character groups
    double wpm = 18.0;
    double toneHz = kWantedHz;
    double driftHzPerSecond = 0.0;
    double startSeconds = 0.5;
    double amplitude = kToneAmplitude;
    // Real-station families only:
    Fist fist;
    Fade fade;
};

// The receiver in front of a real recording: its IF filter (a cascade of biquads: realistic
// skirts), its AGC, the mains hum of its audio, and the sound card's quantisation floor.
struct Rig {
    double filterHz = 0.0; // bandwidth; 0: no IF filter
    double centreHz = 0.0;
    double agcDecaySeconds = 0.0; // 0: no AGC
    double humHz = 0.0;           // mains, 50 or 60; 0: none
    bool buzz = false;            // odd harmonics strong
    double humOverCarrierDb = 10.0;
    double floorDbfs = -101.0; // RMS of the dither-level noise added last (16-bit: -101 dBFS)
};

// Static crashes: impulses of a few ms with a decaying burst of noise, band-limited as the noise.
struct Crashes {
    double perSecond = 0.0;
    double overNoiseDb = 20.0; // each crash's peak power over the noise's, +-5 dB
};

// The file a real recording is written as.
enum class FileFormat { Float, S16, U8, Mp3, Ogg };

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
    // Real-station families only:
    bool real = false; // rendered by the real chain: stations, path, rig, recorder
    Rig rig;
    Crashes crashes;
    uint32_t rateHz = 0;                   // the file's own rate; 0: the rate the caller gives
    FileFormat format = FileFormat::Float; // the real families write 16-bit unless a row says
    double kbps = 0.0;                     // MP3 and Ogg: the nominal bit rate
    std::string arguments;                 // given to the reader after the variant's (--tune 700)
    bool nearer = false; // scored against the nearer station's text whatever is asked
    bool joined = false; // a QSO: the stations' texts in turn are one text (first's preamble)
};

struct Options {
    int seeds = 3;             // recordings per cell and speed
    double fileSeconds = 60.0; // length of one recording (start: as long as its text needs)
};

std::vector<Recording> recordings(Family family, const Options& options);

// The recording's own rate, or the caller's when it has none.
uint32_t fileRate(const Recording& recording, uint32_t rateHz);

// One line that says what a family sends, for the heading of its table.
std::string describe(Family family, const Options& options);

// Random groups of five letters and digits that last at most the given time at this speed
// (one group at least).
std::string randomGroups(double wpm, double seconds, uint32_t seed);
// The length of a text sent at a speed (ITU timing), from its first element to its last.
double sendingSeconds(const std::string& text, double wpm);

// The samples of a recording, in [-1, 1], at fileRate(recording, rateHz).
std::vector<float> render(const Recording& recording, uint32_t rateHz);

// Gaussian noise of the given RMS band-limited to kNoiseLowHz..kNoiseHighHz.
std::vector<float> bandNoise(size_t count, double rms, double rateHz, uint32_t seed);

// Speech-like babble of the given RMS: three voices of overlapping voiced syllables (a glottal
// pulse train at 100..220 Hz with a moving pitch through three formant resonators, 100..400 ms
// long with gaps) over a little band noise.
std::vector<float> babble(size_t count, double rms, double rateHz, uint32_t seed);

// Writes the recording under the folder (making its subfolder): a 32-bit float WAV file, or for a
// real recording its own format through libsndfile.
void writeRecording(const Recording& recording, const std::filesystem::path& folder,
                    uint32_t rateHz);

// A QSO's texts (every station's in turn) as one.
std::string joinedText(const Recording& recording);

// A tab-separated manifest of the recordings: file, family, row, group, measure, seconds, rate,
// then per station (the first two) tone, drift, WPM, start, preamble and text, then the file's
// format, its nominal bit rate, the reader's extra arguments, what it is scored against
// (wanted, nearer, all_in_turn), the number of stations and the scored text.
void writeManifest(const std::vector<Recording>& recordings, const std::filesystem::path& path,
                   uint32_t rateHz);

} // namespace corpus
