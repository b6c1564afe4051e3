// The browser's host: binds one machine at a time to the page, as the launcher does on Linux.
// The page configures a run (the source's rate, live or not, the receiver's options, a key
// script), hands the samples over as the program asks for them (page_audio.h), types keys,
// reads video memory and the transcript, and ends the input. Everything runs on the page's
// main thread: the machine keeps offline time, the card recording a block whenever the program
// waits for one, and the program is suspended (Asyncify) whenever it waits for the microphone,
// or now and then over a file, so that the page can draw.
//
// The run follows the native program's offline contract: when the input ends the card records
// 122 blocks of silence, then ESC is typed and the program shuts down; the same samples and key
// script give the same screen bytes and text as `morsecard --headless`.

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "hw/bind.h"
#include "pc/machine.h"
#include "station/bios_keys.h"
#include "station/cp437.h"
#include "station/key_script.h"
#include "station/machine_setup.h"
#include "station/receiver_controls.h"
#include "station/receiver_feed.h"
#include "station/timing_assist.h"
#include "station/transcript.h"
#include "web/dom_keys.h"
#include "web/page_audio.h"

namespace web {

namespace {

enum class State { Idle = 0, Ready = 1, Running = 2, Done = 3 };

// Over a file the program hands the page back its thread this often (wall clock), to draw.
constexpr double kYieldMs = 100.0;
// The clock is a call out to the page: read at every this many waits (a few microseconds
// apart over a file); read at every one, it took 2 % of a run.
constexpr uint32_t kWaitsPerClock = 64;

struct Session {
    std::unique_ptr<pc::Machine> machine;
    PageAudio* audio = nullptr;            // inside feed
    station::ReceiverFeed* feed = nullptr; // inside source
    std::unique_ptr<pc::SampleSource> source;
    std::unique_ptr<station::Transcript> transcript;
    std::string stamped; // the transcript's echo: lines stamped as by `--headless --timestamps`
    station::TimingAssist assist;
    std::string output; // what the program wrote to standard output
    std::string error;
    std::string line;
    bool live = false;
    bool quitTyped = false;
    int exitCode = 0;
    double lastYieldMs = 0.0;
    uint32_t waitsToClock = 0;
    State state = State::Idle;
};

Session session;

// A decimal number, as the C library's strtod reads one: an optional sign, digits with at most
// one point, an optional exponent; JavaScript's Number rounds it the same way (to the nearest
// double), and the module needs no strtod of its own. NaN for anything else, and for a nonzero
// value below a double's normal range, which strtod flags as out of range (one above it is
// infinite).
// clang-format off
EM_JS(double, decimalValue, (const char* text), {
    const s = UTF8ToString(text);
    const number = /^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?/.exec(s);
    if (number === null || number[0].length !== s.length)
        return NaN;
    const v = Number(s);
    return (v === 0 ? /^[^eE]*[1-9]/.test(s) : Math.abs(v) < 2.2250738585072014e-308) ? NaN : v;
});
// clang-format on

// A number within [low, high], or NaN.
double numberWithin(const std::string& text, double low, double high)
{
    const double value = decimalValue(text.c_str());
    return value >= low && value <= high ? value : NAN;
}

// "auto", "off" or hertz within [low, high]; throws std::invalid_argument.
double parseHertz(const std::string& text, int low, int high, const char* what)
{
    const double hz = numberWithin(text, low, high);
    if (std::isnan(hz))
        throw std::invalid_argument(std::string(what) + ": give auto, off or " +
                                    std::to_string(low) + " to " + std::to_string(high) + " Hz");
    return hz;
}

radio::ReceiverSettings receiverSettings(const std::string& tune, const std::string& filter,
                                         const std::string& gain, bool live)
{
    radio::ReceiverSettings settings;
    if (tune == "off")
        settings.tune = radio::TuneMode::Off;
    else if (tune != "auto") {
        settings.tune = radio::TuneMode::Fixed;
        settings.toneHz = parseHertz(tune, static_cast<int>(station::kLowestToneHz),
                                     static_cast<int>(station::kHighestToneHz), "tone");
    }
    settings.filterAuto = filter == "auto";
    if (filter == "off")
        settings.filterHz = 0.0;
    else if (filter != "auto")
        settings.filterHz = parseHertz(filter, static_cast<int>(station::kNarrowestFilterHz),
                                       static_cast<int>(station::kWidestFilterHz), "filter");
    if (gain != "auto") {
        const double db = numberWithin(gain, -station::kGainLimitDb, station::kGainLimitDb);
        const int limit = static_cast<int>(station::kGainLimitDb);
        if (std::isnan(db))
            throw std::invalid_argument("gain: give auto or decibels from " +
                                        std::to_string(-limit) + " to " + std::to_string(limit));
        settings.level = {false, db};
    }
    if (live)
        settings.lookAheadSeconds = radio::ReceiverSettings::kLiveLookAheadSeconds;
    return settings;
}

void type(uint16_t key)
{
    // The receiver's keys, as on the terminal.
    if (!station::tuneReceiver(*session.feed, key))
        session.machine->keyboard.type(key);
}

double cardRateHz()
{
    return 1000000.0 / std::max<uint32_t>(session.machine->card.rateDivisor(), 1);
}

// The timing assist's turn. Kept out of the wait hook, through a pointer the optimiser cannot
// see through: the hook can sleep, so Asyncify instruments all of its body, and the assist
// inlined there made the module larger.
void serveAssist()
{
    pc::Machine& machine = *session.machine;
    const uint8_t* video = machine.memory.bytes.data() + pc::kVideoBase;
    session.assist.serve(machine.keyboard, video, session.feed->status(), cardRateHz());
}
void (*volatile assistTurn)() = &serveAssist;

// The host's part of the program's wait, as the launcher's offline: the timing assist, then,
// over a file, the page's turn now and then.
void waitHook()
{
    assistTurn();
    if (session.live || --session.waitsToClock > 0)
        return;
    session.waitsToClock = kWaitsPerClock;
    if (emscripten_get_now() - session.lastYieldMs >= kYieldMs) {
        emscripten_sleep(0);
        session.lastYieldMs = emscripten_get_now();
    }
}

bool running()
{
    return session.machine != nullptr && session.state == State::Running;
}

} // namespace

} // namespace web

using web::session;
using web::State;

extern "C" {

// A new run: the machine, the receiver and the source, ready for mc_run. Returns "" or what
// is wrong with the options, in words.
EMSCRIPTEN_KEEPALIVE const char* mc_configure(int live, double rateHz, const char* tune,
                                              const char* filter, const char* gain,
                                              const char* keys)
{
    // A suspended run still holds the machine.
    if (session.state == State::Running) {
        session.error = "a run is in progress: end it first";
        return session.error.c_str();
    }
    session.transcript.reset();
    session.source.reset();
    session.machine.reset();
    session.feed = nullptr;
    session.audio = nullptr;
    session.output.clear();
    session.stamped.clear();
    session.error.clear();
    session.assist = station::TimingAssist();
    session.quitTyped = false;
    session.exitCode = 0;
    session.state = State::Idle;
    session.live = live != 0;
    try {
        if (!(rateHz >= station::kLowestInputRateHz && rateHz <= station::kHighestInputRateHz))
            throw std::invalid_argument("the audio's rate must be " +
                                        std::to_string(station::kLowestInputRateHz) + " to " +
                                        std::to_string(station::kHighestInputRateHz) + " Hz");
        const radio::ReceiverSettings settings =
            web::receiverSettings(tune, filter, gain, session.live);
        const std::vector<station::ScriptedKey> script = station::parseKeyScript(keys);

        // The default card, described by a BLASTER as its installer would have written it; the
        // page has no environment of its own.
        session.machine = std::make_unique<pc::Machine>(
            station::machineConfig(pc::MachineConfig{}.card, pc::kFarHeapBytes, false, {}));
        pc::Machine& machine = *session.machine;

        auto audio = std::make_unique<web::PageAudio>(rateHz, session.live);
        session.audio = audio.get();
        auto feed = std::make_unique<station::ReceiverFeed>(
            std::move(audio), settings, machine.memory.bytes.data() + pc::kVideoBase);
        session.feed = feed.get();
        session.source = std::move(feed);
        machine.setSource(session.source.get());
        for (const station::ScriptedKey& key : script)
            machine.scheduleKey(key.pass, key.code);
        machine.setStandardOutputSink([](std::string_view text) { session.output.append(text); });
        // Stamped as the native program stamps them: a file's lines by their position in
        // it, the microphone's by the UTC time.
        session.transcript = std::make_unique<station::Transcript>(
            machine,
            [](const std::string& bytes) {
                session.stamped += bytes;
                return 0;
            },
            session.live ? station::Stamps::WallClock : station::Stamps::Position,
            [] { return static_cast<int64_t>(std::floor(emscripten_date_now() / 1000.0)); });
        machine.setWaitHook(&web::waitHook);
        session.state = State::Ready;
    } catch (const std::exception& e) {
        session.machine.reset();
        session.error = e.what();
    }
    return session.error.c_str();
}

// Runs the program to its end; the page calls it with Asyncify (ccall's async), so it returns
// a promise of the exit code.
EMSCRIPTEN_KEEPALIVE int mc_run()
{
    if (session.machine == nullptr || session.state != State::Ready)
        return -1;
    session.state = State::Running;
    session.lastYieldMs = emscripten_get_now();
    session.waitsToClock = web::kWaitsPerClock;
    session.exitCode = hw::runOn(*session.machine, &morsecardMain);
    session.machine->setWaitHook(nullptr);
    session.state = State::Done;
    return session.exitCode;
}

// No sample follows those the page holds now.
EMSCRIPTEN_KEEPALIVE void mc_end()
{
    if (session.audio != nullptr)
        session.audio->end();
}

// Types a BIOS key word (the receiver takes PgUp, PgDn, Ctrl+Left and Ctrl+Right).
EMSCRIPTEN_KEEPALIVE void mc_key(int code)
{
    if (web::running())
        web::type(static_cast<uint16_t>(code));
}

// Types the key of a keyboard event (its key and modifiers, dom_keys.h); returns its BIOS word,
// 0 when it is not a key of the PC's.
EMSCRIPTEN_KEEPALIVE int mc_dom_key(const char* key, int modifiers)
{
    const uint16_t code = web::biosCodeForDomKey(key, static_cast<uint32_t>(modifiers));
    if (code != 0)
        mc_key(code);
    return code;
}

// ESC, once: the program shuts down as when the user quits.
EMSCRIPTEN_KEEPALIVE void mc_quit()
{
    if (web::running() && !session.quitTyped) {
        session.quitTyped = true;
        session.machine->keyboard.type(station::kBiosEscape);
    }
}

// The 4000 bytes of text video memory, or null before the first run.
EMSCRIPTEN_KEEPALIVE const uint8_t* mc_video()
{
    return session.machine ? session.machine->memory.bytes.data() + pc::kVideoBase : nullptr;
}

EMSCRIPTEN_KEEPALIVE const char* mc_transcript()
{
    return session.transcript ? session.transcript->text().c_str() : "";
}

EMSCRIPTEN_KEEPALIVE size_t mc_transcript_bytes()
{
    return session.transcript ? session.transcript->text().size() : 0;
}

// The transcript in lines, each stamped with the time of its first character (the last line
// still open ends without a newline).
EMSCRIPTEN_KEEPALIVE const char* mc_stamped()
{
    return session.stamped.c_str();
}

// What the program wrote to standard output, and the last configuration error.
EMSCRIPTEN_KEEPALIVE const char* mc_output()
{
    return session.error.empty() ? session.output.c_str() : session.error.c_str();
}

// The receiver's line, as under the terminal's screen: tone, signal row, filter, gain, speed.
EMSCRIPTEN_KEEPALIVE const char* mc_host_line()
{
    session.line.clear();
    if (session.feed != nullptr)
        session.line = station::receiverLine(session.feed->status(), session.feed->rows()) +
                       (session.assist.done() ? "  assisted" : "");
    return session.line.c_str();
}

// The receiver's state for the page's figures and waterfall: a carrier held (1) or not (0),
// the tone heard, the CW filter's width (0: none), the speed (0 until measured), the SNR in dB.
EMSCRIPTEN_KEEPALIVE const double* mc_receiver()
{
    static double figures[5];
    const radio::ReceiverStatus s =
        session.feed != nullptr ? session.feed->status() : radio::ReceiverStatus{};
    figures[0] = session.feed != nullptr && !s.squelched ? 1.0 : 0.0;
    figures[1] = s.toneHz;
    figures[2] = s.filterHz;
    figures[3] = s.wpm;
    figures[4] = s.snrDb;
    return figures;
}

// The operator's tuning from the page: the tone fixed at hertz, or the search again for 0.
EMSCRIPTEN_KEEPALIVE void mc_tune(double hertz)
{
    if (session.feed == nullptr)
        return;
    if (hertz > 0.0)
        session.feed->tuneTo(hertz);
    else
        session.feed->tuneAuto();
}

// The Unicode code point of a code page 437 glyph, for the page's screen.
EMSCRIPTEN_KEEPALIVE uint32_t mc_glyph(int glyph)
{
    return static_cast<uint32_t>(station::cp437ToUnicode(static_cast<uint8_t>(glyph)));
}

// Blocks the card has been told to record.
EMSCRIPTEN_KEEPALIVE uint32_t mc_blocks()
{
    return session.machine ? session.machine->passes() : 0;
}

EMSCRIPTEN_KEEPALIVE double mc_card_rate()
{
    return session.machine ? web::cardRateHz() : 0.0;
}

// Samples of the page's audio that the receiver has taken.
EMSCRIPTEN_KEEPALIVE double mc_input_samples()
{
    return session.audio ? static_cast<double>(session.audio->samplesRead()) : 0.0;
}

// 0 idle (or a configuration error), 1 ready, 2 running, 3 done.
EMSCRIPTEN_KEEPALIVE int mc_state()
{
    return static_cast<int>(session.state);
}

EMSCRIPTEN_KEEPALIVE uint32_t mc_unsent_keys()
{
    return session.machine ? static_cast<uint32_t>(session.machine->unsentKeys()) : 0;
}

} // extern "C"
