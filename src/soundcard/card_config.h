#pragma once
// Where the Sound Blaster sits and what kind it is, from the BLASTER variable; detection of its
// DSP.

#include <cstdint>

struct BlasterConfig {
    uint16_t basePort;   // A, hexadecimal
    uint16_t irq;        // I, decimal
    uint16_t dmaChannel; // D, decimal
    uint16_t cardType;   // T, decimal
};

extern BlasterConfig blasterConfig;

// Card type 2 (T2): the card with a mixer, recording at up to 45454 samples per second.
constexpr uint16_t kMixerCardType = 2;

// 0 when BLASTER exists (whatever it holds), 1 when it does not.
int readBlasterConfig();
// The last I token's value as BLASTER has it, up to 23 characters (irq keeps its low 16 bits), for
// a message that quotes what was written.
const char* blasterIrqAsWritten();
// 0 when the DSP at basePort answered its reset with 0xAA, 1 when it did not.
int detectDsp();

// Card ports relative to basePort.
constexpr uint16_t kMixerSelect = 0x04;
constexpr uint16_t kMixerData = 0x05;
constexpr uint16_t kDspReset = 0x06;
constexpr uint16_t kDspReadData = 0x0A;
constexpr uint16_t kDspWrite = 0x0C;
constexpr uint16_t kDspReadStatus = 0x0E;

// Program load: 0x220, 7, 1, 2.
void resetCardConfig();
