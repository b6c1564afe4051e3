/*
 * Builds the lists of synthetic Morse recordings, turns each into samples, and writes the audio
 * files and a tab-separated manifest. recordings() only describes: it fills in stations,
 * background, level and seeds, and render() later derives the samples from those fields alone, so
 * the same description and rate give the same audio. Families that isReal() accepts are passed on
 * to corpus::real for listing, describing and rendering, while writing and the manifest are
 * shared. Text lengths are planned with sendingSeconds(), so that stations finish before their
 * file does.
 */
#include "corpus/scenarios.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

#include "corpus/filters.h"
#include "corpus/real.h"
#include "host/audio/audio_file.h"
#include "host/audio/cw_generator.h"

namespace corpus {

namespace {

struct FamilyName {
    Family family;
    std::string_view name;
};
// familyName() and parseFamily() both search this table, and allFamilies() keeps its order, so a
// family without an entry here is not listed and cannot be parsed.
constexpr FamilyName kFamilyNames[] = {
    {Family::Snr, "snr"},           {Family::Pitch, "pitch"}, {Family::Level, "level"},
    {Family::Speed, "speed"},       {Family::Qrm, "qrm"},     {Family::Drift, "drift"},
    {Family::Quiet, "quiet"},       {Family::Start, "start"}, {Family::Rig, "rig"},
    {Family::Recorder, "recorder"}, {Family::Path, "path"},   {Family::Sender, "sender"},
    {Family::Band, "band"},         {Family::NoCw, "nocw"},
};

// Sent before the scored text, a keyed carrier to find and timing to settle on: groups like the
// text's for at most this long. (VVV settles the decoder's timing worse: it has hardly a dash.)
constexpr double kPreambleSeconds = 6.0;
constexpr double kTailSeconds = 1.5; // after the last character, so it ends with a gap
constexpr double kSideWpm = 22.0;    // the second station of qrm
constexpr double kSideStartSeconds = 3.5;
// Taken off the file length that station() is given for the second sender: in a 60 s file it plans
// for 52 s and so, with the tail, ends by 50.5 s, while the wanted station may go on until 58.5 s.
constexpr double kSideStopsEarlierSeconds = 8.0;
constexpr double kDriftHzPerMinute = 100.0;
constexpr double kBabbleDbfs = -20.0; // RMS of the babble
constexpr int kStartFilesPerSeed = 4; // start: short recordings, so more of them

// A seed from a few small numbers, so that texts and noises differ between recordings.
uint32_t mixSeed(uint32_t a, uint32_t b, uint32_t c = 0)
{
    // FNV-1a's start value and prime, fed whole words instead of bytes; the shift brings high bits
    // down into the low ones. The order of the values counts, and a c left out is mixed in as 0,
    // so mixSeed(a, b) equals mixSeed(a, b, 0).
    uint32_t h = 2166136261u;
    for (const uint32_t v : {a, b, c}) {
        h ^= v;
        h *= 16777619u;
        h ^= h >> 15;
    }
    return h;
}

std::string signedDb(double db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.0f dB", db);
    return text;
}

// A file name's part for a signed quantity: p10, m03.
std::string fileDb(double db)
{
    // Zero counts as positive and gives p00. The two digits keep names of equal length for the
    // levels used here.
    char text[32];
    std::snprintf(text, sizeof text, "%c%02.0f", db < 0.0 ? 'm' : 'p', std::abs(db));
    return text;
}

std::string wpmName(double wpm)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f WPM", wpm);
    return text;
}

std::string fileWpm(double wpm)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02.0fwpm", wpm);
    return text;
}

std::string nextGroup(std::mt19937& engine)
{
    // sizeof counts the terminating zero, hence the minus one: 36 characters to draw from. The
    // standard fixes the output of std::mt19937, and plain modulo adds nothing that depends on the
    // library, so a seed gives the same group everywhere.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string group;
    for (int i = 0; i < 5; ++i)
        group += kAlphabet[engine() % (sizeof kAlphabet - 1)];
    return group;
}

std::string groups(int count, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::string text;
    for (int g = 0; g < count; ++g) {
        if (g > 0)
            text += ' ';
        text += nextGroup(engine);
    }
    return text;
}

// A station whose preamble and groups end kTailSeconds before the end of the file.
Station station(double wpm, double toneHz, double startSeconds, double fileSeconds,
                uint32_t textSeed)
{
    Station s;
    // The changed seed makes the preamble differ from the scored text, which starts from textSeed
    // itself.
    s.preamble = randomGroups(wpm, kPreambleSeconds, textSeed ^ 0xabcdu);
    s.wpm = wpm;
    s.toneHz = toneHz;
    s.startSeconds = startSeconds;
    // A dot lasts 1.2 / wpm seconds and a word gap seven dots. This gap is the space that render()
    // puts between preamble and text.
    const double wordGapSeconds = 7.0 * 1.2 / wpm;
    const double budget = fileSeconds - startSeconds - kTailSeconds -
                          sendingSeconds(s.preamble, wpm) - wordGapSeconds;
    // With 60 s, a start at 0.5 s, 18 WPM and a preamble of 5.6 s, the budget is 60 - 0.5 - 1.5 -
    // 5.6 - 0.47 = 51.93 s. randomGroups() returns one group even for a budget too small for it,
    // so a very short file can lose its tail or the end of its text.
    s.text = randomGroups(wpm, budget, textSeed);
    return s;
}

std::vector<float> scaledTo(const std::vector<double>& x, double rms)
{
    double power = 0.0;
    for (const double v : x)
        power += v * v;
    // Silent or empty input gets the scale 0, which avoids a division by zero and returns silence
    // of the same length.
    const double scale = power > 0.0 ? rms / std::sqrt(power / static_cast<double>(x.size())) : 0.0;
    std::vector<float> result(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        result[i] = static_cast<float>(x[i] * scale);
    return result;
}

// Samples beyond the end of the mix are dropped, so a signal never lengthens the recording.
void add(std::vector<double>& mix, const std::vector<float>& x)
{
    for (size_t i = 0; i < std::min(mix.size(), x.size()); ++i)
        mix[i] += x[i];
}

} // namespace

const std::vector<Family>& allFamilies()
{
    // Built once, on the first call, so the returned reference stays valid for the life of the
    // program.
    static const std::vector<Family> families = [] {
        std::vector<Family> f;
        for (const FamilyName& n : kFamilyNames)
            f.push_back(n.family);
        return f;
    }();
    return families;
}

const std::vector<Family>& whiteFamilies()
{
    static const std::vector<Family> families = [] {
        std::vector<Family> f;
        for (const Family family : allFamilies())
            if (!isReal(family))
                f.push_back(family);
        return f;
    }();
    return families;
}

const std::vector<Family>& realFamilies()
{
    static const std::vector<Family> families = [] {
        std::vector<Family> f;
        for (const Family family : allFamilies())
            if (isReal(family))
                f.push_back(family);
        return f;
    }();
    return families;
}

bool isReal(Family family)
{
    // Depends on the order of the enumerators: Rig must stay the first real family, with the white
    // ones all before it. A new family's place in the enum decides which renderer it gets.
    return static_cast<int>(family) >= static_cast<int>(Family::Rig);
}

uint32_t fileRate(const Recording& recording, uint32_t rateHz)
{
    // A recording's own rate wins; 0 means that it takes the caller's.
    return recording.rateHz != 0 ? recording.rateHz : rateHz;
}

std::string_view familyName(Family family)
{
    for (const FamilyName& n : kFamilyNames)
        if (n.family == family)
            return n.name;
    return "?";
}

std::optional<Family> parseFamily(std::string_view name)
{
    for (const FamilyName& n : kFamilyNames)
        if (n.name == name)
            return n.family;
    // Only the exact lower-case name from the table matches.
    return std::nullopt;
}

double sendingSeconds(const std::string& text, double wpm)
{
    // Counts in dots: a dash is 3, the gap inside a character 1, between characters 3 and between
    // words 7. "E T" is 1 + 7 + 3 = 11 dots, which is 1.1 s at 12 WPM.
    double units = 0.0;
    bool anyCharacter = false;
    bool wordGap = false;
    for (const char c : text) {
        if (c == ' ') {
            // A space only marks a gap that the next character then pays for. Leading and trailing
            // spaces therefore take no time, and several in a row count as one.
            wordGap = anyCharacter;
            continue;
        }
        const std::string code = host::morseCode(c);
        if (anyCharacter)
            units += wordGap ? 7.0 : 3.0;
        wordGap = false;
        for (size_t i = 0; i < code.size(); ++i)
            units += (i > 0 ? 1.0 : 0.0) + (code[i] == '-' ? 3.0 : 1.0);
        anyCharacter = true;
    }
    return units * 1.2 / wpm;
}

std::string randomGroups(double wpm, double seconds, uint32_t seed)
{
    // The group that would pass the limit is thrown away, and the first one is kept whatever its
    // length. For one seed, the text for a longer limit begins with the text for a shorter one.
    std::mt19937 engine(seed);
    std::string text;
    while (true) {
        const std::string group = nextGroup(engine);
        const std::string longer = text.empty() ? group : text + " " + group;
        if (!text.empty() && sendingSeconds(longer, wpm) > seconds)
            return text;
        text = longer;
    }
}

std::vector<Recording> recordings(Family family, const Options& options)
{
    if (isReal(family))
        return real::recordings(family, options);
    std::vector<Recording> result;
    const double T = options.fileSeconds;
    const auto seeds = static_cast<uint32_t>(options.seeds);
    const std::string folder = std::string(familyName(family)) + "/";
    // Part of the noise seeds, so renumbering the enum changes the noise of the families that
    // move.
    const auto familyIndex = static_cast<uint32_t>(family);
    // One recording of the wanted station alone at kWantedHz unless the caller changes it.
    const auto single = [&](const std::string& row, const std::string& group,
                            const std::string& file, double wpm, uint32_t seed) {
        Recording r;
        r.file = folder + file + "-" + std::to_string(seed) + ".wav";
        r.family = family;
        r.row = row;
        r.group = group;
        r.seconds = T;
        // Row and speed are left out of the noise seed. Within a family, the recordings of one
        // seed number thus share their noise, and rows differ by the quantity under test rather
        // than by luck.
        r.seed = mixSeed(familyIndex, seed);
        r.background = Background::BandNoise;
        r.snrDb = 10.0;
        // The text depends on seed number and speed but not on the family, so seed 1 at 18 WPM
        // sends the same groups in the snr and pitch families.
        r.stations.push_back(
            station(wpm, kWantedHz, 0.5, T, mixSeed(seed, static_cast<uint32_t>(wpm))));
        return r;
    };
    // Both speeds fall into the same row; the group field tells them apart.
    constexpr double kPooledWpm[] = {18.0, 25.0};

    switch (family) {
    case Family::Snr: {
        // The empty value stands for the recording without any noise.
        const std::optional<double> snrs[] = {std::nullopt, 10.0, 3.0,   0.0,  -3.0,
                                              -6.0,         -8.0, -10.0, -12.0};
        for (const std::optional<double>& snr : snrs)
            for (const double wpm : kPooledWpm)
                for (uint32_t s = 1; s <= seeds; ++s) {
                    const std::string row = snr ? signedDb(*snr) : "clean";
                    const std::string file =
                        (snr ? fileDb(*snr) + "db" : std::string("clean")) + "-" + fileWpm(wpm);
                    Recording r = single(row, wpmName(wpm), file, wpm, s);
                    // The clean recording keeps the 10 dB that single() set, but render() does not
                    // read it without a background.
                    if (snr)
                        r.snrDb = *snr;
                    else
                        r.background = Background::None;
                    result.push_back(r);
                }
        break;
    }
    case Family::Pitch:
        for (const double hz : {300.0, 500.0, 700.0, 1000.0, 1500.0, 2000.0})
            for (const double wpm : kPooledWpm)
                for (uint32_t s = 1; s <= seeds; ++s) {
                    char file[32];
                    // Padded to four digits, so that names sort by pitch: 0300hz- comes before
                    // 1000hz-.
                    std::snprintf(file, sizeof file, "%04.0fhz-", hz);
                    Recording r = single(std::to_string(static_cast<int>(hz)) + " Hz", wpmName(wpm),
                                         file + fileWpm(wpm), wpm, s);
                    // Can be changed after single() has chosen the text, because the sending time
                    // depends on the speed and not on the pitch.
                    r.stations[0].toneHz = hz;
                    result.push_back(r);
                }
        break;
    case Family::Level:
        for (const double dbfs : {-40.0, -30.0, -20.0, -6.0, 0.0})
            for (const double wpm : kPooledWpm)
                for (uint32_t s = 1; s <= seeds; ++s) {
                    Recording r =
                        single(std::to_string(static_cast<int>(dbfs)) + " dBFS", wpmName(wpm),
                               fileDb(dbfs) + "dbfs-" + fileWpm(wpm), wpm, s);
                    // Tone and noise are scaled together in render(), which leaves their ratio at
                    // +10 dB. At 0 dBFS a tone of kToneAmplitude already peaks at 1, so whatever
                    // the noise adds beyond that is clamped.
                    r.scale = std::pow(10.0, dbfs / 20.0) / kToneAmplitude;
                    result.push_back(r);
                }
        break;
    case Family::Speed:
        for (const double wpm : {12.0, 18.0, 25.0, 30.0, 35.0, 40.0})
            for (const bool noisy : {false, true})
                for (uint32_t s = 1; s <= seeds; ++s) {
                    Recording r = single(wpmName(wpm) + (noisy ? ", +10 dB" : ", clean"), "",
                                         fileWpm(wpm) + (noisy ? "-p10db" : "-clean"), wpm, s);
                    if (!noisy)
                        r.background = Background::None;
                    result.push_back(r);
                }
        break;
    case Family::Qrm:
        for (const double offsetHz : {150.0, -150.0, 300.0, -300.0})
            for (uint32_t s = 1; s <= seeds; ++s) {
                char row[32];
                std::snprintf(row, sizeof row, "%+.0f Hz", offsetHz);
                char file[32];
                std::snprintf(file, sizeof file, "%c%03.0fhz", offsetHz < 0.0 ? 'm' : 'p',
                              std::abs(offsetHz));
                // The second station's text seed uses 1000 where single() uses the speed. No speed
                // here comes near that, so the two stations send different groups.
                Recording r = single(row, "", file, 18.0, s);
                // The second station stops first: a receiver that rightly moves to it once
                // the wanted one has gone quiet is not counted against.
                r.stations.push_back(station(kSideWpm, kWantedHz + offsetHz, kSideStartSeconds,
                                             T - kSideStopsEarlierSeconds, mixSeed(s, 1000u)));
                result.push_back(r);
            }
        break;
    case Family::Drift:
        for (const double sign : {1.0, -1.0})
            for (const double wpm : kPooledWpm)
                for (uint32_t s = 1; s <= seeds; ++s) {
                    // Starts half a minute's drift away from kWantedHz, 50 Hz, so the tone crosses
                    // the wanted pitch after 30 s whatever the file length. In a 60 s file it ends
                    // 50 Hz on the other side.
                    const double from = kWantedHz - sign * kDriftHzPerMinute / 2.0;
                    const double to = from + sign * kDriftHzPerMinute * T / 60.0;
                    char row[48];
                    std::snprintf(row, sizeof row, "%.0f -> %.0f Hz", from, to);
                    Recording r = single(
                        row, wpmName(wpm),
                        std::string(sign > 0.0 ? "up" : "down") + "-" + fileWpm(wpm), wpm, s);
                    r.stations[0].toneHz = from;
                    r.stations[0].driftHzPerSecond = sign * kDriftHzPerMinute / 60.0;
                    result.push_back(r);
                }
        break;
    case Family::Quiet:
        for (const bool speech : {false, true})
            for (uint32_t s = 1; s <= seeds; ++s) {
                // Built without single(), since there is no station: anything decoded is false,
                // which is why characters per minute are measured instead of an error rate.
                Recording r;
                r.file = folder + (speech ? "babble-" : "noise-") + std::to_string(s) + ".wav";
                r.family = family;
                r.row = speech ? "babble" : "band noise";
                r.measure = Measure::CharactersPerMinute;
                r.background = speech ? Background::Babble : Background::BandNoise;
                // The field has two meanings: for babble render() reads it as an RMS level in
                // dBFS, for band noise as the ratio to a tone of kToneAmplitude that is not there.
                r.snrDb = speech ? kBabbleDbfs : 0.0;
                r.seconds = T;
                r.seed = mixSeed(familyIndex, s, speech ? 1u : 0u);
                result.push_back(r);
            }
        break;
    case Family::Start:
        // Seed numbers run kStartFilesPerSeed times as far as in the other families, so three
        // seeds give twelve files per row.
        for (const double wpm : {12.0, 20.0, 30.0})
            for (const bool noisy : {false, true})
                for (uint32_t s = 1; s <= seeds * kStartFilesPerSeed; ++s) {
                    Recording r = single(wpmName(wpm) + (noisy ? ", +10 dB" : ", clean"), "",
                                         fileWpm(wpm) + (noisy ? "-p10db" : "-clean"), wpm, s);
                    // single() planned a file of full length; its preamble, text and duration are
                    // all replaced here, while its tone, start time and noise seed stay.
                    Station& st = r.stations[0];
                    st.preamble.clear();
                    // Five groups are 25 characters without the spaces. The third seed value keeps
                    // them different from the text that single() drew.
                    st.text = groups(5, mixSeed(s, static_cast<uint32_t>(wpm), 7u));
                    // Must follow the new text, whose sending time sets the length, so these files
                    // differ in duration.
                    r.seconds = st.startSeconds + sendingSeconds(st.text, wpm) + kTailSeconds;
                    r.measure = Measure::FirstCharacters;
                    if (!noisy)
                        r.background = Background::None;
                    result.push_back(r);
                }
        break;
    default:
        break;
    }
    return result;
}

std::string describe(Family family, const Options& options)
{
    if (isReal(family))
        return real::describe(family, options);
    // snprintf cuts a longer description at 399 characters. Values passed as arguments follow the
    // constants, but speeds, levels and start times written out in the strings have to be edited
    // along with recordings().
    char text[400];
    const int n = options.seeds;
    const double T = options.fileSeconds;
    switch (family) {
    case Family::Snr:
        std::snprintf(text, sizeof text,
                      "%.0f Hz tone at -20 dBFS, 18 and 25 WPM, band noise %.0f..%.0f Hz, SNR of "
                      "the key-down carrier in 2500 Hz; %d recording(s) of %.0f s per SNR and "
                      "speed",
                      kWantedHz, kNoiseLowHz, kNoiseHighHz, n, T);
        break;
    case Family::Pitch:
        std::snprintf(text, sizeof text,
                      "+10 dB, 18 and 25 WPM, tone at -20 dBFS; %d recording(s) of %.0f s per "
                      "pitch and speed",
                      n, T);
        break;
    case Family::Level:
        std::snprintf(text, sizeof text,
                      "%.0f Hz, +10 dB, 18 and 25 WPM, the whole file scaled so that the tone "
                      "peaks at the level (float WAV, clamped to [-1, 1]); %d recording(s) of "
                      "%.0f s per level and speed",
                      kWantedHz, n, T);
        break;
    case Family::Speed:
        std::snprintf(text, sizeof text,
                      "%.0f Hz tone at -20 dBFS, clean and +10 dB; %d recording(s) of %.0f s per "
                      "row",
                      kWantedHz, n, T);
        break;
    case Family::Qrm:
        std::snprintf(text, sizeof text,
                      "wanted station on %.0f Hz (a variant can pass --tune %.0f) at 18 WPM from "
                      "0.5 s, a second one of equal level at the offset, %.0f WPM from %.1f s, "
                      "other text; +10 dB; %d recording(s) of %.0f s per offset",
                      kWantedHz, kWantedHz, kSideWpm, kSideStartSeconds, n, T);
        break;
    case Family::Drift:
        std::snprintf(text, sizeof text,
                      "tone drifting %.0f Hz a minute (linear, continuous phase), +10 dB, 18 and "
                      "25 WPM; %d recording(s) of %.0f s per direction and speed",
                      kDriftHzPerMinute, n, T);
        break;
    case Family::Quiet:
        // The -23 dBFS follows from the 0 dB set in recordings(): a tone peaking at -20 dBFS has
        // an RMS 3 dB lower, and the noise gets that same power.
        std::snprintf(text, sizeof text,
                      "no CW: band noise %.0f..%.0f Hz at -23 dBFS RMS, and speech-like babble at "
                      "%.0f dBFS RMS over noise 20 dB below it; %d recording(s) of %.0f s each; "
                      "decoded characters (not spaces) per minute",
                      kNoiseLowHz, kNoiseHighHz, kBabbleDbfs, n, T);
        break;
    case Family::Start:
        std::snprintf(text, sizeof text,
                      "%.0f Hz tone at -20 dBFS, five groups from 0.5 s, no preamble; CER on the "
                      "first %zu characters; %d recording(s) per row",
                      kWantedHz, kFirstCharacters, n * kStartFilesPerSeed);
        break;
    default:
        break;
    }
    std::string result = text;
    // Quiet has no station and start clears its preamble. The 6 s repeats kPreambleSeconds by
    // hand.
    if (family != Family::Quiet && family != Family::Start)
        result += "; each station first sends 6 s of other groups, not scored";
    return result;
}

std::vector<float> bandNoise(size_t count, double rms, double rateHz, uint32_t seed)
{
    std::mt19937 engine(seed);
    const auto uniform = [&engine] {
        // The added 1 and 2 keep the value strictly between 0 and 1, because the logarithm of 0
        // below would be infinite.
        return (static_cast<double>(engine()) + 1.0) / (static_cast<double>(engine.max()) + 2.0);
    };
    BandLimit band(rateHz);
    std::vector<double> noise(count);
    for (size_t i = 0; i < count; ++i) {
        // Box-Muller: one normal value from two uniform ones, drawn in this order.
        const double u1 = uniform();
        const double u2 = uniform();
        double x = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
        noise[i] = band.step(x);
    }
    // Scaled after the band limit, so the RMS is that of the filtered noise. It is taken over the
    // whole block, so another count changes the factor for the samples in common too.
    return scaledTo(noise, rms);
}

std::vector<float> babble(size_t count, double rms, double rateHz, uint32_t seed)
{
    std::mt19937 engine(seed);
    const auto uniform = [&engine](double low, double high) {
        // Dividing by 2 to the power 32 gives values from low up to but not including high. Every
        // choice below draws from this one engine, so adding or moving a draw changes all the
        // babble after it.
        return low + (high - low) * static_cast<double>(engine()) / 4294967296.0;
    };
    std::vector<double> voices(count, 0.0);
    // Keeps the third formant below half the sample rate: 3000 Hz at a rate of 8000, but 2700 Hz
    // at 6000.
    const double topFormantHz = std::min(3000.0, 0.45 * rateHz);
    for (int voice = 0; voice < 3; ++voice) {
        const double basePitchHz = uniform(100.0, 220.0);
        const double loudness = uniform(0.5, 1.0);
        // Each voice begins at its own point in the first half second, so that they do not start
        // together.
        auto at = static_cast<size_t>(uniform(0.0, 0.5) * rateHz);
        while (at < count) {
            const auto length = static_cast<size_t>(uniform(0.1, 0.4) * rateHz);
            const auto gap = static_cast<size_t>(uniform(0.05, 0.35) * rateHz);
            // A syllable: the pitch glides between two values, through three formants.
            const double fromHz = basePitchHz * uniform(0.85, 1.15);
            const double toHz = basePitchHz * uniform(0.8, 1.2);
            // Made anew for every syllable, so no ringing carries over from the last one. A braced
            // list is evaluated from left to right, which fixes the order of the three draws.
            Resonator formants[] = {
                Resonator(uniform(300.0, 850.0), 80.0, rateHz),
                Resonator(uniform(900.0, 2300.0), 100.0, rateHz),
                Resonator(uniform(2300.0, topFormantHz), 140.0, rateHz),
            };
            double phase = 0.0;
            double tilt = 0.0; // the glottal pulse's falling spectrum: a one-pole low-pass
            for (size_t k = 0; k < length && at + k < count; ++k) {
                const double progress = static_cast<double>(k) / static_cast<double>(length);
                // Counted in pitch periods: 160 Hz at a rate of 8000 adds 0.02 per sample, which
                // gives a pulse every 50 samples.
                phase += (fromHz + (toHz - fromHz) * progress) / rateHz;
                double pulse = 0.0;
                if (phase >= 1.0) {
                    // Subtracting 1 instead of resetting to 0 keeps the fraction, so that rounding
                    // to whole samples does not pull the mean pitch off.
                    phase -= 1.0;
                    pulse = 1.0;
                }
                tilt = pulse + 0.9 * tilt;
                double y = tilt;
                for (Resonator& f : formants)
                    y = f.step(y);
                // Applied squared, it rises from 0 to 1 in the middle of the syllable and falls
                // back towards 0, so syllables start and end without a click.
                const double envelope = std::sin(std::numbers::pi * progress);
                voices[at + k] += loudness * envelope * envelope * y;
            }
            at += length + gap;
        }
    }
    // The voices get 0.995 and the noise floor 0.1 of the RMS. As the two are unrelated, their
    // powers add: 0.990 + 0.010 = 1, which keeps the sum at about the requested level.
    std::vector<float> result = scaledTo(voices, rms * 0.995);
    const std::vector<float> floor = bandNoise(count, rms * 0.1, rateHz, seed ^ 0x5eedu);
    for (size_t i = 0; i < count; ++i)
        result[i] += floor[i];
    return result;
}

std::vector<float> render(const Recording& recording, uint32_t rateHz)
{
    if (recording.real)
        return real::render(recording, rateHz);
    const auto count = static_cast<size_t>(std::llround(recording.seconds * rateHz));
    std::vector<double> mix(count, 0.0);
    for (const Station& s : recording.stations) {
        host::CwSignal signal;
        // Sent as one transmission, so that the timing runs on from the preamble into the scored
        // text.
        signal.text = s.preamble.empty() ? s.text : s.preamble + " " + s.text;
        signal.wpm = s.wpm;
        signal.toneHz = s.toneHz;
        signal.driftHzPerSecond = s.driftHzPerSecond;
        signal.amplitude = s.amplitude;
        signal.leadSeconds = s.startSeconds;
        signal.rateHz = rateHz;
        add(mix, host::generateCw(signal));
    }
    if (recording.background == Background::BandNoise) {
        // The first station is the reference for the noise level; a second one does not change it.
        const double amplitude =
            recording.stations.empty() ? kToneAmplitude : recording.stations[0].amplitude;
        // A sine of peak A has the power A * A / 2. With an amplitude of 0.1 and 10 dB, the noise
        // power is 0.005 / 10 = 0.0005 and its RMS 0.0224.
        const double rms =
            std::sqrt(amplitude * amplitude / 2.0 / std::pow(10.0, recording.snrDb / 10.0));
        add(mix, bandNoise(count, rms, rateHz, recording.seed));
    } else if (recording.background == Background::Babble) {
        add(mix, babble(count, std::pow(10.0, recording.snrDb / 20.0), rateHz, recording.seed));
    }
    std::vector<float> samples(count);
    // Clamped only after mixing and scaling, so that stations and noise are added at full
    // precision.
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(std::clamp(mix[i] * recording.scale, -1.0, 1.0));
    return samples;
}

void writeRecording(const Recording& recording, const std::filesystem::path& folder,
                    uint32_t rateHz)
{
    const std::filesystem::path path = folder / recording.file;
    // The file field already holds the family's folder, so the directory to create is the parent
    // of the joined path.
    std::filesystem::create_directories(path.parent_path());
    const uint32_t rate = fileRate(recording, rateHz);
    const std::vector<float> samples = render(recording, rateHz);
    // White recordings ignore the format field and are written as float samples, without rounding
    // to fewer bits.
    if (!recording.real) {
        host::writeAudioFile(path.string(), samples, rate, host::AudioFormat::Float);
        return;
    }
    // Stays at -1 for the formats below that set no compression level.
    double compression = -1.0;
    host::AudioFormat format = host::AudioFormat::Float;
    switch (recording.format) {
    case FileFormat::Float:
        break;
    case FileFormat::S16:
        format = host::AudioFormat::S16;
        break;
    case FileFormat::U8:
        format = host::AudioFormat::U8;
        break;
    case FileFormat::Mp3: {
        // libsndfile's constant MP3 rates: the MPEG version's span, highest at level 0.
        format = host::AudioFormat::Mp3;
        // Level 0 is the top rate and 1 the bottom one: 128 kbit/s at 44100 Hz gives (320 - 128) /
        // (320 - 32) = 0.67. Rates outside the span are clamped to its ends.
        const double top = rate >= 32000 ? 320.0 : rate >= 16000 ? 160.0 : 64.0;
        const double bottom = rate >= 32000 ? 32.0 : 8.0;
        compression = std::clamp((top - recording.kbps) / (top - bottom), 0.0, 1.0);
        break;
    }
    case FileFormat::Ogg: {
        // Vorbis has a quality, not a rate: its mean rates on these recordings (noise or not),
        // measured at levels 0 and 1, interpolated.
        format = host::AudioFormat::Ogg;
        // At 16000 Hz, 40 kbit/s gives (66 - 40) / (66 - 27) = 0.67. The file's real rate still
        // varies with its content, so the request is met only roughly.
        const double top = rate <= 8000    ? 38.5
                           : rate <= 12000 ? 53.0
                           : rate <= 16000 ? 66.0
                                           : 245.0;
        const double bottom = rate <= 8000 ? 18.0 : rate <= 16000 ? 27.0 : 53.0;
        compression = std::clamp((top - recording.kbps) / (top - bottom), 0.0, 1.0);
        break;
    }
    }
    host::writeAudioFile(path.string(), samples, rate, format, compression);
}

std::string joinedText(const Recording& recording)
{
    // Texts follow in the order of the stations, and preambles are left out because they are not
    // scored.
    std::string text;
    for (const Station& s : recording.stations)
        text += (text.empty() ? "" : " ") + s.text;
    return text;
}

void writeManifest(const std::vector<Recording>& recordings, const std::filesystem::path& path,
                   uint32_t rateHz)
{
    // Replaces an existing manifest. The folder has to exist already, since opening a stream does
    // not create it.
    std::ofstream out(path);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    // Both tables are indexed by the enumerators' values, so their order must match Measure and
    // FileFormat.
    const char* kMeasures[] = {"cer", "first20", "chars_per_minute"};
    const char* kFormats[] = {"float", "s16", "u8", "mp3", "ogg"};
    // Fields are written without quoting or escaping, so a tab or line break inside a row name,
    // text or argument would shift the columns.
    out << "file\tfamily\trow\tgroup\tmeasure\tseconds\trate_hz";
    for (const char* who : {"wanted", "other"})
        for (const char* what : {"tone_hz", "drift_hz_per_s", "wpm", "start_s", "preamble", "text"})
            out << '\t' << who << '_' << what;
    out << "\tformat\tkbps\targuments\tscored_against\tstations\tscored_text\n";
    for (const Recording& r : recordings) {
        out << r.file << '\t' << familyName(r.family) << '\t' << r.row << '\t' << r.group << '\t'
            << kMeasures[static_cast<int>(r.measure)] << '\t' << r.seconds << '\t'
            << fileRate(r, rateHz);
        // Only the first two stations get columns of their own; the stations column gives the true
        // count.
        for (size_t i = 0; i < 2; ++i) {
            if (i < r.stations.size()) {
                const Station& s = r.stations[i];
                out << '\t' << s.toneHz << '\t' << s.driftHzPerSecond << '\t' << s.wpm << '\t'
                    << s.startSeconds << '\t' << s.preamble << '\t' << s.text;
            } else {
                // Six tabs stand for the six fields of a missing station, so that later columns
                // stay under their headings.
                out << "\t\t\t\t\t\t";
            }
        }
        // scored_text: what the CER is counted on after the wanted preamble (a QSO: every
        // over in turn).
        const char* against = r.joined ? "all_in_turn" : r.nearer ? "nearer" : "wanted";
        // Joined takes precedence over nearer, both in this label and in the text. For nearer, the
        // scored text written is still that of the first station.
        out << '\t' << kFormats[static_cast<int>(r.format)] << '\t' << r.kbps << '\t' << r.arguments
            << '\t' << against << '\t' << r.stations.size() << '\t'
            << (r.joined             ? joinedText(r)
                : r.stations.empty() ? ""
                                     : r.stations[0].text)
            << '\n';
    }
}

} // namespace corpus
