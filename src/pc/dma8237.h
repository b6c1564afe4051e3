#pragma once
// The two Intel 8237 DMA controllers of an AT. The first (ports 0x00-0x0F) serves channels 0-3
// and moves bytes; the second (ports 0xC0-0xDF, each register at 0xC0 + 2 * its first-controller
// port, address line 0 not decoded) serves channels 4-7 and moves 16-bit words; page registers
// at 0x80-0x8F.
//
// Per channel: base and current address and count (written low byte then high byte through the
// controller's byte-pointer flip-flop; a write sets base and current alike, a read gives the
// current value), mode (transfer type, auto-initialise, decrement, single/block), a
// single-channel mask bit, and a page register. A channel moves count + 1 units: at the transfer
// where the count passes from 0 to 0xFFFF it reaches terminal count, reported in the status
// register; with auto-initialise the base values are reloaded, without it the channel masks
// itself. Channel 4 is the cascade: while it is masked the first controller moves nothing.

#include <array>
#include <cstdint>

#include "pc/memory.h"
#include "pc/port_bus.h"

namespace pc {

// Bits 3-2 of the mode byte.
enum class DmaTransfer : uint8_t { Verify = 0, WriteToMemory = 1, ReadFromMemory = 2, Invalid = 3 };

struct DmaChannelState {
    uint16_t baseAddress = 0;
    uint16_t currentAddress = 0;
    uint16_t baseCount = 0;
    uint16_t currentCount = 0;
    uint8_t mode = 0;
    uint8_t page = 0;
    bool masked = true;
    bool programmed = false;    // address and count have been written since power-on or clear
    bool terminalCount = false; // reached since the status was last read

    DmaTransfer transfer() const { return static_cast<DmaTransfer>((mode >> 2) & 3u); }
    bool autoInitialise() const { return (mode & 0x10u) != 0; }
    bool decrement() const { return (mode & 0x20u) != 0; }
};

struct DmaControllerState {
    bool flipFlopHigh = false; // false: the next byte is the low byte
    uint8_t command = 0;
    uint8_t request = 0;
};

class Dma8237Pair final : public PortDevice {
public:
    explicit Dma8237Pair(Memory& memory);
    void attach(PortBus& bus);

    // A device asks for one transfer into memory (a write-to-memory cycle) on an 8-bit channel,
    // at physical address page << 16 | current address: true when the byte moved, false when the
    // channel is masked, unprogrammed, set for another transfer type, or a 16-bit channel.
    bool writeToMemory(uint8_t channel, uint8_t value);
    // One read-from-memory cycle on an 8-bit channel (a device playing memory back).
    bool readFromMemory(uint8_t channel, uint8_t& value);
    // One word into memory on a 16-bit channel (5-7), at (page & 0xFE) << 16 | address << 1.
    bool writeWordToMemory(uint8_t channel, uint16_t value);
    // Whether the channel would answer a request of that type now.
    // The same for a run of bytes, one request each, in order: returns how many moved before the
    // channel stopped answering (terminal count without auto-initialise masks it).
    uint32_t writeBlockToMemory(uint8_t channel, const uint8_t* values, uint32_t count);
    bool ready(uint8_t channel, DmaTransfer transfer) const;
    bool ready(uint8_t channel) const { return ready(channel, DmaTransfer::WriteToMemory); }

    const DmaChannelState& channel(uint8_t number) const { return channels_[number & 7]; }
    const DmaControllerState& controller(int index) const { return controllers_[index & 1]; }

    uint8_t readPort(uint16_t port) override;
    void writePort(uint16_t port, uint8_t value) override;

private:
    uint8_t readRegister(int controller, uint8_t offset);
    void writeRegister(int controller, uint8_t offset, uint8_t value);
    // Address step and count after one unit moved; terminal count handling.
    void advance(DmaChannelState& ch);

    Memory& memory_;
    std::array<DmaChannelState, 8> channels_{};
    std::array<DmaControllerState, 2> controllers_{};
    std::array<uint8_t, 16> pages_{}; // ports 0x80-0x8F, channel pages and the spare ones
};

} // namespace pc
