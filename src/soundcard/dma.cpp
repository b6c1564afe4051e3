#include "soundcard/dma.h"

#include <cstdint>

#include "hw/hw.h"

uint16_t dmaError = 0;

const char* const dmaErrorTexts[14] = {
    "",
    "Region not in contiguous memory.",
    "Region crossed a physical alignment boundary.",
    "Unable to lock pages.",
    "No buffer available.",
    "Region too large for buffer.",
    "Buffer currently in use.",
    "Invalid memory region.",
    "Region was not locked.",
    "Number of physical pages greater than table length.",
    "Invalid buffer ID.",
    "Copy out of buffer range.",
    "Invalid DMA channel number.",
    "Buffer not word-aligned.",
};

// Channel 4 carries the first controller (cascade) and has no page register.
const uint16_t dmaPagePorts[8] = {0x87, 0x83, 0x81, 0x82, 0xFFFF, 0x8B, 0x89, 0x8A};

namespace {

constexpr uint16_t kErrorBoundary = 2;
constexpr uint16_t kErrorChannel = 12;
constexpr uint16_t kErrorAlignment = 13;

constexpr uint16_t kLastChannel = 7;
constexpr uint16_t kCascadeChannel = 4;

// Mode byte: single transfer (bits 7-6 = 01), address increment, auto-initialise (bit 4), and
// the transfer type in bits 3-2: 01 writes to memory (input), 10 reads from memory (output).
constexpr uint8_t kModeInput = 0x54;
constexpr uint8_t kModeOutput = 0x58;
constexpr uint8_t kMaskSet = 0x04;

// The registers of one channel. The second controller decodes every register at 0xC0 plus
// twice the port number it has on the first.
struct ChannelPorts {
    uint16_t address;
    uint16_t count;
    uint16_t mask;
    uint16_t mode;
    uint16_t flipFlop;
    uint8_t c; // the channel's number within its controller
};

ChannelPorts portsOf(uint16_t channel)
{
    if (channel < 4) {
        const auto c = static_cast<uint8_t>(channel);
        return {
            static_cast<uint16_t>(2 * c), static_cast<uint16_t>(2 * c + 1), 0x0A, 0x0B, 0x0C, c};
    }
    const auto c = static_cast<uint8_t>(channel - 4);
    return {static_cast<uint16_t>(0xC0 + 4 * c),
            static_cast<uint16_t>(0xC2 + 4 * c),
            0xD4,
            0xD6,
            0xD8,
            c};
}

uint8_t lowByte(uint16_t value)
{
    return static_cast<uint8_t>(value & 0xFFu);
}

uint8_t highByte(uint16_t value)
{
    return static_cast<uint8_t>(value >> 8);
}

int writeMask(uint16_t channel, bool set)
{
    dmaError = 0;
    if (channel > kLastChannel) {
        dmaError = kErrorChannel;
        return -1;
    }
    const ChannelPorts ports = portsOf(channel);
    hw::outPort(ports.mask, static_cast<uint8_t>(set ? kMaskSet + ports.c : ports.c));
    return 0;
}

// Reads a 16-bit register as two bytes through the byte-pointer flip-flop, low byte first.
uint16_t readRegister(uint16_t channel, bool count)
{
    const uint16_t flags = hw::saveFlags();
    if (channel > kLastChannel) {
        dmaError = kErrorChannel;
        hw::restoreFlags(flags);
        return 0xFFFF;
    }
    const ChannelPorts ports = portsOf(channel);
    const uint16_t port = count ? ports.count : ports.address;
    hw::disableInterrupts();
    const uint8_t low = hw::inPort(port);
    const uint8_t high = hw::inPort(port);
    hw::restoreFlags(flags);
    return static_cast<uint16_t>(high * 256u + low);
}

} // namespace

int programDmaChannel(uint16_t channel, hw::FarPtr buffer, uint16_t count, int direction)
{
    const uint16_t flags = hw::saveFlags();
    dmaError = 0;
    int result = -1;
    const uint32_t p = hw::physicalAddress(buffer);
    auto a = static_cast<uint16_t>(p & 0xFFFFu);
    auto g = static_cast<uint8_t>(p >> 16);
    // Channel 4 passes the range test but has no page register: it is refused the same way.
    if (channel > kLastChannel || channel == kCascadeChannel) {
        dmaError = kErrorChannel;
    } else if (uint32_t{a} + count > 0xFFFFu) {
        // The last byte would lie in the next 64 KiB page, which the address counter never
        // reaches: it wraps within the page.
        dmaError = kErrorBoundary;
    } else if (channel >= 4 && (p & 1u) != 0) {
        dmaError = kErrorAlignment;
    } else {
        const ChannelPorts ports = portsOf(channel);
        const auto mode =
            static_cast<uint8_t>((direction == 0 ? kModeInput : kModeOutput) + ports.c);
        if (channel >= 4) {
            // The word controller counts words: its address is physical bits 1-16 and its page
            // register holds bits 17-19 in place.
            a = static_cast<uint16_t>((p >> 1) & 0xFFFFu);
            g = static_cast<uint8_t>(g & 0xFEu);
            count = static_cast<uint16_t>(count / 2);
        }
        hw::disableInterrupts();
        hw::outPort(ports.flipFlop, 0);
        hw::outPort(ports.address, lowByte(a));
        hw::outPort(ports.address, highByte(a));
        hw::outPort(ports.count, lowByte(count));
        hw::outPort(ports.count, highByte(count));
        hw::outPort(dmaPagePorts[channel], g);
        hw::outPort(ports.mode, mode);
        hw::outPort(ports.mask, ports.c);
        result = 0;
    }
    hw::restoreFlags(flags);
    return result;
}

int maskDmaChannel(uint16_t channel)
{
    return writeMask(channel, true);
}

int unmaskDmaChannel(uint16_t channel)
{
    return writeMask(channel, false);
}

uint16_t readDmaCount(uint16_t channel)
{
    return readRegister(channel, true);
}

uint16_t readDmaAddress(uint16_t channel)
{
    return readRegister(channel, false);
}

void resetDma()
{
    dmaError = 0;
}
