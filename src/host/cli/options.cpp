/*
 * Turns argv into checked Options, or into an exit code once help, the version or a fault has been
 * printed. The add functions bind each option either straight to a field of Options or to a word
 * in OptionText; after CLI11 has parsed, takeOptions converts the words in a fixed order, since
 * the input decides whether there is I/Q, and that decides how the rate and the tune are read.
 * checkOptionRules then tests the options against each other. Faults found along the way travel as
 * std::invalid_argument up to parseOptions, which hands the reason to refused.
 */
#include "host/cli/options.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/audio/gain.h"
#include "host/audio/input_error.h"
#include "host/cli/iq_options.h"
#include "station/printable.h"
#include "station/receiver_controls.h"

#include "station/audio_source.h"

namespace host {

namespace {

// The version comes from the project's one place for it, the CMake project().
constexpr const char* kVersion = "morsecard " MORSECARD_VERSION;
// CLI11 lists options with the same group string under one heading in the help, so these texts are
// both key and title.
constexpr const char* kInputGroup = "Input";
constexpr const char* kReceiverGroup = "Receiver";
constexpr const char* kOutputGroup = "Output";
constexpr const char* kPcGroup = "The emulated PC";
constexpr const char* kSkimGroup = "Skimmer";
constexpr const char* kStationGroup = "Station";

// Reads the whole of digits as one number, or throws with what in front of the reason. The caller
// checks the range: std::stoul takes a sign, so "-1" comes back as ULONG_MAX and is refused only
// by the caller's upper limit.
unsigned long parseNumber(const std::string& digits, int base, const std::string& what)
{
    if (digits.empty())
        throw std::invalid_argument(what + " has no value");
    size_t used = 0;
    unsigned long value = 0;
    // std::stoul throws invalid_argument or out_of_range. Both are caught here, because
    // parseOptions handles only invalid_argument and an out_of_range would pass it by.
    try {
        value = std::stoul(digits, &used, base);
    } catch (const std::exception&) {
        used = 0;
    }
    // digits is not empty here, so the 0 set after an exception differs from its size, as does a
    // partial read: "7x" uses 1 of 2 characters.
    if (used != digits.size())
        throw std::invalid_argument(what + " '" + digits + "' is not a number");
    return value;
}

// A number of hertz within bounds, in full: "700" or "700.5".
double parseHertz(const std::string& text, double lowest, double highest, const std::string& what)
{
    size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Written as a negated "within" test so that "nan" is refused too: each comparison with it is
    // false. "700 Hz" fails because only 3 of its 6 characters were used.
    if (used == 0 || used != text.size() || !(value >= lowest && value <= highest)) {
        // Two %g numbers and " to " fit well within 64 characters, whatever the bounds.
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", lowest, highest);
        throw std::invalid_argument(what + " '" + text + "': give auto, off or hertz from " +
                                    range);
    }
    return value;
}

std::string lowerCase(std::string text)
{
    // The step through unsigned char is needed: std::tolower is undefined for the negative values
    // that a plain char may hold for non-ASCII bytes.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Reads --tune for audio input, where a number is a pitch; parseIqTune reads it for the receiver's
// I/Q, where it is a signed offset. With "auto" and "off" toneHz is left as it was. The mode is
// set before parseHertz may throw, so settings are not to be used after an exception.
void parseTune(const std::string& text, radio::ReceiverSettings& settings)
{
    const std::string word = lowerCase(text);
    if (word == "auto") {
        settings.tune = radio::TuneMode::Auto;
    } else if (word == "off") {
        settings.tune = radio::TuneMode::Off;
    } else {
        settings.tune = radio::TuneMode::Fixed;
        settings.toneHz =
            parseHertz(text, station::kLowestToneHz, station::kHighestToneHz, "--tune");
    }
}

// "auto" and "off" both store a width of 0.0, so filterAuto is what tells them apart: a reader of
// filterHz has to look at it as well.
void parseFilter(const std::string& text, radio::ReceiverSettings& settings)
{
    const std::string word = lowerCase(text);
    settings.filterAuto = word == "auto";
    if (word == "auto" || word == "off")
        settings.filterHz = 0.0;
    else
        settings.filterHz =
            parseHertz(text, station::kNarrowestFilterHz, station::kWidestFilterHz, "--filter");
}

// Takes whole hertz only, up to highestHz, which takeOptions sets higher for an SDR's I/Q than for
// audio. The refusals are graded: not a number, a rate that only I/Q may have, then out of range.
uint32_t parseInputRate(const std::string& text, uint32_t highestHz)
{
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    const std::string advice =
        ": give the rate of the samples on standard input in Hz, a whole "
        "number from 1000 to " +
        std::to_string(highestHz) +
        (highestHz > station::kHighestInputRateHz ? " (such as 2400000)" : " (such as 48000)");
    if (!digits)
        throw std::invalid_argument("--input-rate '" + text + "' is not a number" + advice);
    // Digits beyond the range of unsigned long are out of range too.
    const unsigned long rate = text.size() > 9 ? ULONG_MAX : std::stoul(text);
    // Reached only with the lower audio limit, as with highestHz at kHighestIqRateHz no rate meets
    // both conditions. So 2400000 without I/Q is answered with the options that would allow it,
    // not just with the range.
    if (rate > highestHz && rate <= kHighestIqRateHz)
        throw std::invalid_argument("--input-rate '" + text + "' is above " +
                                    std::to_string(highestHz) + ": rates up to " +
                                    std::to_string(kHighestIqRateHz) +
                                    " are for an SDR's I/Q (--iq-format with --input -, or "
                                    "--input soapy:)");
    if (rate < station::kLowestInputRateHz || rate > highestHz)
        throw std::invalid_argument("--input-rate '" + text + "' is out of range" + advice);
    return static_cast<uint32_t>(rate);
}

// Reads settings in the style of the BLASTER variable: a letter in either case, its value right
// behind it, blanks between settings. Order is free, a repeated letter takes its last value, and a
// setting left out keeps the default of pc::CardSettings. "A220 I7 D1 T2" gives port 0x220, IRQ 7,
// DMA channel 1 and type 2.
pc::CardSettings parseCardPlacement(const std::string& text)
{
    pc::CardSettings card;
    std::istringstream tokens(text);
    std::string token;
    while (tokens >> token) {
        // The stream extraction never yields an empty token, so token[0] is there; a lone "A"
        // leaves rest empty, which parseNumber refuses.
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
        const std::string rest = token.substr(1);
        switch (letter) {
        case 'A': {
            // The port is the one hexadecimal value; the other three are read in base 10.
            const unsigned long port = parseNumber(rest, 16, "card port A");
            // A base of 0xFFF0 leaves sixteen ports up to 0xFFFF, the last I/O address. The test
            // comes before the cast to uint16_t, which would otherwise wrap 0x10220 to 0x220.
            if (port > 0xFFF0)
                throw std::invalid_argument("card port A" + rest + " is beyond the I/O space");
            card.basePort = static_cast<uint16_t>(port);
            break;
        }
        case 'I': {
            const unsigned long irq = parseNumber(rest, 10, "card IRQ I");
            if (irq > 15)
                throw std::invalid_argument("card IRQ I" + rest + " is not a line from 0 to 15");
            card.irq = static_cast<uint8_t>(irq);
            break;
        }
        case 'D': {
            const unsigned long channel = parseNumber(rest, 10, "card DMA channel D");
            if (channel > 3)
                throw std::invalid_argument("card DMA channel D" + rest +
                                            " is not an 8-bit channel from 0 to 3");
            card.dmaChannel = static_cast<uint8_t>(channel);
            break;
        }
        case 'T': {
            const unsigned long type = parseNumber(rest, 10, "card type T");
            if (type > 0xFFFF)
                throw std::invalid_argument("card type T" + rest + " is too large");
            card.type = static_cast<uint16_t>(type);
            break;
        }
        default:
            throw std::invalid_argument(std::string("unknown card setting '") + token +
                                        "' (use A, I, D and T, as in \"A220 I7 D1 T2\")");
        }
    }
    return card;
}

// Builds the PC's configuration from the card, the heap size and a copy of the host's environment,
// which station::machineConfig gets together with noBlaster.
pc::MachineConfig machineConfigFor(const Options& options)
{
    std::vector<std::string> hostEnvironment;
    // environ ends with a null pointer, and may itself be null when the environment has been
    // cleared.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        hostEnvironment.emplace_back(*e);
    return station::machineConfig(options.card, options.farHeapBytes, options.noBlaster,
                                  hostEnvironment);
}

std::vector<std::string> machineEnvironment(const Options& options)
{
    return machineConfigFor(options).environment;
}

// Checks combinations only; each value has been checked by then. It needs given besides options
// because some fields no longer show what the user typed: options.iq, for one, is also set by
// --iq-format and by a soapy: input. The first broken rule throws.
void checkOptionRules(const Options& options, const OptionsGiven& given)
{
    // given.iq and not options.iq: the single-channel receiver reads I/Q from --iq-format or
    // soapy: too, so only the --iq flag itself calls for --skim. A telnetPort of 0 means not asked
    // for, as the option takes 1 to 65535.
    const bool skimOnly = given.iq || options.spots || options.json || options.dumpChannelHz ||
                          options.telnetPort != 0;
    if (skimOnly && !options.skim)
        throw std::invalid_argument(
            "--iq, --spots, --json, --dump-channel and --telnet go with --skim");
    if (options.skim && !options.tracePorts.empty())
        throw std::invalid_argument("--trace-ports does not go with --skim (the channels' "
                                    "PCs are many): trace a channel's run of its "
                                    "--dump-channel file instead");
    if (options.skim && !options.dumpScreen.empty() && !options.dumpChannelHz)
        throw std::invalid_argument("with --skim, --dump-screen writes the screen of the "
                                    "--dump-channel HZ FILE channel: give that too");
    // A rate goes with standard input, with a soapy: device, and with --skim on a capture device,
    // whether named by device: or the default one. With a file, or a device: without --skim, it is
    // refused.
    if (options.inputRateGiven) {
        // The skimmer asks a capture device for its rate (I/Q at 96 kHz, say).
        const bool skimDevice =
            (options.skim &&
             (!options.inputGiven || lowerCase(options.input).rfind("device:", 0) == 0)) ||
            lowerCase(options.input).rfind("soapy:", 0) == 0;
        if (options.input != "-" && !skimDevice)
            throw std::invalid_argument(
                "--input-rate is the rate of raw samples on standard input (--input -); a "
                "file or a device brings its own rate");
    }
    checkIqReceiver(options);
    if (!given.mqtt && given.mqttDetails)
        throw std::invalid_argument(
            "--mqtt-topic, --mqtt-user, --mqtt-password and --mqtt-tls go with --mqtt");
    if (given.mqtt && !options.skim)
        throw std::invalid_argument("--mqtt goes with --skim");
    // Only a password typed as an option can end up here: takeOptions reads the one in the
    // environment only when there is a user name.
    if (given.mqtt && !options.mqttPassword.empty() && options.mqttUser.empty())
        throw std::invalid_argument("--mqtt-password goes with --mqtt-user");
}

namespace {

// The command line's words as CLI11 takes them, before they are checked and turned into options.
struct OptionText {
    // An empty positional, inputRate or card means not given, and takeOptions then skips it,
    // leaving the defaults in Options. The words preset to "on" or "auto" below go through their
    // parsers in every run, so these presets must be valid values.
    std::string positional;
    std::string inputRate;
    std::string receiver = "on";
    std::string tune = "auto";
    std::string filter = "auto";
    std::string assist = "on";
    std::string regen = "on";
    bool realtime = false;
    bool fast = false;
    std::string card;
    IqOptionText iq;
    std::vector<std::string> dumpChannel; // HZ FILE
    std::string rig;
    std::string mqtt;
};

// Where the audio comes from.
void addInputOptions(CLI::App& app, Options& options, OptionText& text)
{
    // The plain word gets its own string instead of options.input, so that takeOptions can tell
    // when the input is given both ways.
    app.add_option("source", text.positional, "The input, as with --input (give one or the other)")
        ->option_text("SOURCE")
        ->group(kInputGroup);
    app.add_option("--input", options.input,
                   "Audio source: 'demo' (built-in CW signal), '-' (stdin: raw signed 16-bit "
                   "mono, or an audio file, known by its header), 'device:NAME' (a capture "
                   "device), 'soapy:ARGS' (an SDR by its SoapySDR device arguments, such as "
                   "soapy:driver=rtlsdr, tuned to --dial), or an audio file. Default: the "
                   "default capture device")
        ->option_text("SOURCE")
        ->group(kInputGroup);
    // Kept as text, because the highest rate allowed depends on whether the input is I/Q, which is
    // known only after all options have been read.
    app.add_option("--input-rate", text.inputRate,
                   "Sample rate of raw samples on stdin ('-'), or of the skimmer's capture device, "
                   "a whole number of Hz from 1000 to 384000 (default 48000); SDR I/Q "
                   "(--iq-format, soapy:) up to 3200000 (soapy: default, the device's lowest "
                   "rate at or above --span)")
        ->option_text("HZ")
        ->group(kInputGroup);
    app.add_flag("--list-devices", options.listDevices, "List the audio capture devices and exit")
        ->group(kInputGroup);
}

// The receiver in front of the card.
void addReceiverOptions(CLI::App& app, Options& options, OptionText& text)
{
    app.add_option("--receiver", text.receiver,
                   "The receiver in front of the card: finds the tone, moves it onto the signal "
                   "rows, filters it and holds its level (default on); 'off' gives the card the "
                   "input as it is")
        ->option_text("on|off")
        ->group(kReceiverGroup);
    // Text as well: the same word is read by parseTune or parseIqTune, depending on the input.
    app.add_option("--tune", text.tune,
                   "The tone to receive: 'auto' (default: the strongest keyed carrier in 200 to "
                   "3000 Hz), a pitch in Hz, or 'off' (listen at the signal rows themselves). "
                   "With an SDR's I/Q: 'auto' (the strongest keyed carrier in the span) or the "
                   "carrier's offset from the dial in Hz, signed (RF = dial + offset)")
        ->option_text("auto|off|HZ")
        ->group(kReceiverGroup);
    app.add_option(
           "--filter", text.filter,
           "Width of the CW filter: 'auto' (default: from the signal's speed and noise), Hz, "
           "or 'off'")
        ->option_text("auto|off|HZ")
        ->group(kReceiverGroup);
    app.add_option("--gain", options.gain,
                   "Input gain: decibels, or 'auto' (default with the receiver, and for live "
                   "capture; 0 dB for files and stdin with --receiver off)")
        ->option_text("DB|auto")
        ->group(kReceiverGroup);
    app.add_option("--assist", text.assist,
                   "With the receiver: type the keys (?, i/o, k/l, z) that hold the program's "
                   "timing at the measured speed, until you change it yourself (default on)")
        ->option_text("on|off")
        ->group(kReceiverGroup);
    app.add_option("--regen", text.regen,
                   "With the receiver: for a signal below about -5 dB in 2500 Hz, decide the "
                   "keying on whole elements and hand the card a clean keyed tone (default on; "
                   "the skimmer's channels run without it)")
        ->option_text("on|off")
        ->group(kReceiverGroup);
}

// What the run shows and writes, and its pace.
void addOutputOptions(CLI::App& app, Options& options, OptionText& text)
{
    app.add_flag("--headless", options.headless,
                 "No screen: decoded characters go to standard output as they come")
        ->group(kOutputGroup);
    // Kept in a variable so that --fast can exclude it: CLI11 then refuses the two together,
    // whichever comes first.
    auto* rt =
        app.add_flag("--realtime", text.realtime, "Play a file at its own pace (default on screen)")
            ->group(kOutputGroup);
    app.add_flag("--fast", text.fast, "Decode a file as fast as possible (default with --headless)")
        ->excludes(rt)
        ->group(kOutputGroup);
    app.add_flag("--timestamps", options.timestamps,
                 "With --headless: start each line with the time of its first character (the "
                 "position in a file or stdin, the UTC time for live audio); a pause of 5 s "
                 "always ends a line")
        ->group(kOutputGroup);
    app.add_flag("--verbose", options.verbose,
                 "With --headless: print what the receiver does on standard error when it "
                 "changes (with an SDR's I/Q also the tone's RF, or its offset without --dial, "
                 "and the samples the SDR dropped; with --skim, those samples alone)")
        ->group(kOutputGroup);
    app.add_option("--dump-screen", options.dumpScreen,
                   "At exit, write the screen: FILE.txt as text, FILE.ans with ANSI colours, "
                   "anything else as the 4000 bytes of video memory")
        ->option_text("FILE")
        ->group(kOutputGroup);
    app.add_option("--trace-ports", options.tracePorts,
                   "Write every I/O port access to FILE, one per line ('W 022C D3', 'R 022E FF')")
        ->option_text("FILE")
        ->group(kOutputGroup);
}

// The emulated PC: its card, memory, environment and keys.
void addPcOptions(CLI::App& app, Options& options, OptionText& text)
{
    app.add_option("--keys", options.keys,
                   "Keys typed at given passes of the block loop: PASS:KEY[,PASS:KEY...]; KEY is a "
                   "character, a BIOS code 0xHHHH, or ESC, Up, Down, Left, Right, ShiftUp, "
                   "ShiftDown, Space (any case)")
        ->option_text("SCRIPT")
        ->group(kPcGroup);
    app.add_option("--card", text.card,
                   "Place the emulated card, as in BLASTER (default \"A220 I7 D1 T2\")")
        ->option_text("\"A220 I7 D1 T2\"")
        ->group(kPcGroup);
    app.add_flag("--no-blaster", options.noBlaster,
                 "Give the program no BLASTER variable (else the host's, or one for the card)")
        ->group(kPcGroup);
    // The range check is CLI11's own and runs during the parse, so takeOptions has nothing left to
    // test here.
    app.add_option("--far-heap", options.farHeapBytes,
                   "Bytes of conventional memory for the program's buffers (default " +
                       std::to_string(pc::kFarHeapBytes) + ")")
        ->option_text("BYTES")
        ->check(CLI::Range(0u, pc::kFarHeapBytes))
        ->group(kPcGroup);
}

// The skimmer.
void addSkimOptions(CLI::App& app, Options& options, OptionText& text)
{
    app.add_flag("--skim", options.skim,
                 "The skimmer: decode every keyed carrier of the input at once, each on its own "
                 "emulated PC")
        ->group(kSkimGroup);
    app.add_flag("--iq", options.iq,
                 "The input is I/Q: stereo, I left and Q right, the band +-rate/2 around the dial")
        ->group(kSkimGroup);
    // These two are registered with the skimmer's options but shown under the input's heading,
    // since they describe the input and serve the receiver as well.
    addIqOptions(app, text.iq, kInputGroup);
    app.add_option("--dial", options.dialKhz,
                   "The receiver's dial frequency in kHz: spots and lines carry RF frequencies")
        ->option_text("KHZ")
        ->check(
            [](const std::string& value) {
                // Up to the top of the HF and VHF bands the spot layout holds: the frequency
                // of a spot ends at column 24, a line's and the band map's fit their columns.
                const std::string range = "give the dial in kHz, above 0 and at most " +
                                          std::to_string(static_cast<int>(kHighestDialKhz));
                try {
                    size_t used = 0;
                    const double khz = std::stod(value, &used);
                    // The whole value must be used, so "14025kHz" is refused, and the limits
                    // exclude 0 and negative values. For text that is no number at all std::stod
                    // throws, which ends in the same message.
                    return used == value.size() && std::isfinite(khz) && khz > 0.0 &&
                                   khz <= kHighestDialKhz
                               ? std::string()
                               : range;
                } catch (const std::exception&) {
                    return range;
                }
            },
            "KHZ")
        ->group(kSkimGroup);
    app.add_flag("--lsb", options.lsb,
                 "Receiver audio (or I/Q) from the lower sideband: RF = dial - audio frequency")
        ->group(kSkimGroup);
    app.add_flag("--spots", options.spots,
                 "With --skim: write a DX-cluster spot line for each station heard calling")
        ->group(kSkimGroup);
    app.add_option("--spotter", options.spotter, "The skimmer's call in its spots")
        ->option_text("CALL")
        ->group(kSkimGroup);
    app.add_option("--country-list", options.countryList,
                   "With --skim: the country prefix list (cty.dat) calls are checked against "
                   "(default /usr/share/hamradio-files/cty.dat, from hamradio-files)")
        ->option_text("FILE")
        ->group(kSkimGroup);
    app.add_flag("--json", options.json,
                 "With --skim --headless: one JSON object per line (time, freq_hz, wpm, snr_db, "
                 "text, call)")
        ->group(kSkimGroup);
    // Exactly two words, so takeOptions may index 0 and 1 once the vector is not empty. Without
    // allow_extra_args(false) a vector option would go on taking words, and a SOURCE after FILE
    // would be lost to it.
    app.add_option("--dump-channel", text.dumpChannel,
                   "With --skim: write the card input of the channel nearest HZ to FILE (8-bit, "
                   "at the card's rate); --dump-screen then writes that channel's screen")
        ->option_text("HZ FILE")
        ->expected(2)
        ->allow_extra_args(false)
        ->group(kSkimGroup);
    app.add_option("--telnet", options.telnetPort, "With --skim: serve spots by telnet on PORT")
        ->option_text("PORT")
        ->check(CLI::Range(1, 65535))
        ->group(kSkimGroup);
    app.add_option("--telnet-bind", options.telnetBind,
                   "The address the spot server listens on (default 127.0.0.1)")
        ->option_text("ADDR")
        ->group(kSkimGroup);
}

// The station around the program: the rig's dial, the MQTT broker.
void addStationOptions(CLI::App& app, Options& options, OptionText& text)
{
    // The word is split later by parseHostPort, which fills in kRigctldPort when there is no port.
    app.add_option("--rig", text.rig,
                   "Follow the rig's dial and mode from hamlib's rigctld at HOST (default port " +
                       std::to_string(kRigctldPort) +
                       "), read 5 times a second: spots, lines, the band map and the receiver's "
                       "host line carry the RF frequency (CW, USB: dial + tone; CW-R, LSB: dial - "
                       "tone); --dial and --lsb hold until it answers")
        ->option_text("HOST[:PORT]")
        ->group(kStationGroup);
    app.add_option("--mqtt", text.mqtt,
                   "With --skim: publish each spot to an MQTT broker at HOST (default port " +
                       std::to_string(kMqttPort) + ", " + std::to_string(kMqttTlsPort) +
                       " with --mqtt-tls) as JSON (the --json fields plus band, mode, spotter), "
                       "QoS 1; up to 10000 spots wait while it is away")
        ->option_text("HOST[:PORT]")
        ->group(kStationGroup);
    app.add_option("--mqtt-topic", options.mqttTopic,
                   "The spots' topic (default morsecard/spots/CALL, CALL the --spotter call)")
        ->option_text("TOPIC")
        ->group(kStationGroup);
    app.add_option("--mqtt-user", options.mqttUser, "The broker login's user name")
        ->option_text("USER")
        ->group(kStationGroup);
    app.add_option("--mqtt-password", options.mqttPassword,
                   "The login's password; better in the environment as MORSECARD_MQTT_PASSWORD, "
                   "which the process list does not show")
        ->option_text("PASSWORD")
        ->group(kStationGroup);
    // The file name does double duty: when it is not empty, takeOptions also changes the broker's
    // default port to kMqttTlsPort.
    app.add_option("--mqtt-tls", options.mqttCaFile,
                   "Connect by TLS, the broker's certificate checked against this CA file (PEM)")
        ->option_text("CAFILE")
        ->group(kStationGroup);
}

// "on" or "off", in any case.
bool onOrOff(const std::string& text, const char* name)
{
    const std::string word = lowerCase(text);
    if (word != "on" && word != "off")
        throw std::invalid_argument(std::string(name) + " '" + text + "': give on or off");
    return word == "on";
}

// Turns the words into options, checking each value, then the options against each other;
// throws std::invalid_argument with the one-line reason of the first fault.
void takeOptions(const CLI::App& app, const OptionText& text, Options& options)
{
    // Only --input counts at first; the plain word sets the flag further down. In between, the
    // flag tells whether both were given.
    options.inputGiven = app.count("--input") > 0;
    if (!text.dumpChannel.empty()) {
        size_t used = 0;
        try {
            // std::stod may throw or stop early; both end in the one message below, as used is
            // then 0 or short of the size.
            options.dumpChannelHz = std::stod(text.dumpChannel[0], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != text.dumpChannel[0].size())
            throw std::invalid_argument("--dump-channel '" + text.dumpChannel[0] +
                                        "': give a frequency in Hz, then a file");
        options.dumpChannelFile = text.dumpChannel[1];
    }
    // A value that is itself an option was meant as one: "--input --headless".
    const std::pair<const char*, const std::string*> values[] = {
        {"--input", &options.input},
        {"--input-rate", &text.inputRate},
        {"--keys", &options.keys},
        {"--gain", &options.gain},
        {"--receiver", &text.receiver},
        {"--tune", &text.tune},
        {"--filter", &text.filter},
        {"--assist", &text.assist},
        {"--regen", &text.regen},
        {"--card", &text.card},
        {"--dump-screen", &options.dumpScreen},
        {"--trace-ports", &options.tracePorts},
        {"--rig", &text.rig},
        {"--mqtt", &text.mqtt},
        {"--mqtt-topic", &options.mqttTopic},
        {"--mqtt-user", &options.mqttUser},
        {"--mqtt-password", &options.mqttPassword},
        {"--mqtt-tls", &options.mqttCaFile},
    };
    // Only options that were given are looked at, and only two dashes count, so "-" for standard
    // input and "-1500" for --tune pass.
    for (const auto& [name, value] : values)
        if (app.count(name) > 0 && value->rfind("--", 0) == 0)
            throw std::invalid_argument(std::string(name) + " needs a value, not the option '" +
                                        *value + "'");
    if (!text.positional.empty()) {
        if (options.inputGiven)
            throw std::invalid_argument("the input is given twice ('" + text.positional +
                                        "' and --input '" + options.input + "'): give one of them");
        options.input = text.positional;
        options.inputGiven = true;
    }
    // The input must be settled before this call, which may set options.iq. The rate limit and the
    // choice of tune parser below both read the result.
    applyIqOptions(text.iq, options);
    if (!text.inputRate.empty()) {
        options.inputRateHz = parseInputRate(text.inputRate, sdrInput(text.iq, options)
                                                                 ? kHighestIqRateHz
                                                                 : station::kHighestInputRateHz);
        options.inputRateGiven = true;
    }
    options.receiver = onOrOff(text.receiver, "--receiver");
    options.assist = onOrOff(text.assist, "--assist");
    options.receiverSettings.regen =
        onOrOff(text.regen, "--regen") ? radio::RegenMode::Auto : radio::RegenMode::Off;
    // With --skim, even for I/Q, --tune is read by the audio rules; without it, I/Q takes "auto"
    // or an offset such as -1500, and "off" is refused.
    if (options.iq && !options.skim)
        parseIqTune(text.tune, options.receiverSettings);
    else
        parseTune(text.tune, options.receiverSettings);
    parseFilter(text.filter, options.receiverSettings);
    if (app.count("--rig") > 0)
        options.rig = parseHostPort(text.rig, kRigctldPort, "--rig");
    // Records which options were typed, for checkOptionRules. The four broker details are added
    // up, so one of them is enough.
    OptionsGiven given;
    given.iq = app.count("--iq") > 0;
    given.mqtt = app.count("--mqtt") > 0;
    given.mqttDetails = app.count("--mqtt-topic") + app.count("--mqtt-user") +
                            app.count("--mqtt-password") + app.count("--mqtt-tls") >
                        0;
    if (given.mqtt) {
        // The default port follows --mqtt-tls, but a port in the text wins: "localhost:1900" stays
        // at 1900 with or without TLS.
        options.mqtt = parseHostPort(
            text.mqtt, options.mqttCaFile.empty() ? kMqttPort : kMqttTlsPort, "--mqtt");
        // Tested by count and not by emptiness, so the default topic is built only when the option
        // is absent; with the spotter N0CALL it is "morsecard/spots/N0CALL".
        if (app.count("--mqtt-topic") == 0)
            options.mqttTopic = "morsecard/spots/" + options.spotter;
        // The option goes before the environment variable, and the variable is read only when a
        // user name is there to go with it.
        if (options.mqttPassword.empty() && !options.mqttUser.empty())
            if (const char* password = std::getenv("MORSECARD_MQTT_PASSWORD"))
                options.mqttPassword = password;
    }
    // Brings "AUTO" or "Auto" to the one spelling before parseGain checks it below; other values
    // stay as typed.
    if (lowerCase(options.gain) == "auto")
        options.gain = "auto";
    options.pacing = text.realtime ? Pacing::RealTime : text.fast ? Pacing::Fast : Pacing::Default;
    if (!text.card.empty()) {
        // Caught and thrown again only to put the option's name in front, as parseCardPlacement
        // does not know where its text comes from.
        try {
            options.card = parseCardPlacement(text.card);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("--card: ") + e.what());
        }
    }
    // Run only for its exception; the gain stays in options as text. InputError is turned into
    // invalid_argument here, the type that parseOptions catches around this function.
    try {
        (void)parseGain(options.gain);
    } catch (const InputError& e) {
        throw std::invalid_argument(e.what());
    }
    // Last, because the rules compare final values: the input, the I/Q flag and the password may
    // all have changed above.
    checkOptionRules(options, given);
}

// The one way a fault of the command line is told: a line on standard error, exit code 2.
ParseResult refused(const std::string& reason)
{
    // The reason may quote the user's own words, so it goes through station::printable first, and
    // through "%s" so that a percent sign in it is not read as a format.
    std::fprintf(stderr, "morsecard: %s\n", station::printable(reason).c_str());
    return {std::nullopt, 2};
}

} // namespace

ParseResult parseOptions(int argc, const char* const* argv)
{
    CLI::App app{"morsecard: a Morse code (CW) reader for the terminal, on an emulated PC with a "
                 "Sound Blaster card.\nESC quits; the decoded text is printed when the run ends.",
                 "morsecard"};
    // CLI11 holds references to the fields of both, so they have to live, at the same address,
    // until the parse is done.
    Options options;
    OptionText text;
    // In the order the help shows the groups.
    addInputOptions(app, options, text);
    addReceiverOptions(app, options, text);
    addOutputOptions(app, options, text);
    addPcOptions(app, options, text);
    addSkimOptions(app, options, text);
    addStationOptions(app, options, text);
    app.set_version_flag("--version", kVersion);

    // Help and version requests are exceptions too, derived from ParseError, so their handlers
    // must stand before it; otherwise --help would be reported as a fault with exit code 2. For
    // these two app.exit prints the text and gives the exit code.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::CallForVersion& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        return refused(std::string(e.what()) + " (see morsecard --help)");
    }
    try {
        takeOptions(app, text, options);
    } catch (const std::invalid_argument& e) {
        return refused(e.what());
    }
    // The options are present only on this path; on the others the caller gets none, and the
    // number is the exit code to end with.
    return {options, 0};
}

} // namespace host
