#pragma once
// The two Intel 8237 DMA controllers of an AT. The first (ports 0x00-0x0F) serves channels 0-3
// and moves bytes; the second (ports 0xC0-0xDF, each register at 0xC0 + 2 * its first-controller
// port) serves channels 4-7 and moves 16-bit words; page registers at 0x81-0x8F.
//
// Per channel: base and current address and count (written low byte then high byte through the
// byte-pointer flip-flop), mode (single/block, increment, auto-initialise, transfer type), a
// single-channel mask bit, and a page register. When the count passes from 0 to 0xFFFF the channel
// reaches terminal count; with auto-initialise the base values are reloaded.

#include <array>
#include <cstdint>

#include "pc/memory.h"
#include "pc/port_bus.h"

namespace pc {

struct DmaChannelState {
    uint16_t baseAddress = 0;
    uint16_t currentAddress = 0;
    uint16_t baseCount = 0;
    uint16_t currentCount = 0;
    uint8_t mode = 0;
    uint8_t page = 0;
    bool masked = true;
    bool programmed = false;    // address and count have been written since power-on
    bool terminalCount = false; // reached since the status was last read
};

class Dma8237Pair final : public PortDevice {
public:
    explicit Dma8237Pair(Memory& memory);
    void attach(PortBus& bus);

    // A device asks for one transfer into memory (a write-to-memory cycle) on an 8-bit channel:
    // true when the byte moved, false when the channel is masked, unprogrammed, set for another
    // transfer type, or a 16-bit channel. Reaching terminal count is reported through
    // terminalCount(channel).
    bool writeToMemory(uint8_t channel, uint8_t value);
    // Whether the channel would answer a write-to-memory request now.
    bool ready(uint8_t channel) const;

    const DmaChannelState& channel(uint8_t number) const { return channels_[number & 7]; }

    uint8_t readPort(uint16_t port) override;
    void writePort(uint16_t port, uint8_t value) override;

private:
    Memory& memory_;
    std::array<DmaChannelState, 8> channels_{};
    std::array<bool, 2> flipFlop_{}; // false: the next byte is the low byte
};

} // namespace pc
