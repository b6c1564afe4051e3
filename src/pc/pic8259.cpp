#include "pc/pic8259.h"

namespace pc {

namespace {
constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterData = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveData = 0xA1;
constexpr uint8_t kCascadeLine = 2;
constexpr uint8_t kMasterVectorBase = 0x08;
constexpr uint8_t kSlaveVectorBase = 0x70;

// End of interrupt without a level: the highest-priority in-service bit is cleared.
void endOfInterrupt(PicState& pic)
{
    for (int line = 0; line < 8; ++line)
        if (pic.inService & (1u << line)) {
            pic.inService = static_cast<uint8_t>(pic.inService & ~(1u << line));
            return;
        }
}
} // namespace

Pic8259Pair::Pic8259Pair()
{
    // The masks an AT BIOS and DOS leave behind: timer, keyboard, cascade and floppy unmasked.
    setMasks(0xB8, 0x8F);
}

void Pic8259Pair::attach(PortBus& bus)
{
    bus.claim(kMasterCommand, kMasterData, this);
    bus.claim(kSlaveCommand, kSlaveData, this);
}

void Pic8259Pair::setMasks(uint8_t masterMask, uint8_t slaveMask)
{
    master_.mask = masterMask;
    slave_.mask = slaveMask;
}

void Pic8259Pair::raise(uint8_t irq)
{
    if (irq < 8) {
        master_.request = static_cast<uint8_t>(master_.request | (1u << irq));
    } else if (irq < 16) {
        slave_.request = static_cast<uint8_t>(slave_.request | (1u << (irq - 8)));
    }
    changed();
}

void Pic8259Pair::lower(uint8_t irq)
{
    if (irq < 8)
        master_.request = static_cast<uint8_t>(master_.request & ~(1u << irq));
    else if (irq < 16)
        slave_.request = static_cast<uint8_t>(slave_.request & ~(1u << (irq - 8)));
}

// The line a controller would signal now: requested, unmasked, and of higher priority than
// every level in service. -1 for none.
int Pic8259Pair::deliverable(const PicState& pic)
{
    for (int line = 0; line < 8; ++line) {
        if (pic.inService & (1u << line))
            return -1;
        if ((pic.request & ~pic.mask) & (1u << line))
            return line;
    }
    return -1;
}

int Pic8259Pair::acknowledge()
{
    // The second controller's output is the first controller's line 2.
    const int slaveLine = deliverable(slave_);
    if (slaveLine >= 0)
        master_.request = static_cast<uint8_t>(master_.request | (1u << kCascadeLine));
    else
        master_.request = static_cast<uint8_t>(master_.request & ~(1u << kCascadeLine));

    const int line = deliverable(master_);
    if (line < 0)
        return -1;
    master_.request = static_cast<uint8_t>(master_.request & ~(1u << line));
    master_.inService = static_cast<uint8_t>(master_.inService | (1u << line));
    if (line != kCascadeLine)
        return kMasterVectorBase + line;
    slave_.request = static_cast<uint8_t>(slave_.request & ~(1u << slaveLine));
    slave_.inService = static_cast<uint8_t>(slave_.inService | (1u << slaveLine));
    return kSlaveVectorBase + slaveLine;
}

bool Pic8259Pair::requestHeldBack() const
{
    return master_.request != 0 || slave_.request != 0;
}

uint8_t Pic8259Pair::readPort(uint16_t port)
{
    switch (port) {
    case kMasterCommand:
        return master_.request;
    case kMasterData:
        return master_.mask;
    case kSlaveCommand:
        return slave_.request;
    case kSlaveData:
        return slave_.mask;
    default:
        return 0xFF;
    }
}

void Pic8259Pair::writePort(uint16_t port, uint8_t value)
{
    switch (port) {
    case kMasterCommand:
        if (value == kEndOfInterrupt)
            endOfInterrupt(master_);
        break;
    case kMasterData:
        master_.mask = value;
        break;
    case kSlaveCommand:
        if (value == kEndOfInterrupt)
            endOfInterrupt(slave_);
        break;
    case kSlaveData:
        slave_.mask = value;
        break;
    default:
        break;
    }
    changed();
}

} // namespace pc
