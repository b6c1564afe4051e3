#include "pc/dma8237.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

constexpr uint16_t kFirstBase = 0x00;
constexpr uint16_t kFirstLast = 0x0F;
constexpr uint16_t kSecondBase = 0xC0;
constexpr uint16_t kSecondLast = 0xDF;
constexpr uint16_t kPageBase = 0x80;
constexpr uint16_t kPageLast = 0x8F;

// Register offsets within a controller (the first controller's port numbers).
//   0x00-0x07  address (even) and count (odd) of channel offset / 2, two bytes via the flip-flop
//   0x08       R status: bits 0-3 terminal count reached (cleared by the read), bits 4-7 request
//              W command
//   0x09       W request
//   0x0A       W single mask: bit 2 set masks, clear unmasks; bits 1-0 the channel
//   0x0B       W mode: bits 1-0 channel, 3-2 transfer type, 4 auto-initialise, 5 decrement,
//              7-6 demand/single/block/cascade
//   0x0C       W clear the byte-pointer flip-flop
//   0x0D       W master clear (everything masked, flip-flop cleared); R temporary register
//   0x0E       W clear all mask bits
//   0x0F       W all mask bits at once (bits 0-3); R the mask bits
constexpr uint8_t kStatusCommand = 0x08;
constexpr uint8_t kRequest = 0x09;
constexpr uint8_t kSingleMask = 0x0A;
constexpr uint8_t kMode = 0x0B;
constexpr uint8_t kClearFlipFlop = 0x0C;
constexpr uint8_t kMasterClear = 0x0D;
constexpr uint8_t kClearMasks = 0x0E;
constexpr uint8_t kAllMasks = 0x0F;

constexpr uint8_t kMaskBit = 0x04;
constexpr size_t kCascadeChannel = 4;

// Page register port of each channel, and the channel behind each page port (-1: a spare).
constexpr std::array<uint16_t, 8> kPagePorts{0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

int pageChannel(uint16_t port)
{
    for (int ch = 0; ch < 8; ++ch)
        if (kPagePorts[static_cast<size_t>(ch)] == port)
            return ch;
    return -1;
}

} // namespace

Dma8237Pair::Dma8237Pair(Memory& memory) : memory_(memory)
{
    // Channel 4 carries the first controller into the second; the BIOS unmasks it at boot.
    channels_[kCascadeChannel].masked = false;
}

void Dma8237Pair::attach(PortBus& bus)
{
    bus.claim(kFirstBase, kFirstLast, this);
    bus.claim(kSecondBase, kSecondLast, this);
    bus.claim(kPageBase, kPageLast, this);
}

bool Dma8237Pair::ready(uint8_t channel, DmaTransfer transfer) const
{
    if (channel > 7)
        return false;
    const DmaChannelState& ch = channels_[channel];
    if (channel < 4 && channels_[kCascadeChannel].masked)
        return false; // the first controller's requests pass through channel 4
    return !ch.masked && ch.programmed && ch.transfer() == transfer;
}

void Dma8237Pair::advance(DmaChannelState& ch)
{
    ch.currentAddress =
        static_cast<uint16_t>(ch.decrement() ? ch.currentAddress - 1u : ch.currentAddress + 1u);
    if (ch.currentCount != 0) {
        ch.currentCount = static_cast<uint16_t>(ch.currentCount - 1u);
        return;
    }
    ch.terminalCount = true;
    if (ch.autoInitialise()) {
        ch.currentAddress = ch.baseAddress;
        ch.currentCount = ch.baseCount;
    } else {
        ch.currentCount = 0xFFFF;
        ch.masked = true;
    }
}

bool Dma8237Pair::writeToMemory(uint8_t channel, uint8_t value)
{
    if (channel > 3 || !ready(channel, DmaTransfer::WriteToMemory))
        return false;
    DmaChannelState& ch = channels_[channel];
    memory_.bytes[(uint32_t{ch.page} << 16 | ch.currentAddress) & 0xFFFFFu] = value;
    advance(ch);
    return true;
}

// Runs that stop short of terminal count and of the end of the 64 KiB page are copied at once;
// the last byte of each run steps the channel as a single transfer does.
uint32_t Dma8237Pair::writeBlockToMemory(uint8_t channel, const uint8_t* values, uint32_t count)
{
    uint32_t moved = 0;
    while (moved < count && channel <= 3 && ready(channel, DmaTransfer::WriteToMemory)) {
        DmaChannelState& ch = channels_[channel];
        if (ch.decrement()) {
            writeToMemory(channel, values[moved++]);
            continue;
        }
        const uint32_t untilTerminalCount = uint32_t{ch.currentCount} + 1;
        const uint32_t untilPageEnd = 0x10000u - ch.currentAddress;
        const uint32_t run = std::min({count - moved, untilTerminalCount, untilPageEnd});
        const uint32_t at = (uint32_t{ch.page} << 16 | ch.currentAddress) & 0xFFFFFu;
        std::memcpy(memory_.bytes.data() + at, values + moved, run);
        moved += run;
        ch.currentAddress = static_cast<uint16_t>(ch.currentAddress + (run - 1));
        ch.currentCount = static_cast<uint16_t>(ch.currentCount - (run - 1));
        advance(ch);
    }
    return moved;
}

bool Dma8237Pair::readFromMemory(uint8_t channel, uint8_t& value)
{
    if (channel > 3 || !ready(channel, DmaTransfer::ReadFromMemory))
        return false;
    DmaChannelState& ch = channels_[channel];
    value = memory_.bytes[(uint32_t{ch.page} << 16 | ch.currentAddress) & 0xFFFFFu];
    advance(ch);
    return true;
}

bool Dma8237Pair::writeWordToMemory(uint8_t channel, uint16_t value)
{
    if (channel < 5 || !ready(channel, DmaTransfer::WriteToMemory))
        return false;
    DmaChannelState& ch = channels_[channel];
    const uint32_t at = (uint32_t{ch.page & 0xFEu} << 16) | (uint32_t{ch.currentAddress} << 1);
    memory_.setWord(at, value);
    advance(ch);
    return true;
}

uint8_t Dma8237Pair::readPort(uint16_t port)
{
    if (port >= kPageBase && port <= kPageLast) {
        const int ch = pageChannel(port);
        return ch >= 0 ? channels_[static_cast<size_t>(ch)].page : pages_[port - kPageBase];
    }
    if (port <= kFirstLast)
        return readRegister(0, static_cast<uint8_t>(port));
    return readRegister(1, static_cast<uint8_t>((port - kSecondBase) >> 1));
}

void Dma8237Pair::writePort(uint16_t port, uint8_t value)
{
    if (port >= kPageBase && port <= kPageLast) {
        const int ch = pageChannel(port);
        if (ch >= 0)
            channels_[static_cast<size_t>(ch)].page = value;
        else
            pages_[port - kPageBase] = value;
        return;
    }
    if (port <= kFirstLast)
        writeRegister(0, static_cast<uint8_t>(port), value);
    else
        writeRegister(1, static_cast<uint8_t>((port - kSecondBase) >> 1), value);
}

uint8_t Dma8237Pair::readRegister(int controller, uint8_t offset)
{
    DmaControllerState& ctl = controllers_[static_cast<size_t>(controller)];
    DmaChannelState* const first = &channels_[static_cast<size_t>(controller * 4)];
    if (offset < kStatusCommand) {
        const DmaChannelState& ch = first[offset >> 1];
        const uint16_t value = (offset & 1u) ? ch.currentCount : ch.currentAddress;
        const bool high = ctl.flipFlopHigh;
        ctl.flipFlopHigh = !ctl.flipFlopHigh;
        return static_cast<uint8_t>(high ? value >> 8 : value & 0xFFu);
    }
    switch (offset) {
    case kStatusCommand: {
        uint8_t status = static_cast<uint8_t>(ctl.request << 4);
        for (int c = 0; c < 4; ++c)
            if (first[c].terminalCount) {
                status = static_cast<uint8_t>(status | (1u << c));
                first[c].terminalCount = false;
            }
        return status;
    }
    case kAllMasks: {
        uint8_t masks = 0xF0;
        for (int c = 0; c < 4; ++c)
            if (first[c].masked)
                masks = static_cast<uint8_t>(masks | (1u << c));
        return masks;
    }
    case kMasterClear: // the temporary register, used only by memory-to-memory transfers
        return 0;
    default:
        return 0xFF;
    }
}

void Dma8237Pair::writeRegister(int controller, uint8_t offset, uint8_t value)
{
    DmaControllerState& ctl = controllers_[static_cast<size_t>(controller)];
    DmaChannelState* const first = &channels_[static_cast<size_t>(controller * 4)];
    if (offset < kStatusCommand) {
        DmaChannelState& ch = first[offset >> 1];
        const bool count = (offset & 1u) != 0;
        uint16_t& base = count ? ch.baseCount : ch.baseAddress;
        if (ctl.flipFlopHigh)
            base = static_cast<uint16_t>((base & 0x00FFu) | (uint32_t{value} << 8));
        else
            base = static_cast<uint16_t>((base & 0xFF00u) | value);
        ctl.flipFlopHigh = !ctl.flipFlopHigh;
        (count ? ch.currentCount : ch.currentAddress) = base;
        ch.programmed = true;
        return;
    }
    switch (offset) {
    case kStatusCommand:
        ctl.command = value;
        break;
    case kRequest:
        ctl.request =
            static_cast<uint8_t>((value & kMaskBit) ? ctl.request | (1u << (value & 3u))
                                                    : ctl.request & ~(1u << (value & 3u)));
        break;
    case kSingleMask:
        first[value & 3u].masked = (value & kMaskBit) != 0;
        break;
    case kMode:
        first[value & 3u].mode = value;
        break;
    case kClearFlipFlop:
        ctl.flipFlopHigh = false;
        break;
    case kMasterClear:
        ctl = DmaControllerState{};
        for (int c = 0; c < 4; ++c) {
            first[c].masked = true;
            first[c].terminalCount = false;
        }
        break;
    case kClearMasks:
        for (int c = 0; c < 4; ++c)
            first[c].masked = false;
        break;
    case kAllMasks:
        for (int c = 0; c < 4; ++c)
            first[c].masked = (value & (1u << c)) != 0;
        break;
    default:
        break;
    }
}

} // namespace pc
