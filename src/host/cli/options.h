#pragma once
// The launcher's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/host_port.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/sound_blaster.h"
#include "radio/receiver.h"
#include "station/machine_setup.h" // blasterValue

namespace host {

enum class Pacing { Default, RealTime, Fast };

// The highest --dial: 300 MHz, the top of the bands whose spots the layout holds.
constexpr double kHighestDialKhz = 300000.0;

struct Options {
    std::string input; // empty: the default capture device
    bool inputGiven = false;
    uint32_t inputRateHz = 48000;
    bool inputRateGiven = false;
    bool headless = false;
    Pacing pacing = Pacing::Default;
    std::string keys;
    std::string gain; // empty: the default for the source; "auto" or decibels
    bool receiver = true;
    radio::ReceiverSettings receiverSettings; // the gain comes from `gain`
    bool verbose = false;
    bool timestamps = false;
    bool assist = true; // the quick start of the program's timing
    pc::CardSettings card;
    bool noBlaster = false;
    std::string dumpScreen;
    std::string tracePorts;
    bool listDevices = false;
    uint32_t farHeapBytes = pc::kFarHeapBytes;
    // The skimmer: every keyed carrier of the input, each decoded by its own emulated PC.
    bool skim = false;
    bool iq = false;               // the input is stereo: I and Q around the dial
    std::string iqFormat;          // raw I/Q on standard input: u8, s8, s16 or f32 ("": s16)
    uint32_t spanHz = 0;           // the band read of I/Q (0: see spanFor)
    std::optional<double> dialKhz; // RF frequencies in spots, lines and the band map
    bool lsb = false;              // receiver audio from the lower sideband
    bool spots = false;            // DX-cluster spot lines on standard output
    std::string spotter = "SKIMMER";
    std::string countryList; // the prefix list calls are checked against ("": the installed one)
    bool json = false;       // headless lines as JSON objects
    std::optional<double> dumpChannelHz;
    std::string dumpChannelFile;
    uint16_t telnetPort = 0; // 0: no spot server
    std::string telnetBind = "127.0.0.1";
    // The rig's dial from rigctld (empty host: none); --dial and --lsb are then where it starts.
    HostPort rig;
    // Spots to an MQTT broker (empty host: none).
    HostPort mqtt;
    std::string mqttTopic; // morsecard/spots/ and the spotter's call unless given
    std::string mqttUser;
    std::string mqttPassword; // --mqtt-password, else MORSECARD_MQTT_PASSWORD
    std::string mqttCaFile;   // TLS with this CA certificate
};

constexpr uint16_t kRigctldPort = 4532;
constexpr uint16_t kMqttPort = 1883;
constexpr uint16_t kMqttTlsPort = 8883;

// The outcome of parsing: options to run with, or an exit (help, version, or an error already
// printed) with its code.
struct ParseResult {
    std::optional<Options> options;
    int exitCode = 0;
};

// The command line, parsed once: CLI11 takes the words by group (input, receiver, output, the
// emulated PC, skimmer, station), each value is checked and turned into its option, then the
// options are checked against each other (checkOptionRules); the first fault is printed as one
// line on standard error, with exit code 2.
ParseResult parseOptions(int argc, const char* const* argv);

// What the rules between options look at beyond the options themselves.
struct OptionsGiven {
    bool iq = false;          // --iq itself (an SDR's input makes the options I/Q too)
    bool mqtt = false;        // --mqtt
    bool mqttDetails = false; // --mqtt-topic, --mqtt-user, --mqtt-password or --mqtt-tls
};

// The rules between options (those that go only with --skim or --mqtt, and those that do not go
// with it, --input-rate without raw samples on standard input or an SDR, an SDR's I/Q without
// the receiver): throws std::invalid_argument with the one-line reason of the first broken.
void checkOptionRules(const Options& options, const OptionsGiven& given);

// A whole number of hertz from 1000 to highestHz (384000, or an SDR's I/Q up to 3200000).
// Throws std::invalid_argument with a one-line reason.
uint32_t parseInputRate(const std::string& text, uint32_t highestHz = 384000);

// "auto", "off" or a pitch in hertz (20..20000), and "auto", "off" or a width in hertz
// (10..2000). Throw std::invalid_argument with a one-line reason.
void parseTune(const std::string& text, radio::ReceiverSettings& settings);
void parseFilter(const std::string& text, radio::ReceiverSettings& settings);

// "A220 I7 D1 T2": the card's base port (hexadecimal), IRQ, DMA channel and type. Throws
// std::invalid_argument with a one-line reason.
pc::CardSettings parseCardPlacement(const std::string& text);

// The machine the options ask for (station/machine_setup.h's rule over the host's environment):
// the card's placement, the far heap, and the environment with a BLASTER for the emulated card
// when the host has none, and none at all with --no-blaster.
pc::MachineConfig machineConfigFor(const Options& options);
// Its environment alone.
std::vector<std::string> machineEnvironment(const Options& options);

} // namespace host
