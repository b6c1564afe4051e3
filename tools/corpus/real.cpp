/*
 * Plans synthetic recordings, with Morse and without, and turns a plan into samples. recordings()
 * picks a family function, which passes its rows to Builder::cell; that yields Recording
 * descriptions holding texts, levels and seeds but no audio. render() later takes one description,
 * keys and filters its stations, adds noise or voices, crashes, AGC, hum and a floor in that
 * order, then scales and clamps. Randomness comes from the recording's seed, XORed with a constant
 * per use, so one stage can change without shifting another's draws. keyMarks() on a Recording and
 * render() share stationSeed(), which makes the reported marks match the audio.
 */
#include "corpus/real.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string_view>

#include "corpus/filters.h"
#include "host/audio/cw_generator.h"

namespace corpus::real {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// The upper limit for the call sent before the text. A QSO's first over is lengthened by the same
// amount, so that its scored text is not squeezed by the preamble.
constexpr double kPreambleSeconds = 6.0;
// Stations are planned to finish this long before the file does, which leaves the last character
// followed by background rather than by the end of the samples.
constexpr double kTailSeconds = 1.5;
// Each cell holds recordings until each seed's scored texts reach this: 3 seeds, over 2,000.
constexpr size_t kCharactersPerSeed = 700;
constexpr int kQuietFilesPerSeed = 3; // nocw: minutes of audio per seed and row
// The rig's wanted station and the band's weak one: room for a neighbour 30 dB stronger.
constexpr double kWeakAmplitude = 0.03;

// FNV-1a over the bytes of the text, then the two numbers mixed in as whole words. A single
// multiplication carries changes only towards the high bits, so the shift folds those back into
// the low ones; neighbouring values such as seeds 1 and 2 thus give unlike results. The text is a
// row's name, so renaming a row gives all its recordings new seeds.
uint32_t hashed(std::string_view text, uint32_t a = 0, uint32_t b = 0)
{
    uint32_t h = 2166136261u;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    for (const uint32_t v : {a, b}) {
        h ^= v;
        h *= 16777619u;
        h ^= h >> 15;
    }
    return h;
}

// The C++ standard fixes the sequence of mt19937 but not the algorithms of the library's
// distributions. Deriving the values here therefore keeps a given draw the same with any standard
// library. Changing how many engine values a method consumes shifts everything drawn after it from
// the same object.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // Dividing by 2^32 keeps the default range below 1: the largest result is 4294967295 /
    // 4294967296. crashes() relies on this when it takes the logarithm of 1 - uniform().
    double uniform(double low = 0.0, double high = 1.0)
    {
        return low + (high - low) * static_cast<double>(engine_()) / 4294967296.0;
    }
    // Box-Muller: one standard normal value from two uniform ones.
    double gaussian()
    {
        // The added 1 keeps u1 above zero, where the logarithm would be infinite. The smallest
        // value, 1 / 4294967297, limits the result to about 6.7 standard deviations. The two draws
        // are separate statements because the order of evaluation inside one expression is not
        // fixed.
        const double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967297.0;
        const double u2 = static_cast<double>(engine_()) / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }
    // Gives 0..n-1; n must not be zero. The remainder favours small results slightly when n does
    // not divide 2^32, by about n parts in 2^32, which is nothing for the short lists and
    // alphabets used here.
    size_t below(size_t n) { return static_cast<size_t>(engine_() % n); }
    bool chance(double p) { return uniform() < p; }
    // Returns a reference into the list, so a result picked from a temporary vector must be copied
    // within the same expression, as callsign() does. An empty list would divide by zero in
    // below().
    template <typename T> const T& pick(const std::vector<T>& items)
    {
        return items[below(items.size())];
    }

private:
    std::mt19937 engine_;
};

// A fourth-order Butterworth low- or high-pass: two sections of these Q.
std::array<Biquad, 2> butterworth4(double cornerHz, double rateHz, bool high)
{
    // The Q of the two pole pairs are 1 / (2 cos 22.5°) = 0.5412 and 1 / (2 cos 67.5°) = 1.3066.
    // Their product is 0.7071, so the cascade is 3 dB down at the corner; two sections of equal
    // Butterworth Q would be 6 dB down there.
    return {Biquad::pass(cornerHz, 0.5411961, rateHz, high),
            Biquad::pass(cornerHz, 1.3065630, rateHz, high)};
}

// The white families' noise band, 300..2800 Hz, as bandNoise filters it.
void bandLimit(std::vector<double>& x, double rateHz)
{
    // The filter starts from rest on each call, so the first few milliseconds of the result hold
    // its build-up.
    BandLimit band(rateHz);
    for (double& v : x)
        v = band.step(v);
}

// The rms is that of the distribution; a finite run comes out slightly above or below it. Callers
// that need the measured level exact follow this with scaleTo().
std::vector<double> white(size_t count, double rms, uint32_t seed)
{
    Random random(seed);
    std::vector<double> x(count);
    for (double& v : x)
        v = rms * random.gaussian();
    return x;
}

// Measured over the whole vector, silence included. A voice with long pauses therefore has louder
// syllables than a steady signal of the same figure. An empty vector gives 0 instead of 0 / 0.
double rmsOf(const std::vector<double>& x)
{
    double sum = 0.0;
    for (const double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Brings the measured RMS to the wanted value exactly. A silent or empty vector is left as it is,
// since no factor could raise it and the division would give infinities.
void scaleTo(std::vector<double>& x, double rms)
{
    const double now = rmsOf(x);
    if (now > 0.0)
        for (double& v : x)
            v *= rms / now;
}

// ---- Texts ----------------------------------------------------------------------------------

const std::vector<std::string_view> kPrefixes = {
    "W",   "K",  "N",  "AA", "KB", "WB", "VE", "VA", "G",  "M",  "2E", "DL", "DJ",  "DK",  "F",
    "I",   "IK", "EA", "CT", "ON", "PA", "OZ", "SM", "LA", "OH", "SP", "OK", "OM",  "HA",  "YO",
    "LZ",  "UA", "UR", "JA", "JH", "BV", "BY", "HL", "VK", "ZL", "ZS", "PY", "LU",  "CE",  "XE",
    "HB9", "OE", "EI", "GM", "GW", "9A", "S5", "4X", "VU", "YB", "DU", "HS", "KH6", "KL7", "ZD8"};
// In this list and the others, an entry is chosen by a drawn value modulo the list's size. Adding
// or removing an entry therefore changes the texts that existing seeds produce, and with them the
// audio; reordering does so too.
const std::vector<std::string_view> kNames = {"JOHN",  "BOB", "HANS", "PIERRE", "YURI", "TARO",
                                              "MARIA", "KEN", "PETE", "JIM",    "ANDY", "LUIS",
                                              "OLE",   "JAN", "ED",   "TOM",    "SUE",  "RAY"};
const std::vector<std::string_view> kCities = {
    "BOSTON", "LONDON", "BERLIN", "PARIS", "TOKYO", "SYDNEY", "OSLO",   "ROMA", "MADRID",
    "PRAGUE", "DENVER", "OTTAWA", "LIMA",  "WIEN",  "DALLAS", "KRAKOW", "LYON", "PERTH"};
const std::vector<std::string_view> kRigs = {"IC7300", "K3", "FT991", "TS590", "KX2", "FT817"};
const std::vector<std::string_view> kAntennas = {"DIPOLE", "YAGI", "VERT", "EFHW", "LOOP", "GP"};
const std::vector<std::string_view> kWeather = {"SUNNY", "CLOUDY", "RAIN", "SNOW", "FOGGY", "WARM"};
// 5NN is 599 as operators shorten it, with N sent for 9. The text keeps the letters, so they are
// what is keyed and what is scored.
const std::vector<std::string_view> kRst = {"599", "5NN", "579", "559", "449", "339", "589"};
const std::vector<std::string_view> kShort = {"HW CPY?", "BK",   "R R", "FB OM",  "TU",
                                              "QRZ?",    "AGN?", "CUL", "GL",     "QSL?",
                                              "=",       "OK",   "ES",  "PSE QRS"};
const std::vector<std::string_view> kWords = {
    "THE",     "AND",     "THAT",    "HAVE",    "FOR",    "NOT",    "WITH",  "YOU",     "THIS",
    "BUT",     "FROM",    "THEY",    "WE",      "SAY",    "HER",    "SHE",   "OR",      "AN",
    "WILL",    "MY",      "ONE",     "ALL",     "WOULD",  "THERE",  "THEIR", "WHAT",    "SO",
    "UP",      "OUT",     "IF",      "ABOUT",   "WHO",    "GET",    "WHICH", "GO",      "ME",
    "WHEN",    "MAKE",    "CAN",     "LIKE",    "TIME",   "NO",     "JUST",  "HIM",     "KNOW",
    "TAKE",    "PEOPLE",  "INTO",    "YEAR",    "YOUR",   "GOOD",   "SOME",  "COULD",   "THEM",
    "SEE",     "OTHER",   "THAN",    "THEN",    "NOW",    "LOOK",   "ONLY",  "COME",    "ITS",
    "OVER",    "THINK",   "ALSO",    "BACK",    "AFTER",  "USE",    "TWO",   "HOW",     "OUR",
    "WORK",    "FIRST",   "WELL",    "WAY",     "EVEN",   "NEW",    "WANT",  "BECAUSE", "ANY",
    "THESE",   "GIVE",    "DAY",     "MOST",    "US",     "RADIO",  "BAND",  "SIGNAL",  "NIGHT",
    "MORNING", "WEEKEND", "ANTENNA", "WEATHER", "SUMMER", "WINTER", "CLUB",  "STATION", "POWER",
    "NOISE",   "QUIET",   "STRONG",  "WEAK",    "HOUSE",  "GARDEN", "TOWER", "WIRE",    "KEY",
    "PADDLE"};

std::string callsign(Random& random)
{
    std::string call(random.pick(kPrefixes));
    // Prefixes that already end in a digit, such as HB9 or KH6, take no further one; DL becomes
    // DL0..DL9. The cast is needed because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(call.back())))
        call += static_cast<char>('0' + random.below(10));
    const size_t letters = 1 + random.below(3);
    for (size_t i = 0; i < letters; ++i)
        call += static_cast<char>('A' + random.below(26));
    // One draw against rising limits, so the order of the tests matters: 8 % get /P, 3 % /M, 2 %
    // /QRP, 1 % /MM and 3 % a foreign prefix in front, which leaves 83 % plain. A draw of 0.12,
    // for example, passes 0.08 and 0.11 and gives /QRP.
    const double r = random.uniform();
    if (r < 0.08)
        call += "/P";
    else if (r < 0.11)
        call += "/M";
    else if (r < 0.13)
        call += "/QRP";
    else if (r < 0.14)
        call += "/MM";
    else if (r < 0.17)
        call =
            std::string(random.pick(std::vector<std::string_view>{"DL", "F", "EA8", "VE", "OH0"})) +
            "/" + call;
    return call;
}

// Digits are drawn independently, so a number may start with zeros, as a contest serial such as
// 007 does.
std::string number(Random& random, size_t digits)
{
    std::string n;
    for (size_t i = 0; i < digits; ++i)
        n += static_cast<char>('0' + random.below(10));
    return n;
}

// Two letters A..R and two digits, the form of a four-character Maidenhead locator, whose fields
// stop at R.
std::string grid(Random& random)
{
    std::string g;
    g += static_cast<char>('A' + random.below(18));
    g += static_cast<char>('A' + random.below(18));
    g += number(random, 2);
    return g;
}

std::string fiveGroup(Random& random)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string group;
    // sizeof counts the terminating null as well; without the subtraction a group could contain
    // it. That leaves 36 symbols.
    for (int i = 0; i < 5; ++i)
        group += kAlphabet[random.below(sizeof kAlphabet - 1)];
    return group;
}

// One phrase of a mixed text: mostly a QSO's, some plain English, numbers, a beacon or groups.
std::string phrase(Random& random, const std::string& me, const std::string& other,
                   const std::string& name, const std::string& city)
{
    const auto any = [&](const std::vector<std::string_view>& items) {
        return std::string(random.pick(items));
    };
    // Sixteen equal chances: plain English words hold two of them, and the default takes just the
    // value 15, so groups are one phrase in sixteen. Adding a case means raising the limit too, or
    // the new case takes its share from the groups.
    switch (random.below(16)) {
    case 0:
        return "CQ CQ DE " + me + " " + me + " K";
    case 1:
        return other + " DE " + me;
    case 2:
        return any({"GM", "GA", "GE", "TNX"}) + " " + any({"OM", "DR OM", "OP"}) + " TNX FER CALL";
    case 3:
        return "UR RST " + any(kRst) + " " + any(kRst);
    case 4:
        return "NAME " + name + " " + name;
    case 5:
        return "QTH " + city + " " + city;
    case 6:
        // below(20) gives 0..19, so the power runs from 5 to 100 W in steps of 5.
        return "RIG " + any(kRigs) + " PWR " + std::to_string(5 + 5 * random.below(20)) + "W ANT " +
               any(kAntennas);
    case 7:
        return "WX " + any(kWeather) + " " + number(random, 1 + random.below(2)) + "C";
    case 8:
        return "73 ES GL " + other + " DE " + me + " SK";
    case 9:
        return other + " 5NN " + number(random, 3);
    case 10:
        return any(kShort);
    case 11:
    case 12: {
        std::string words;
        // The length, 3..8 words, is drawn once in the loop's initialiser; drawn in the condition,
        // it would change at each pass.
        for (size_t i = 0, n = 3 + random.below(6); i < n; ++i)
            words += (i ? " " : "") + any(kWords);
        return words;
    }
    case 13:
        return number(random, 1 + random.below(4)) + " " + number(random, 1 + random.below(4));
    case 14:
        return "VVV DE " + me + " " + grid(random) + " " + std::to_string(1 + random.below(50)) +
               "W BCN";
    default:
        return fiveGroup(random) + " " + fiveGroup(random);
    }
}

// Requires a spacing speed above 0 and below the station's, which both callers test. With c and w
// the two speeds, a word lasts 60 / w seconds and its characters 31 * 1.2 / c = 37.2 / c; the rest
// is shared among 19 dots of gap. At 18/5 WPM that rest is 894 / 90 = 9.93 s, or 0.523 s a dot: a
// letter gap of 1.57 s instead of 0.2 s.
double farnsworthGapSeconds(const Station& s, double dots)
{
    // A word of PARIS is 31 dots of characters and 19 of gaps: the gaps are stretched so that
    // words come at the spacing speed, the characters at the station's.
    const double c = s.wpm;
    const double w = s.fist.spacingWpm;
    const double gapsSeconds = (60.0 * c - 37.2 * w) / (c * w);
    return gapsSeconds * dots / 19.0;
}

// ---- Models ----------------------------------------------------------------------------------

uint32_t stationSeed(const Recording& recording, size_t index)
{
    // The one place where a station's keying seed is derived. render() and the Recording overload
    // of keyMarks() both come through here; if either used another seed, the marks would no longer
    // describe the rendered audio. The index is part of it so that stations of one recording do
    // not share their jitter.
    return recording.seed ^ static_cast<uint32_t>(0x51u + 977u * index);
}

// Adds the station to what is already in mix, so several can be laid over one another. The marks
// must be in order of time, as keyMarks() returns them, because the index m only moves forward
// through them.
void addStation(std::vector<double>& mix, const Station& s, double rateHz, uint32_t seed)
{
    const std::vector<Mark> marks = keyMarks(s, seed);
    std::vector<Complex> fading;
    if (s.fade.kind != Fading::None)
        fading = fadingGain(s.fade, mix.size(), rateHz, seed ^ 0xfadeu);
    // Each edge is centred on the keyed instant: a mark from 1.000 s with a 5 ms edge rises from
    // 0.9975 to 1.0025 s. The level is thus one half at the mark's nominal start and end, and its
    // length at half height is the length that was keyed.
    const double edge = s.fist.edgeMs / 1000.0;
    // The lower bound keeps a chirp time of zero from dividing by zero in the exponent.
    const double tau = std::max(s.fist.chirpMs, 0.1) / 1000.0;
    double phase = 0.0;
    size_t m = 0;
    for (size_t i = 0; i < mix.size(); ++i) {
        const double t = static_cast<double>(i) / rateHz;
        // Passes marks whose falling edge is over. Between marks m already points at the next one,
        // and the start test below keeps the level at zero until its rising edge begins.
        while (m < marks.size() && marks[m].end + edge / 2.0 <= t)
            ++m;
        double level = 0.0;
        double offset = 0.0;
        if (m < marks.size() && t >= marks[m].start - edge / 2.0) {
            const double from = marks[m].start - edge / 2.0;
            double shape = 1.0;
            // An edge of zero keys the carrier hard and must not be divided by. Otherwise the
            // nearer end decides the shape, so a mark shorter than the edge does not reach full
            // level before it falls again.
            if (edge > 0.0)
                shape =
                    std::clamp(std::min(t - from, marks[m].end + edge / 2.0 - t) / edge, 0.0, 1.0);
            level = 0.5 - 0.5 * std::cos(kPi * shape);
            // The offset is greatest where the edge begins and restarts with each mark. With 30 Hz
            // and 10 ms, about 11 Hz is left after 10 ms and 1.5 Hz after 30 ms.
            if (s.fist.chirpHz != 0.0)
                offset = s.fist.chirpHz * std::exp(-(t - from) / tau);
        }
        // The frequency is summed sample by sample rather than multiplied by t, which would make a
        // drifting tone move at twice its stated rate. The sum also runs on through the gaps, so
        // marks are pieces of one continuous oscillation. One subtraction is enough to wrap it
        // while the frequency is below the sample rate.
        phase += 2.0 * kPi * (s.toneHz + s.driftHzPerSecond * t + offset) / rateHz;
        if (phase > 2.0 * kPi)
            phase -= 2.0 * kPi;
        if (level > 0.0) {
            // Multiplying the carrier by a complex gain: its magnitude scales the amplitude and
            // its angle shifts the phase. A gain of 1 leaves the plain sine.
            const Complex h = fading.empty() ? Complex(1.0) : fading[i];
            mix[i] +=
                s.amplitude * level * (h.real() * std::sin(phase) + h.imag() * std::cos(phase));
        }
    }
}

// Static crashes: each an impulse of 1..4 ms at its peak, then noise decaying with a time
// constant of 5..40 ms, its peak power L dB over noiseRms with L uniform in +-10 dB of the
// recording's level: the envelope times noise already in the band (unit RMS), so that the level
// holds in the band as a receiver measures it.
std::vector<double> crashes(const std::vector<double>& inBand, const Crashes& c, double noiseRms,
                            double rateHz, uint32_t seed)
{
    const size_t count = inBand.size();
    std::vector<double> x(count, 0.0);
    Random random(seed);
    // Times between crashes are exponential, which makes the arrivals a Poisson process. A draw of
    // 0.5 at 2 per second gives 0.693 / 2 = 0.35 s. The rate must be above zero, which render()
    // checks before it calls.
    double t = -std::log(1.0 - random.uniform()) / c.perSecond;
    while (t * rateHz < static_cast<double>(count)) {
        // With the level at 20 dB the draw is 10..30 dB, and 20 dB makes the envelope ten times
        // the noise's RMS. The decibels refer to the envelope; the noise it multiplies rises above
        // and falls below that.
        const double level = c.overNoiseDb + random.uniform(-10.0, 10.0);
        const double peak = noiseRms * std::pow(10.0, level / 20.0);
        const double impulse = random.uniform(0.001, 0.004);
        const double decay = random.uniform(0.005, 0.040);
        const auto from = static_cast<size_t>(t * rateHz);
        // The tail is cut after five time constants, where the envelope is down to 0.7 %, about 43
        // dB below its peak.
        const auto length = static_cast<size_t>((impulse + 5.0 * decay) * rateHz);
        for (size_t k = 0; k < length && from + k < count; ++k) {
            const double age = static_cast<double>(k) / rateHz;
            const double envelope = age < impulse ? 1.0 : std::exp(-(age - impulse) / decay);
            x[from + k] += peak * envelope * inBand[from + k];
        }
        // Counted from the start of this crash, not from its end, so crashes may overlap; that is
        // why they are added to x rather than stored.
        t += -std::log(1.0 - random.uniform()) / c.perSecond;
    }
    return x;
}

// The centre frequencies, in Hz, of the three resonators that voice() runs in series.
struct Vowel {
    double f1, f2, f3;
};
constexpr Vowel kVowels[] = {{730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010},
                             {570, 840, 2410},  {300, 870, 2240},  {660, 1720, 2410},
                             {490, 1350, 1690}};

// One talker's voice, unscaled.
std::vector<double> voice(size_t count, double rateHz, uint32_t seed)
{
    std::vector<double> out(count, 0.0);
    Random random(seed);
    const double base = random.uniform(95.0, 210.0);
    // Resonator centres are held below half the sample rate, above which their cosine would fold
    // them back to a lower frequency. At 8000 Hz the limit is 3600 Hz. The first formant needs no
    // limit, being at most 730 Hz here.
    const double topHz = 0.45 * rateHz;
    Resonator f[3];
    Resonator hiss;
    Vowel now = kVowels[0];
    double glottal = 0.0;
    double tilt = 0.0;
    // The write position in samples, after an opening silence. Every part of the loops below moves
    // it forward, and each inner loop checks it against count because a syllable can run past the
    // end.
    auto at = static_cast<size_t>(random.uniform(0.2, 1.0) * rateHz);
    while (at < count) {
        // A phrase: 3..14 syllables in words of 1..3, the pitch falling through it.
        const size_t syllables = 3 + random.below(12);
        size_t inWord = 1 + random.below(3);
        for (size_t k = 0; k < syllables && at < count; ++k) {
            const double progress = static_cast<double>(k) / static_cast<double>(syllables);
            const double accent = random.chance(0.25) ? random.uniform(1.1, 1.35) : 1.0;
            // For a base of 100 Hz the phrase starts at 120 Hz; the last of five syllables has a
            // progress of 0.8 and so 92 Hz. An accented syllable is raised by 10 to 35 % over
            // that.
            const double pitch = base * (1.2 - 0.35 * progress) * accent;
            const Vowel target = kVowels[random.below(std::size(kVowels))];
            const auto length = static_cast<size_t>(random.uniform(0.11, 0.30) * rateHz);
            // A fricative onset: noise through a high resonance.
            if (random.chance(0.35)) {
                hiss.set(std::min(random.uniform(2500.0, 4500.0), topHz), 900.0, rateHz);
                const auto fricative = static_cast<size_t>(random.uniform(0.03, 0.09) * rateHz);
                const double loud = random.uniform(0.02, 0.08);
                // This loop advances the write position itself, so the vowel begins where the
                // fricative ended. The half-sine weight starts from zero and falls back towards
                // it, which avoids clicks.
                for (size_t n = 0; n < fricative && at < count; ++n, ++at) {
                    const double e =
                        std::sin(kPi * static_cast<double>(n) / static_cast<double>(fricative));
                    out[at] += loud * e * hiss.step(random.gaussian());
                }
            }
            const Vowel from = now;
            for (size_t n = 0; n < length && at + n < count; ++n) {
                const double p = static_cast<double>(n) / static_cast<double>(length);
                // The formants move from the previous vowel to the new one in the first 30 % of
                // the syllable and then stay there.
                const double glide = std::min(1.0, p / 0.3);
                // Retuning costs an exponential and a cosine for each resonator, so it is done
                // every 32 samples, 4 ms at 8000 Hz. It also happens at n = 0, before the first
                // step. The last values remain in now, where the next syllable's glide starts.
                if (n % 32 == 0) {
                    now = {from.f1 + (target.f1 - from.f1) * glide,
                           from.f2 + (target.f2 - from.f2) * glide,
                           from.f3 + (target.f3 - from.f3) * glide};
                    f[0].set(now.f1, 90.0, rateHz);
                    f[1].set(std::min(now.f2, topHz), 110.0, rateHz);
                    f[2].set(std::min(now.f3, topHz), 170.0, rateHz);
                }
                glottal += pitch * (1.0 + 0.02 * std::sin(2.0 * kPi * 5.0 * p)) / rateHz;
                double pulse = 0.0;
                // glottal counts pitch periods, and each whole one gives a pulse of a single
                // sample. Keeping the remainder lets the pitch average out correctly although
                // pulses fall on whole samples: 100 Hz at 8000 Hz adds 0.0125 a sample, one pulse
                // in 80.
                if (glottal >= 1.0) {
                    glottal -= 1.0;
                    pulse = 1.0;
                }
                // Each pulse decays by the factor 0.92 a sample, which weakens the high harmonics
                // before the formants shape them.
                tilt = pulse + 0.92 * tilt;
                // The cascade formant model: unity at 0 Hz each, their peaks in proportion.
                const double y = f[2].step(f[1].step(f[0].step(tilt)));
                // The weight is zero as the syllable starts and near zero as it ends, so syllables
                // join without clicks. p stays below 1, so the sine is not negative and the power
                // is defined.
                const double envelope = std::pow(std::sin(kPi * p), 0.6);
                out[at + n] += envelope * y;
            }
            at += length;
            if (--inWord == 0) {
                at += static_cast<size_t>(random.uniform(0.02, 0.09) * rateHz);
                inWord = 1 + random.below(3);
            }
        }
        at += static_cast<size_t>(random.uniform(0.3, 1.4) * rateHz);
    }
    return out;
}

std::vector<float> toFloat(const std::vector<double>& x)
{
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<float>(x[i]);
    return out;
}

// ---- Families --------------------------------------------------------------------------------

std::string kbpsName(double kbps)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f kbit/s", kbps);
    return text;
}

// Spaces count and the preamble does not. In a joined recording all stations' texts count, with
// one more for the separator after each; otherwise just the first station's does, so a neighbour
// adds nothing towards the quota.
size_t scoredCharacters(const Recording& r)
{
    if (r.joined) {
        size_t n = 0;
        for (const Station& s : r.stations)
            n += s.text.size() + 1;
        return n;
    }
    return r.stations.empty() ? 0 : r.stations[0].text.size();
}

const char* extension(FileFormat format)
{
    return format == FileFormat::Mp3 ? ".mp3" : format == FileFormat::Ogg ? ".ogg" : ".wav";
}

// A station that sends a preamble and a text from start and ends by the end (seconds).
Station realStation(double wpm, double toneHz, double start, double end, const Fist& fist,
                    uint32_t seed)
{
    Station s;
    s.wpm = wpm;
    s.toneHz = toneHz;
    s.startSeconds = start;
    s.fist = fist;
    // Speed and fist must be set before this call, since the preamble is fitted by its duration.
    // The altered seed keeps its call sign from being the first one that text() draws from the
    // same seed.
    s.preamble = preamble(s, kPreambleSeconds, seed ^ 0x9e3779b9u);
    // A hand's wander and jitter may stretch the nominal time by a few per cent.
    const double margin = 1.0 + 3.0 * fist.wander + 0.2 * fist.jitter + (fist.bug ? 0.05 : 0.0);
    // The " E" charges the word gap between preamble and text, plus one dot, because text()
    // measures its result without a leading gap. A fist with 0.25 jitter and 0.05 wander has a
    // margin of 1.2, so 48 s of room are planned as 40 s. If little or nothing is left, text()
    // still returns a single E.
    const double budget = (end - start) / margin - nominalSeconds(s.preamble + " E", s);
    s.text = text(s, budget, seed);
    return s;
}

// Collects the recordings of one family. It keeps references to the options and the output vector,
// so both must outlive it, as they do in recordings().
class Builder {
public:
    Builder(Family family, const Options& options, std::vector<Recording>& out)
        : family_(family), options_(options), out_(out)
    {
    }

    // Adds one cell: recordings from make(seed) until each seed's texts reach
    // kCharactersPerSeed (no-CW rows: kQuietFilesPerSeed recordings per seed).
    void cell(const std::string& row, const std::string& stem,
              const std::function<Recording(uint32_t)>& make)
    {
        for (uint32_t s = 1; s <= static_cast<uint32_t>(options_.seeds); ++s) {
            size_t characters = 0;
            for (uint32_t k = 1;; ++k) {
                // The seed depends on the row's name, the seed number and the count, not on other
                // rows. Rows can be added or moved without changing existing recordings.
                const uint32_t seed = hashed(row, s, k);
                Recording r = make(seed);
                r.real = true;
                // A user's file: 16-bit unless the row says (and half the disk of float).
                if (r.format == FileFormat::Float)
                    r.format = FileFormat::S16;
                // These fields are set after make() has run and replace whatever it put there. The
                // file name comes last because its extension follows from the format, which must
                // be settled by then.
                r.family = family_;
                r.row = row;
                r.seed = seed;
                r.file = std::string(familyName(family_)) + "/" + stem + "-" + std::to_string(s) +
                         "-" + std::to_string(k) + extension(r.format);
                // Texts of 250 characters, for example, end a seed after the third recording, with
                // 750. A row without stations adds nothing here, so it must set the per-minute
                // measure, which ends by the count of files; otherwise the loop would have no end.
                characters += scoredCharacters(r);
                out_.push_back(r);
                if (r.measure == Measure::CharactersPerMinute ? k >= kQuietFilesPerSeed
                                                              : characters >= kCharactersPerSeed)
                    break;
            }
        }
    }

    double seconds() const { return options_.fileSeconds; }

    // The common case: one station from 0.5 s at the speed and pitch, band noise at +10 dB.
    Recording single(uint32_t seed, double wpm, double toneHz, const Fist& fist = {},
                     double amplitude = kToneAmplitude) const
    {
        Recording r;
        r.seconds = seconds();
        r.background = Background::BandNoise;
        r.snrDb = 10.0;
        // The amplitude is set afterwards because it has no part in the timing. Callers may change
        // levels, fading and noise on the returned recording freely, but a change of speed or fist
        // would make the fitted text too long or too short.
        Station s = realStation(wpm, toneHz, 0.5, r.seconds - kTailSeconds, fist, seed);
        s.amplitude = amplitude;
        r.stations.push_back(s);
        return r;
    }

private:
    Family family_;
    const Options& options_;
    std::vector<Recording>& out_;
};

std::string signedDb(double db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.0f dB", db);
    return text;
}

// Writes the sign as a letter for use in file names: 10 becomes p10, 0 becomes p00 and -3 becomes
// m03.
std::string fileNumber(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%c%02.0f", v < 0.0 ? 'm' : 'p', std::abs(v));
    return text;
}

void rigFamily(Builder& b)
{
    struct Row {
        double filterHz;
        bool agc;
        std::optional<double> snr; // none: clean
        uint32_t rateHz = 0;       // 0: the caller's
    };
    const Row rows[] = {
        {250, true, 10.0},        {500, true, 10.0},         {1800, true, 10.0},
        {2400, true, 10.0},       {250, true, 20.0},         {500, true, 20.0},
        {2400, true, 20.0},       {250, true, 30.0},         {500, true, 30.0},
        {2400, true, 30.0},       {250, true, {}},           {500, true, {}},
        {2400, true, {}},         {500, false, 10.0},        {2400, false, 10.0},
        {500, true, 20.0, 12000}, {2400, true, 20.0, 48000},
    };
    for (const Row& row : rows) {
        const std::string rate = row.rateHz ? ", " + std::to_string(row.rateHz) + " Hz" : "";
        char name[64];
        std::snprintf(name, sizeof name, "IF %.0f Hz%s %s%s", row.filterHz, row.agc ? " AGC" : "",
                      row.snr ? signedDb(*row.snr).c_str() : "clean", rate.c_str());
        char stem[64];
        std::snprintf(stem, sizeof stem, "if%04.0f%s-%s%s", row.filterHz, row.agc ? "agc" : "",
                      row.snr ? (fileNumber(*row.snr) + "db").c_str() : "clean",
                      row.rateHz ? ("-" + std::to_string(row.rateHz)).c_str() : "");
        // The lambda refers to the loop's row. That holds because cell() calls it before returning
        // and does not keep it.
        b.cell(name, stem, [&](uint32_t seed) {
            // text() starts its own generator from the plain seed. Without the changed seed the
            // speed and pitch here would be drawn from the very same values as the call signs.
            Random random(seed ^ 0x1f1fu);
            // Narrow filters anywhere a CW pitch may be, the tone off-centre; wide ones from about
            // 300 Hz up, a CW pitch inside.
            double centre = 0.0;
            double tone = 0.0;
            // For a 250 Hz filter centred on 1000 Hz the tone falls within 937.5..1062.5 Hz, clear
            // of the edges. A 2400 Hz filter is centred on 1450..1600 Hz, so its lower edge is at
            // 250..400 Hz and any tone of 500..900 Hz is inside.
            if (row.filterHz <= 500.0) {
                centre = random.uniform(400.0, 1500.0);
                tone = centre + random.uniform(-0.25, 0.25) * row.filterHz;
            } else {
                centre = row.filterHz / 2.0 + random.uniform(250.0, 400.0);
                tone = random.uniform(500.0, 900.0);
            }
            Recording r = b.single(seed, random.uniform(16.0, 28.0), tone);
            r.rig.filterHz = row.filterHz;
            r.rig.centreHz = centre;
            // Zero is the value by which render() knows that there is no AGC.
            r.rig.agcDecaySeconds = row.agc ? random.uniform(0.2, 1.0) : 0.0;
            r.format = FileFormat::S16;
            r.rateHz = row.rateHz;
            if (row.snr)
                r.snrDb = *row.snr;
            else
                r.background = Background::None;
            return r;
        });
    }
    for (const bool buzz : {false, true}) {
        // The tone is put 0.3..0.7 of the way between two harmonics. With 50 Hz, a draw of 730
        // gives harmonic 14 and a middle position gives 725 Hz. It is then at least 15 Hz from the
        // nominal harmonics; the mains error of up to 0.3 % moves those near 900 Hz by less than 3
        // Hz.
        const double mains = buzz ? 60.0 : 50.0;
        b.cell(buzz ? "buzz 60 Hz +10 dB" : "hum 50 Hz +10 dB", buzz ? "buzz60" : "hum50",
               [&](uint32_t seed) {
                   Random random(seed ^ 0x4040u);
                   // Between two harmonics, as a tone lands by chance.
                   const double tone = mains * (std::floor(random.uniform(500.0, 900.0) / mains) +
                                                random.uniform(0.3, 0.7));
                   Recording r = b.single(seed, random.uniform(16.0, 28.0), tone);
                   r.rig.humHz = mains;
                   r.rig.buzz = buzz;
                   r.rig.humOverCarrierDb = 10.0;
                   return r;
               });
    }
}

void recorderFamily(Builder& b)
{
    struct Row {
        std::string name;
        std::string stem;
        uint32_t rateHz;
        FileFormat format;
        double kbps;
        double dbfs; // the tone's peak
        bool noisy;
    };
    std::vector<Row> rows;
    for (const uint32_t rate : {8000u, 11025u, 12000u, 16000u, 22050u, 44100u, 48000u})
        rows.push_back({std::to_string(rate) + " Hz +10 dB", "rate" + std::to_string(rate), rate,
                        FileFormat::S16, 0, -20, true});
    for (const bool noisy : {false, true})
        rows.push_back({std::string("8-bit 8000 Hz ") + (noisy ? "+10 dB" : "clean"),
                        std::string("u8-") + (noisy ? "p10db" : "clean"), 8000, FileFormat::U8, 0,
                        -6, noisy});
    rows.push_back({"8-bit -30 dBFS +10 dB", "u8-m30dbfs", 8000, FileFormat::U8, 0, -30, true});
    struct Coded {
        FileFormat format;
        double kbps;
        uint32_t rate;
        bool noisy;
    };
    const Coded coded[] = {
        {FileFormat::Mp3, 16, 8000, true},  {FileFormat::Mp3, 32, 8000, false},
        {FileFormat::Mp3, 32, 8000, true},  {FileFormat::Mp3, 64, 8000, true},
        {FileFormat::Mp3, 32, 22050, true}, {FileFormat::Ogg, 20, 8000, true},
        {FileFormat::Ogg, 32, 8000, false}, {FileFormat::Ogg, 32, 8000, true},
        {FileFormat::Ogg, 64, 16000, true},
    };
    for (const Coded& c : coded) {
        const std::string kind = c.format == FileFormat::Mp3 ? "MP3" : "Ogg";
        rows.push_back({kind + " " + kbpsName(c.kbps) + " " + std::to_string(c.rate) + " Hz " +
                            (c.noisy ? "+10 dB" : "clean"),
                        (c.format == FileFormat::Mp3 ? "mp3-" : "ogg-") +
                            std::to_string(static_cast<int>(c.kbps)) + "k-" +
                            std::to_string(c.rate) + (c.noisy ? "-p10db" : "-clean"),
                        c.rate, c.format, c.kbps, -20, c.noisy});
    }
    for (const double dbfs : {-40.0, -30.0, -20.0, -6.0, 0.0})
        rows.push_back({std::to_string(static_cast<int>(dbfs)) + " dBFS 16-bit +10 dB",
                        "level" + fileNumber(dbfs), 8000, FileFormat::S16, 0, dbfs, true});
    for (const Row& row : rows)
        b.cell(row.name, row.stem, [&](uint32_t seed) {
            Random random(seed ^ 0x5e5eu);
            Recording r = b.single(seed, random.uniform(16.0, 28.0), random.uniform(500.0, 900.0));
            r.rateHz = row.rateHz;
            r.format = row.format;
            r.kbps = row.kbps;
            // The factor that brings the tone's peak to the row's level; -6 dBFS means a peak of
            // 0.501. render() applies it to the whole mix, so the signal-to-noise ratio is
            // unchanged. At 0 dBFS the tone alone fills the range, and noise on top of its peaks
            // is clipped.
            r.scale = std::pow(10.0, row.dbfs / 20.0) / kToneAmplitude;
            if (!row.noisy)
                r.background = Background::None;
            return r;
        });
}

void pathFamily(Builder& b)
{
    struct Row {
        std::string name;
        std::string stem;
        Fade fade;
        Crashes crashes;
        double snr;
    };
    std::vector<Row> rows;
    for (const double hz : {0.1, 0.3, 1.0, 2.0}) {
        // File stems give the rate in tenths of a hertz to avoid a decimal point: 0.3 Hz is
        // rayleigh3 and 2 Hz is rayleigh20. The sine rows do the same.
        char name[32];
        std::snprintf(name, sizeof name, "Rayleigh %g Hz", hz);
        rows.push_back({name,
                        "rayleigh" + std::to_string(static_cast<int>(hz * 10)),
                        {Fading::Rayleigh, hz, 0},
                        {},
                        10.0});
    }
    struct Sine {
        double hz, depth;
    };
    for (const Sine s :
         {Sine{0.1, 20}, Sine{0.5, 15}, Sine{1.0, 10}, Sine{1.0, 25}, Sine{2.0, 15}}) {
        char name[48];
        std::snprintf(name, sizeof name, "sine %g Hz %.0f dB", s.hz, s.depth);
        rows.push_back({name,
                        "sine" + std::to_string(static_cast<int>(s.hz * 10)) + "-" +
                            std::to_string(static_cast<int>(s.depth)),
                        {Fading::Sine, s.hz, s.depth},
                        {},
                        10.0});
    }
    for (const double hz : {10.0, 20.0})
        rows.push_back({"flutter " + std::to_string(static_cast<int>(hz)) + " Hz",
                        "flutter" + std::to_string(static_cast<int>(hz)),
                        {Fading::Flutter, hz, 0},
                        {},
                        10.0});
    rows.push_back({"static 2/s 0 dB", "static02-p00", {}, {2.0, 20.0}, 0.0});
    rows.push_back({"static 20/s 0 dB", "static20-p00", {}, {20.0, 20.0}, 0.0});
    rows.push_back({"static 10/s +10 dB", "static10-p10", {}, {10.0, 20.0}, 10.0});
    for (const Row& row : rows)
        b.cell(row.name, row.stem, [&](uint32_t seed) {
            Random random(seed ^ 0x7a7au);
            Recording r = b.single(seed, random.uniform(16.0, 28.0), random.uniform(500.0, 900.0));
            r.stations[0].fade = row.fade;
            r.crashes = row.crashes;
            // The noise is derived from the first station's amplitude, and the crashes from the
            // noise. Lowering that amplitude for the crash rows therefore lowers all three
            // together and keeps their ratios.
            r.snrDb = row.snr;
            // Crashes 30 dB over noise at 0 dB would clip a tone at -20 dBFS: at -40 dBFS they
            // peak near full scale.
            if (row.crashes.perSecond > 0.0)
                r.stations[0].amplitude = kToneAmplitude / 10.0;
            return r;
        });
}

void senderFamily(Builder& b)
{
    struct Row {
        std::string name;
        std::string stem;
        double wpm;
        Fist fist;
        std::optional<double> snr;
    };
    std::vector<Row> rows;
    for (const double sigma : {10.0, 20.0, 25.0}) {
        // The row's per cent are of a dot's length, and jitter is in dots, so 20 % becomes 0.2. It
        // applies equally to a dash or a gap, which makes long elements relatively steadier.
        Fist f;
        f.jitter = sigma / 100.0;
        f.wander = 0.05;
        rows.push_back({"hand sigma " + std::to_string(static_cast<int>(sigma)) + " %",
                        "hand" + std::to_string(static_cast<int>(sigma)), 20, f, 10.0});
    }
    for (const double dash : {2.5, 4.0}) {
        Fist f;
        f.dashDots = dash;
        char name[32];
        std::snprintf(name, sizeof name, "dash %g dots", dash);
        rows.push_back({name, "dash" + std::to_string(static_cast<int>(dash * 10)), 20, f, 10.0});
    }
    for (const double weight : {0.3, -0.2}) {
        // A weight of 0.3 makes a dot 1.3 and the gap after it 0.7 dots. Their sum stays 2, so the
        // speed is unchanged.
        Fist f;
        f.weight = weight;
        rows.push_back({weight > 0 ? "heavy +0.3 dot" : "light -0.2 dot",
                        weight > 0 ? "heavy" : "light", 20, f, 10.0});
    }
    struct Farnsworth {
        double characters, spacing;
    };
    for (const Farnsworth fw :
         {Farnsworth{18, 5}, Farnsworth{25, 12}, Farnsworth{30, 15}, Farnsworth{20, 10}}) {
        Fist f;
        f.spacingWpm = fw.spacing;
        char name[32];
        std::snprintf(name, sizeof name, "Farnsworth %.0f/%.0f", fw.characters, fw.spacing);
        char stem[32];
        std::snprintf(stem, sizeof stem, "farnsworth%02.0f-%02.0f", fw.characters, fw.spacing);
        rows.push_back({name, stem, fw.characters, f, 10.0});
    }
    {
        Fist f;
        f.bug = true;
        f.jitter = 0.15;
        f.dashDots = 3.4;
        f.wander = 0.03;
        rows.push_back({"bug", "bug", 22, f, 10.0});
    }
    {
        Fist f;
        f.chirpHz = 30.0;
        f.chirpMs = 10.0;
        f.edgeMs = 0.5;
        rows.push_back({"chirp 30 Hz, clicks", "chirp30", 20, f, 10.0});
        // The first row holds its own copy of f, so f can be changed for the second. The 0.5 ms
        // edge set above carries over to it.
        f.chirpHz = 60.0;
        f.chirpMs = 20.0;
        rows.push_back({"chirp 60 Hz, clicks", "chirp60", 20, f, 10.0});
    }
    for (const double wpm : {10.0, 20.0, 30.0, 40.0, 45.0, 50.0}) {
        Fist f;
        // Even at 50 WPM, where a dot lasts 24 ms, a 4 ms edge leaves most of the mark at full
        // level. The empty SNR at the end of the row means no noise at all.
        f.edgeMs = 4.0;
        rows.push_back({std::to_string(static_cast<int>(wpm)) + " WPM clean",
                        "clean" + std::to_string(static_cast<int>(wpm)),
                        wpm,
                        f,
                        {}});
    }
    for (const double snr : {0.0, -3.0})
        rows.push_back({"35 WPM " + signedDb(snr), "fast35-" + fileNumber(snr), 35, Fist{}, snr});
    for (const Row& row : rows)
        b.cell(row.name, row.stem, [&](uint32_t seed) {
            Random random(seed ^ 0x3c3cu);
            Recording r = b.single(seed, row.wpm, random.uniform(500.0, 900.0), row.fist);
            if (row.snr)
                r.snrDb = *row.snr;
            else
                r.background = Background::None;
            return r;
        });
}

void bandFamily(Builder& b)
{
    const double T = b.seconds();
    struct Neighbour {
        double db, hz;
    };
    for (const Neighbour n : {Neighbour{20, 60}, Neighbour{20, 100}, Neighbour{20, 150},
                              Neighbour{30, 150}, Neighbour{0, 60}}) {
        char name[48];
        std::snprintf(name, sizeof name, "+%.0f dB at %.0f Hz, tuned", n.db, n.hz);
        char stem[48];
        std::snprintf(stem, sizeof stem, "strong%02.0f-%03.0f", n.db, n.hz);
        b.cell(name, stem, [&](uint32_t seed) {
            Random random(seed ^ 0x6b6bu);
            // The wanted station must be the first in the list: its text is the one counted, and
            // its amplitude sets the noise. The neighbour is added after it.
            Recording r = b.single(seed, random.uniform(16.0, 24.0), kWantedHz, {}, kWeakAmplitude);
            const double sign = random.chance(0.5) ? 1.0 : -1.0;
            Station strong =
                realStation(random.uniform(24.0, 30.0), kWantedHz + sign * n.hz,
                            random.uniform(0.2, 2.0), T - kTailSeconds, {}, seed ^ 0x77u);
            // At +30 dB the neighbour's peak is 0.03 * 31.6 = 0.949. Together with the wanted 0.03
            // that stays just within full scale.
            strong.amplitude = kWeakAmplitude * std::pow(10.0, n.db / 20.0);
            r.stations.push_back(strong);
            r.arguments = "--tune " + std::to_string(static_cast<int>(kWantedHz));
            return r;
        });
    }
    for (const double apart : {150.0, 300.0}) {
        b.cell("two equal " + std::to_string(static_cast<int>(apart)) + " Hz apart, auto",
               "two" + std::to_string(static_cast<int>(apart)), [&](uint32_t seed) {
                   Random random(seed ^ 0x2b2bu);
                   const double low = random.uniform(500.0, 800.0);
                   // The two speed ranges, 16..22 and 23..28 WPM, do not meet, so the stations
                   // differ in speed as well as in pitch.
                   Recording r = b.single(seed, random.uniform(16.0, 22.0), low);
                   Station other = realStation(random.uniform(23.0, 28.0), low + apart, 0.5,
                                               T - kTailSeconds, {}, seed ^ 0x99u);
                   r.stations.push_back(other);
                   r.nearer = true;
                   return r;
               });
    }
    b.cell("QSO with pauses", "qso", [&](uint32_t seed) {
        Random random(seed ^ 0x0505u);
        Recording r;
        r.seconds = T;
        r.background = Background::BandNoise;
        r.snrDb = 10.0;
        r.joined = true;
        const double pitch = random.uniform(550.0, 850.0);
        const double speeds[2] = {random.uniform(18.0, 24.0), random.uniform(14.0, 28.0)};
        const double amplitudes[2] = {kToneAmplitude, kToneAmplitude * random.uniform(0.3, 1.0)};
        const double pitches[2] = {pitch, pitch + random.uniform(-25.0, 25.0)};
        double t = 0.5;
        // Every over is a Station of its own, so the list holds as many entries as overs, not two.
        // An over starts only if more than 8 s are left before the tail, which keeps the shortest
        // one at 8 s or nearly so.
        for (size_t over = 0; t < T - kTailSeconds - 8.0; ++over) {
            const size_t who = over % 2;
            const double length =
                std::min(random.uniform(8.0, 16.0) + (over == 0 ? kPreambleSeconds : 0.0),
                         T - kTailSeconds - t);
            Station s = realStation(speeds[who], pitches[who], t, t + length, {},
                                    seed ^ static_cast<uint32_t>(over * 7919u));
            // realStation() reserved time for a preamble, which later overs do not send. Their
            // text is therefore made again with the whole length as its budget; the first over
            // keeps the text that was fitted after its preamble.
            if (over > 0)
                s.preamble.clear();
            s.text =
                over == 0 ? s.text : text(s, length, seed ^ static_cast<uint32_t>(over * 104729u));
            s.amplitude = amplitudes[who];
            // Moves on by the time the text takes, not by the time it was allowed, and then by the
            // pause. A text well short of its budget thus does not lengthen the silence.
            t += nominalSeconds(over == 0 ? s.preamble + " " + s.text : s.text, s) +
                 random.uniform(2.0, 10.0);
            r.stations.push_back(s);
        }
        return r;
    });
}

void noCwFamily(Builder& b)
{
    // Without stations the character quota could not be met. This measure makes cell() stop by the
    // number of files. The rows below that take no seed still vary, since render() uses the seed
    // that cell() stores.
    const auto quiet = [&](Recording& r) {
        r.seconds = b.seconds();
        r.measure = Measure::CharactersPerMinute;
    };
    b.cell("speech", "speech", [&](uint32_t) {
        Recording r;
        quiet(r);
        r.background = Background::Voice;
        r.snrDb = -20.0;
        return r;
    });
    b.cell("FM voice", "fmvoice", [&](uint32_t) {
        Recording r;
        quiet(r);
        r.background = Background::FmVoice;
        r.snrDb = -15.0;
        return r;
    });
    for (const bool buzz : {false, true})
        b.cell(buzz ? "buzz 60 Hz alone" : "hum 50 Hz alone", buzz ? "buzz60" : "hum50",
               [&](uint32_t) {
                   Recording r;
                   quiet(r);
                   r.background = Background::None;
                   r.rig.humHz = buzz ? 60.0 : 50.0;
                   r.rig.buzz = buzz;
                   r.rig.humOverCarrierDb = 0.0; // a -20 dBFS tone's power: -23 dBFS RMS
                   r.rig.floorDbfs = -80.0;
                   return r;
               });
    struct Rig {
        double filterHz;
        uint32_t rateHz;
    };
    for (const Rig rig : {Rig{250, 8000}, Rig{500, 8000}, Rig{2400, 8000}, Rig{500, 12000},
                          Rig{1800, 12000}, Rig{500, 48000}, Rig{2400, 48000}}) {
        char name[48];
        std::snprintf(name, sizeof name, "IF %.0f Hz AGC, %u Hz", rig.filterHz, rig.rateHz);
        char stem[48];
        std::snprintf(stem, sizeof stem, "if%04.0f-%u", rig.filterHz, rig.rateHz);
        b.cell(name, stem, [&](uint32_t seed) {
            Random random(seed ^ 0x0c0cu);
            Recording r;
            quiet(r);
            r.background = Background::BandNoise;
            // With no station to refer to, render() measures this ratio against the standard tone
            // amplitude, so the noise is as loud as in a recording that has such a tone.
            r.snrDb = 10.0;
            r.rateHz = rig.rateHz;
            r.format = FileFormat::S16;
            r.rig.filterHz = rig.filterHz;
            r.rig.centreHz = rig.filterHz <= 500.0
                                 ? random.uniform(400.0, 1500.0)
                                 : rig.filterHz / 2.0 + random.uniform(250.0, 400.0);
            r.rig.agcDecaySeconds = random.uniform(0.2, 1.0);
            return r;
        });
    }
}

} // namespace

// ---- Public ----------------------------------------------------------------------------------

double nominalSeconds(const std::string& text, const Station& s)
{
    // PARIS with its word gap is 50 dots, so a dot lasts 60 / 50 / wpm seconds: 60 ms at 20 WPM.
    // The estimate leaves out jitter, wander and weight; realStation() allows for the first two
    // with its margin.
    const double dot = 1.2 / s.wpm;
    const bool farnsworth = s.fist.spacingWpm > 0.0 && s.fist.spacingWpm < s.wpm;
    double seconds = 0.0;
    bool any = false;
    bool wordGap = false;
    for (const char c : text) {
        if (c == ' ') {
            // Leading spaces have no effect and several in a row count as one, as in keyMarks().
            wordGap = any;
            continue;
        }
        const std::string code = host::morseCode(c);
        if (any) {
            const double dots = wordGap ? 7.0 : 3.0;
            seconds += farnsworth ? farnsworthGapSeconds(s, dots) : dots * dot;
        }
        wordGap = false;
        // The first element has no gap before it. The letter A, with its dot and dash, takes 1 + 1
        // + 3 = 5 dots, 0.3 s at 20 WPM with dashes of normal length.
        for (size_t i = 0; i < code.size(); ++i)
            seconds += ((i > 0 ? 1.0 : 0.0) + (code[i] == '-' ? s.fist.dashDots : 1.0)) * dot;
        any = true;
    }
    return seconds;
}

std::string text(const Station& station, double seconds, uint32_t seed)
{
    Random random(seed);
    const std::string me = callsign(random);
    const std::string other = callsign(random);
    const std::string name(random.pick(kNames));
    const std::string city(random.pick(kCities));
    std::string result;
    // Misses are counted over the whole run and are not reset by a phrase that fits. The loop
    // therefore ends after 40 rejected phrases, by which time the budget is usually filled
    // closely.
    for (int misses = 0; misses < 40;) {
        const std::string next = phrase(random, me, other, name, city);
        const std::string longer = result.empty() ? next : result + " " + next;
        if (nominalSeconds(longer, station) > seconds) {
            ++misses; // a shorter phrase may still fit
            continue;
        }
        result = longer;
    }
    // Guarantees at least one character even for a tiny or negative budget, so a station has
    // something to key and its recording counts towards the quota.
    if (result.empty())
        result = "E";
    return result;
}

std::string preamble(const Station& station, double seconds, uint32_t seed)
{
    Random random(seed);
    const std::string call = callsign(random);
    const std::string words[] = {"CQ", "CQ", "CQ", "DE", call, call, "K"};
    std::string result = "CQ";
    // The first CQ is kept whatever the budget. Unlike text(), this stops at the first word that
    // does not fit, because skipping one and taking a later one would break the order of the call.
    for (size_t i = 1; i < std::size(words); ++i) {
        const std::string longer = result + " " + words[i];
        if (nominalSeconds(longer, station) > seconds)
            break;
        result = longer;
    }
    return result;
}

// Returns the key-down intervals in seconds from the start of the file, in order and without
// overlap, the preamble included. The same station and seed give the same marks, which is how the
// keying can be computed again apart from the audio.
std::vector<Mark> keyMarks(const Station& s, uint32_t seed)
{
    Random random(seed);
    const Fist& fist = s.fist;
    // The wander: three slow sines of random period and phase, of unit variance together.
    double periods[3];
    double phases[3];
    for (int k = 0; k < 3; ++k) {
        periods[k] = random.uniform(5.0, 20.0);
        phases[k] = random.uniform(0.0, 2.0 * kPi);
    }
    const auto dotAt = [&](double t) {
        // Each sine has variance 1/2, the factor makes it 1/3, and three add up to 1. The sum
        // cannot exceed 2.45, so a wander of 0.05 changes the speed by at most about 12 %. The
        // wander must stay below 0.4 for the divisor to remain positive.
        double g = 0.0;
        for (int k = 0; k < 3; ++k)
            g += std::sqrt(2.0 / 3.0) * std::sin(2.0 * kPi * t / periods[k] + phases[k]);
        return 1.2 / s.wpm / (1.0 + fist.wander * g);
    };
    const auto hand = [&](double dots, double dot, bool machine) {
        // A machine-made element takes no random value, so turning a bug on or off shifts the
        // later draws. The floor of 0.3 dot keeps a large negative draw from giving an interval of
        // zero or negative length.
        const double jittered = machine ? dots : dots + fist.jitter * random.gaussian();
        return std::max(jittered, 0.3) * dot;
    };
    const bool farnsworth = fist.spacingWpm > 0.0 && fist.spacingWpm < s.wpm;
    const std::string sent = s.preamble.empty() ? s.text : s.preamble + " " + s.text;
    std::vector<Mark> marks;
    double t = s.startSeconds;
    bool any = false;
    bool wordGap = false;
    for (const char c : sent) {
        if (c == ' ') {
            wordGap = any;
            continue;
        }
        const std::string code = host::morseCode(c);
        // Skipped before any gap is added and with the word-gap flag kept, so a character that has
        // no code leaves no trace in the timing.
        if (code.empty())
            continue;
        if (any) {
            const double dot = dotAt(t);
            const double dots = wordGap ? 7.0 : 3.0;
            // The stretched gap is in seconds but hand() expects dots, so it is divided by the dot
            // here and multiplied by it there. The speed wander cancels out: it reaches the
            // characters but not the Farnsworth gaps, apart from their jitter and weight.
            const double nominal = farnsworth ? farnsworthGapSeconds(s, dots) / dot : dots;
            t += hand(nominal - fist.weight, dot, false);
        }
        wordGap = false;
        for (size_t i = 0; i < code.size(); ++i) {
            const double dot = dotAt(t);
            const bool dash = code[i] == '-';
            if (i > 0) {
                // A bug's dots come from its arm: the gap after one too.
                const bool machine = fist.bug && code[i - 1] == '.' && !dash;
                // The gap is regular only between two dots; one that leads into a dash, or follows
                // one, depends on the hand. Taking the weight off balances what the marks gain.
                t += hand(1.0 - fist.weight, dot, machine);
            }
            const double length =
                hand((dash ? fist.dashDots : 1.0) + fist.weight, dot, fist.bug && !dash);
            marks.push_back({t, t + length});
            t += length;
        }
        any = true;
    }
    return marks;
}

std::vector<Mark> keyMarks(const Recording& recording, size_t stationIndex)
{
    // Gives the marks that render() keys for this station. An index past the end throws
    // std::out_of_range.
    return keyMarks(recording.stations.at(stationIndex), stationSeed(recording, stationIndex));
}

std::vector<Complex> fadingGain(const Fade& fade, size_t count, double rateHz, uint32_t seed)
{
    std::vector<Complex> gain(count, Complex(1.0));
    if (fade.kind == Fading::None || count == 0)
        return gain;
    if (fade.kind == Fading::Sine) {
        Random random(seed);
        const double phase = random.uniform(0.0, 2.0 * kPi);
        for (size_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / rateHz;
            // The loss swings between 0 and the full depth in decibels, so the gain is at most 1;
            // a depth of 20 dB goes down to 0.1. This kind returns without the power correction
            // below, which would move the peak that the SNR refers to.
            const double db =
                -fade.depthDb * 0.5 * (1.0 - std::cos(2.0 * kPi * fade.hz * t + phase));
            gain[i] = std::pow(10.0, db / 20.0);
        }
        return gain;
    }
    // A complex white process at 200 Hz through a fourth-order low-pass at the spread, run in
    // for ten of its time constants, then interpolated to the audio rate.
    constexpr double kSlowHz = 200.0;
    // The filter's memory grows as the spread narrows: 0.1 Hz needs 20000 slow samples, 2 Hz just
    // 1000. Without this run-in the gain would start near zero and rise. The spread must be above
    // zero and well under 100 Hz, half the slow rate.
    const auto warm = static_cast<size_t>(10.0 / fade.hz * kSlowHz);
    // Interpolation reads the sample after the current one, hence the extra two. A file of 60 s
    // needs 12002.
    const auto slow = static_cast<size_t>(static_cast<double>(count) / rateHz * kSlowHz) + 2;
    Random random(seed);
    // Two filters with separate states keep the real and imaginary parts independent, which gives
    // a Rayleigh magnitude and an even spread of phase.
    std::array<Biquad, 2> re = butterworth4(fade.hz, kSlowHz, false);
    std::array<Biquad, 2> im = butterworth4(fade.hz, kSlowHz, false);
    std::vector<Complex> h(slow);
    for (size_t i = 0; i < warm + slow; ++i) {
        double a = random.gaussian();
        double b = random.gaussian();
        for (Biquad& f : re)
            a = f.step(a);
        for (Biquad& f : im)
            b = f.step(b);
        if (i >= warm)
            h[i - warm] = Complex(a, b);
    }
    double power = 0.0;
    for (const Complex& v : h)
        power += std::norm(v);
    const double scale = 1.0 / std::sqrt(power / static_cast<double>(slow));
    const bool rician = fade.kind == Fading::Flutter;
    for (size_t i = 0; i < count; ++i) {
        const double at = static_cast<double>(i) / rateHz * kSlowHz;
        const auto k = static_cast<size_t>(at);
        const double f = at - static_cast<double>(k);
        const Complex v = (h[k] * (1.0 - f) + h[std::min(k + 1, slow - 1)] * f) * scale;
        // v has a mean power of about 1, so the steady part and the scattered part each carry half
        // of the total.
        gain[i] = rician ? std::sqrt(0.5) * (1.0 + v) : v;
    }
    // Interpolation loses a little power between the slow samples: the mean made 1 again.
    double mean = 0.0;
    for (const Complex& v : gain)
        mean += std::norm(v);
    // Done over this very recording, so the mean power is 1 even if the file holds just a few slow
    // fades. The stated SNR is then that of the mean power in each file.
    const double again = 1.0 / std::sqrt(mean / static_cast<double>(count));
    for (Complex& v : gain)
        v *= again;
    return gain;
}

void ifFilter(std::vector<double>& x, double centreHz, double bandwidthHz, double rateHz)
{
    // A fourth-order Butterworth low-pass prototype made a bandpass (s -> (s^2 + w0^2) / (B s))
    // between the prewarped edges, then the bilinear transform: eight poles in four conjugate
    // pairs, each section with its zeros at 0 Hz and at half the rate.
    const double lowHz = std::max(centreHz - bandwidthHz / 2.0, 1.0);
    // The edges stay above 0 Hz and below half the rate, where the tangent of the next lines would
    // grow without limit.
    const double highHz = std::min(centreHz + bandwidthHz / 2.0, 0.49 * rateHz);
    const double fs2 = 2.0 * rateHz;
    // The bilinear transform bends the frequency scale. Converting the edges by the tangent first
    // makes them land on the requested frequencies afterwards.
    const double wl = fs2 * std::tan(kPi * lowHz / rateHz);
    const double wh = fs2 * std::tan(kPi * highHz / rateHz);
    const double w0 = std::sqrt(wl * wh);
    const double bw = wh - wl;
    std::vector<Biquad> sections;
    for (int k = 0; k < 2; ++k) {
        // The angles are 5/8 and 7/8 of pi, the upper two of the prototype's four poles. Each
        // gives two bandpass poles as the roots of s^2 - p B s + w0^2, and the real coefficients
        // of a section supply the conjugates: four sections for eight poles.
        const Complex p = std::polar(1.0, kPi * (2.0 * k + 5.0) / 8.0); // left half plane
        const Complex root = std::sqrt(p * p * bw * bw - 4.0 * w0 * w0);
        for (const Complex s : {(p * bw + root) / 2.0, (p * bw - root) / 2.0}) {
            // The left half plane maps to the inside of the unit circle, so stable analogue poles
            // give a stable recursion.
            const Complex z = (fs2 + s) / (fs2 - s);
            Biquad f;
            f.b0 = 1.0;
            f.b1 = 0.0;
            f.b2 = -1.0;
            f.a1 = -2.0 * z.real();
            // std::norm is the squared magnitude, which is the product of the pole and its
            // conjugate.
            f.a2 = std::norm(z);
            sections.push_back(f);
        }
    }
    // The sections have arbitrary gain so far. Their combined response at the centre is measured
    // and divided out, so a tone there passes at its own level. The first section takes the whole
    // correction; its b1 is zero and needs none.
    Complex response = 1.0;
    for (const Biquad& f : sections)
        response *= f.response(centreHz, rateHz);
    const double gain = 1.0 / std::abs(response);
    sections[0].b0 *= gain;
    sections[0].b2 *= gain;
    for (double& v : x)
        for (Biquad& f : sections)
            v = f.step(v);
}

// The envelope follows a rising level within about 1 ms and falls with the given time constant,
// which must be above zero. In a key-up gap the gain thus climbs slowly and lifts the noise. At
// 8000 Hz an attack step closes 12 % of the difference.
void agc(std::vector<double>& x, double decaySeconds, double rateHz)
{
    const double attack = 1.0 - std::exp(-1.0 / (0.001 * rateHz));
    const double decay = std::exp(-1.0 / (decaySeconds * rateHz));
    double envelope = 0.0;
    for (double& v : x) {
        const double level = std::abs(v);
        envelope = level > envelope ? envelope + (level - envelope) * attack : envelope * decay;
        // The small bound avoids a division by zero on silence, and the gain limit keeps
        // near-silence from being raised without end. A steady tone comes out with its peaks close
        // to the target.
        v *= std::min(kAgcTarget / std::max(envelope, 1e-30), kAgcMaxGain);
    }
}

std::vector<double> hum(size_t count, double humHz, bool buzz, double rms, double rateHz,
                        uint32_t seed)
{
    Random random(seed);
    // Mains is never quite on its nominal frequency and wanders slowly: off by up to 0.2 % (a
    // generator's; a grid keeps within 0.1 %), and up and down by 0.02..0.1 % over 1..3
    // minutes. The fundamental's cycles at each sample.
    const double offset = random.uniform(-0.002, 0.002);
    const double depth = random.uniform(0.0002, 0.001);
    const double period = random.uniform(60.0, 180.0);
    const double start = random.uniform(0.0, 2.0 * kPi);
    // One table for all harmonics: each reads it times its number, so they follow the same wander
    // and stay exact multiples of the fundamental.
    std::vector<double> cycles(count);
    double at = 0.0;
    for (size_t i = 0; i < count; ++i) {
        cycles[i] = at;
        const double t = static_cast<double>(i) / rateHz;
        at += humHz * (1.0 + offset + depth * std::sin(2.0 * kPi * t / period + start)) / rateHz;
        // Dropping whole cycles does not affect the result, because a whole number times k is
        // still whole, and it keeps the value small and precise in long files.
        at -= std::floor(at);
    }
    std::vector<double> x(count, 0.0);
    // With 50 Hz this is 60 harmonics, with 60 Hz 50. The second limit takes over when the sample
    // rate is below about 6700 Hz and keeps them under half of it.
    for (int k = 1; k * humHz <= std::min(3000.0, 0.45 * rateHz); ++k) {
        // Hum falls as 1 / k, buzz as 1 / sqrt(k) with its even harmonics cut to a quarter. The
        // fourth is thus 0.25 in a hum and 0.125 in a buzz, before the random factor. The sum's
        // level is set afterwards, so only these proportions matter.
        const double amplitude = random.uniform(0.6, 1.4) / (buzz ? std::sqrt(k) : k) *
                                 (buzz && k % 2 == 0 ? 0.25 : 1.0);
        const double phase = random.uniform(0.0, 2.0 * kPi);
        for (size_t i = 0; i < count; ++i)
            x[i] += amplitude * std::sin(2.0 * kPi * k * cycles[i] + phase);
    }
    scaleTo(x, rms);
    return x;
}

std::vector<float> speech(size_t count, double rms, double rateHz, uint32_t seed)
{
    std::vector<double> x = voice(count, rateHz, seed);
    scaleTo(x, rms);
    // A noise floor about 30 dB under the voice, so that the pauses are not digital silence. It is
    // added after the scaling and raises the total by a negligible amount.
    const std::vector<float> floor = bandNoise(count, rms * 0.03, rateHz, seed ^ 0x5eedu);
    std::vector<float> out = toFloat(x);
    for (size_t i = 0; i < count; ++i)
        out[i] += floor[i];
    return out;
}

std::vector<float> fmVoice(size_t count, double rms, double rateHz, uint32_t seed)
{
    Random random(seed);
    // The receiver's hiss: white noise differentiated (FM's noise rises with frequency), then
    // de-emphasised (a one-pole low-pass at 300 Hz) and through the audio band.
    std::vector<double> hiss = white(count, 1.0, seed ^ 0x4155u);
    double previous = 0.0;
    double low = 0.0;
    const double pole = std::exp(-2.0 * kPi * 300.0 / rateHz);
    for (double& v : hiss) {
        const double d = v - previous;
        previous = v;
        low = d * (1.0 - pole) + low * pole;
        v = low;
    }
    bandLimit(hiss, rateHz);
    // Both parts are brought to unit RMS before mixing, which gives the weights in the loop below
    // a fixed meaning whatever the filters did to the levels.
    scaleTo(hiss, 1.0);
    std::vector<double> talk = voice(count, rateHz, seed ^ 0x7a1cu);
    scaleTo(talk, 1.0);
    // Carrier on and off: transmissions of 4..15 s, 0.5..6 s of open squelch between; on, the
    // hiss is quieted 25 dB, with a short squelch tail of full hiss after each.
    std::vector<double> out(count, 0.0);
    size_t at = 0;
    bool on = random.chance(0.5);
    while (at < count) {
        const double seconds = on ? random.uniform(4.0, 15.0) : random.uniform(0.5, 6.0);
        // Limited to what is left, so the last stretch ends exactly with the file. The talker runs
        // on beneath the open squelch and is simply not heard there.
        const auto length = std::min(count - at, static_cast<size_t>(seconds * rateHz));
        for (size_t k = 0; k < length; ++k)
            out[at + k] = on ? 1.4 * talk[at + k] + 0.056 * hiss[at + k] : 0.7 * hiss[at + k];
        at += length;
        on = !on;
    }
    scaleTo(out, rms);
    return toFloat(out);
}

// Returns descriptions without rendering anything. A family that is not listed here gives an empty
// vector.
std::vector<Recording> recordings(Family family, const Options& options)
{
    std::vector<Recording> out;
    Builder b(family, options, out);
    switch (family) {
    case Family::Rig:
        rigFamily(b);
        break;
    case Family::Recorder:
        recorderFamily(b);
        break;
    case Family::Path:
        pathFamily(b);
        break;
    case Family::Sender:
        senderFamily(b);
        break;
    case Family::Band:
        bandFamily(b);
        break;
    case Family::NoCw:
        noCwFamily(b);
        break;
    default:
        break;
    }
    return out;
}

std::string describe(Family family, const Options& options)
{
    // snprintf cuts a text that would not fit rather than overrun the buffer. The shared part is
    // passed as an argument, so per cent signs in it need no doubling, unlike those in the formats
    // below. Most figures are written out by hand, so a change to a family's rows has to be
    // repeated here.
    char text[1200];
    const double T = options.fileSeconds;
    char common[300];
    std::snprintf(common, sizeof common,
                  "realistic text (QSO phrases, calls, names, numbers, words, beacon texts, a "
                  "few groups) after an unscored CQ call of up to 6 s; 16-bit WAV unless said; "
                  "%.0f s files, as many a cell as make %zu scored characters a seed",
                  T, kCharactersPerSeed);
    switch (family) {
    case Family::Rig:
        std::snprintf(
            text, sizeof text,
            "a rig's audio (at the corpus's rate unless the row says): an 8-pole Butterworth IF "
            "filter of the width centred at "
            "400..1500 Hz (250, 500 Hz: the tone within a quarter of the width of the "
            "centre) or spanning about 300 Hz up (1800, 2400 Hz: the tone at "
            "500..900 Hz), white noise through it at the SNR of the key-down carrier "
            "in the filter's bandwidth, AGC (1 ms attack, 0.2..1 s decay, lifting the "
            "key-up noise) and a 16-bit dither floor outside; hum and buzz: "
            "a comb of 50/60 Hz harmonics to 3 kHz 10 dB over the carrier's power, the "
            "fundamental off by up to 0.2 %% and wandering 0.02..0.1 %% over 1..3 minutes, "
            "in band noise at +10 dB, the tone between two harmonics; 16..28 WPM; %s",
            common);
        break;
    case Family::Recorder:
        std::snprintf(text, sizeof text,
                      "the file as a user has it: 16-bit WAV at 8000..48000 Hz, 8-bit WAV (the "
                      "tone peaking at -6 dBFS, and -30), MP3 (constant rate) and Ogg Vorbis "
                      "(the encoder's quality for about that mean rate) written by libsndfile, "
                      "16-bit at tone peaks of -40..0 dBFS; band noise at +10 dB or clean; "
                      "16..28 WPM, 500..900 Hz; %s",
                      common);
        break;
    case Family::Path:
        std::snprintf(text, sizeof text,
                      "the path: Rayleigh fading (complex Gaussian low-passed to the spread, "
                      "mean power 1, the SNR of the mean power), sine fading of the depth (the "
                      "SNR at the peak), polar flutter (Rician: steady and Rayleigh parts of "
                      "equal power at the spread), static crashes (1..4 ms impulses and noise "
                      "decaying in 5..40 ms, Poisson at the rate, peaks 10..30 dB over the band "
                      "noise's power; the tone at -40 dBFS so that they do not clip) with the "
                      "noise at the row's "
                      "SNR; band noise 300..2800 Hz, "
                      "+10 dB unless said; 16..28 WPM, 500..900 Hz; %s",
                      common);
        break;
    case Family::Sender:
        std::snprintf(
            text, sizeof text,
            "the fist: hand-sent (gaussian jitter of every element and gap, sigma in "
            "dots, and a 5 %% speed wander), dash lengths, marks heavier by 0.3 dot or lighter by "
            "0.2 (the gaps shorter or longer), Farnsworth (characters/overall "
            "WPM, the letter and word gaps stretched), a bug (machine dots, hand "
            "dashes 3.4 dots, sigma 15 %%), chirp (the pitch settling from 30 or 60 Hz "
            "high, 10 or 20 ms) with 0.5 ms edges, noiseless at 10..50 WPM; 20 WPM "
            "and band noise at +10 dB unless said; 500..900 Hz; %s",
            common);
        break;
    case Family::Band:
        std::snprintf(text, sizeof text,
                      "neighbours: the wanted station on 700 Hz at -30 dBFS and 16..24 WPM with "
                      "a stronger one (or as strong; 24..30 WPM, the whole file) the distance "
                      "above or below, "
                      "read with --tune 700; two of equal level starting together, read with "
                      "auto tuning and scored against the nearer text; a QSO: two stations "
                      "in turn within 25 Hz, levels 0..-10 dB apart, 14..28 WPM, overs of "
                      "8..16 s with 2..10 s pauses, scored as one text; band noise at +10 dB "
                      "of the wanted station; %s",
                      common);
        break;
    case Family::NoCw:
        std::snprintf(text, sizeof text,
                      "no CW: one talker (phrases of syllables, a falling pitch, fricatives, "
                      "pauses) at -20 dBFS RMS, FM voice (transmissions quieting the receiver's "
                      "hiss, open squelch between) at -15 dBFS, hum or buzz alone at -23 dBFS, "
                      "and a rig's audio with nothing on frequency (noise through the IF filter "
                      "with AGC, 16-bit dither floor) at the rates; %d recordings of %.0f s a row "
                      "and seed; decoded characters (not spaces) per minute",
                      kQuietFilesPerSeed, T);
        break;
    default:
        text[0] = '\0';
        break;
    }
    return text;
}

// The order follows a receiver: signals, noise and crashes in the filter's band, then AGC, then
// hum and the floor, which come after the AGC and are not lifted by it. Each random stage has a
// seed of its own, so adding hum, say, leaves the noise as it was.
std::vector<float> render(const Recording& recording, uint32_t callerRateHz)
{
    const double rateHz = fileRate(recording, callerRateHz);
    const auto count = static_cast<size_t>(std::llround(recording.seconds * rateHz));
    std::vector<double> mix(count, 0.0);
    for (size_t i = 0; i < recording.stations.size(); ++i)
        addStation(mix, recording.stations[i], rateHz, stationSeed(recording, i));
    const Rig& rig = recording.rig;
    const bool filtered = rig.filterHz > 0.0;
    const double amplitude =
        recording.stations.empty() ? kToneAmplitude : recording.stations[0].amplitude;
    // A sine's power is half its squared amplitude, and the ratio divides it. An amplitude of 0.03
    // at 10 dB gives sqrt(0.00045 / 10) = 0.0067.
    const double noiseRms =
        std::sqrt(amplitude * amplitude / 2.0 / std::pow(10.0, recording.snrDb / 10.0));
    // Signals are filtered before the noise is added, and the noise is filtered on its own. The
    // filter is linear, so the sum is the same, but the noise can then be scaled after filtering
    // and the ratio holds within the filter's bandwidth.
    if (filtered)
        ifFilter(mix, rig.centreHz, rig.filterHz, rateHz);
    if (recording.background == Background::BandNoise) {
        if (filtered) {
            std::vector<double> noise = white(count, 1.0, recording.seed);
            ifFilter(noise, rig.centreHz, rig.filterHz, rateHz);
            scaleTo(noise, noiseRms);
            for (size_t i = 0; i < count; ++i)
                mix[i] += noise[i];
        } else {
            const std::vector<float> noise = bandNoise(count, noiseRms, rateHz, recording.seed);
            for (size_t i = 0; i < count; ++i)
                mix[i] += noise[i];
        }
    } else if (recording.background == Background::Voice ||
               recording.background == Background::FmVoice ||
               recording.background == Background::Babble) {
        // For voices snrDb is not a ratio but the level itself, RMS relative to full scale: -20
        // gives 0.1.
        const double rms = std::pow(10.0, recording.snrDb / 20.0);
        const std::vector<float> talk = recording.background == Background::Voice
                                            ? speech(count, rms, rateHz, recording.seed)
                                        : recording.background == Background::FmVoice
                                            ? fmVoice(count, rms, rateHz, recording.seed)
                                            : babble(count, rms, rateHz, recording.seed);
        for (size_t i = 0; i < count; ++i)
            mix[i] += talk[i];
    }
    if (recording.crashes.perSecond > 0.0) {
        std::vector<double> band = white(count, 1.0, recording.seed ^ 0xc4a5u);
        if (filtered)
            ifFilter(band, rig.centreHz, rig.filterHz, rateHz);
        else
            bandLimit(band, rateHz);
        // crashes() expects noise of unit RMS already limited to the band; the filters have
        // lowered it, so it is restored here.
        scaleTo(band, 1.0);
        const std::vector<double> c =
            crashes(band, recording.crashes, noiseRms, rateHz, recording.seed ^ 0xc4a6u);
        for (size_t i = 0; i < count; ++i)
            mix[i] += c[i];
    }
    const bool agcOn = rig.agcDecaySeconds > 0.0;
    if (agcOn)
        agc(mix, rig.agcDecaySeconds, rateHz);
    if (rig.humHz > 0.0) {
        // After the AGC a steady carrier peaks near the target whatever its input level, so the
        // hum is set against that; without AGC it is set against the station itself. The root of 2
        // turns the peak into RMS.
        const double carrier = (agcOn ? kAgcTarget : amplitude) / std::sqrt(2.0);
        const std::vector<double> h =
            hum(count, rig.humHz, rig.buzz, carrier * std::pow(10.0, rig.humOverCarrierDb / 20.0),
                rateHz, recording.seed ^ 0x4d4du);
        for (size_t i = 0; i < count; ++i)
            mix[i] += h[i];
    }
    if (filtered || agcOn || rig.humHz > 0.0) {
        const std::vector<double> floor =
            white(count, std::pow(10.0, rig.floorDbfs / 20.0), recording.seed ^ 0xf1004u);
        // Divided by the scale because the whole mix is multiplied by it at the end; the floor
        // then stands at its stated level in the file. A level of -80 dBFS is an RMS of 0.0001.
        for (size_t i = 0; i < count; ++i)
            mix[i] += floor[i] / recording.scale;
    }
    std::vector<float> samples(count);
    // Scaling comes first, so peaks beyond full scale are cut at the file's level, as in a
    // recorder that is driven too hard.
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(std::clamp(mix[i] * recording.scale, -1.0, 1.0));
    return samples;
}

} // namespace corpus::real
