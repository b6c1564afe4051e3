#include "pc/pic8259.h"

namespace pc {

namespace {
constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterData = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveData = 0xA1;
constexpr uint8_t kCascadeLine = 2;
constexpr uint8_t kCascadeBit = 1u << kCascadeLine;
constexpr uint8_t kMasterVectorBase = 0x08;
constexpr uint8_t kSlaveVectorBase = 0x70;

// Command port bytes (bits 4 and 3 tell them apart).
constexpr uint8_t kIcw1 = 0x10;        // bit 4: initialisation; bit 0: ICW4 follows
constexpr uint8_t kOcw3 = 0x08;        // bit 3 with bit 4 clear: bits 1-0 = 10 IRR, 11 ISR
constexpr uint8_t kSpecificEoi = 0x60; // 0x60 + line

uint8_t bit(int line)
{
    return static_cast<uint8_t>(1u << line);
}

// End of interrupt without a level: the highest-priority in-service bit is cleared.
void endOfInterrupt(PicState& pic)
{
    for (int line = 0; line < 8; ++line)
        if (pic.inService & bit(line)) {
            pic.inService = static_cast<uint8_t>(pic.inService & ~bit(line));
            return;
        }
}

// The line a controller would signal now, given its requests: requested, unmasked, and of
// higher priority than every level in service. -1 for none.
int deliverable(const PicState& pic, uint8_t request)
{
    for (int line = 0; line < 8; ++line) {
        if (pic.inService & bit(line))
            return -1;
        if ((request & ~pic.mask) & bit(line))
            return line;
    }
    return -1;
}

uint8_t readCommand(const PicState& pic)
{
    return pic.readInService ? pic.inService : pic.request;
}

void writeCommand(PicState& pic, uint8_t value)
{
    if (value & kIcw1) {
        // Initialisation clears the masks and the in-service levels; ICW2 (the vector base),
        // ICW3 (the cascade wiring) and, if asked for, ICW4 follow at the data port.
        pic.mask = 0;
        pic.inService = 0;
        pic.readInService = false;
        pic.expectIcw4 = (value & 1u) != 0;
        pic.initStep = 2;
    } else if (value & kOcw3) {
        if ((value & 2u) != 0)
            pic.readInService = (value & 1u) != 0;
    } else if (value == Pic8259Pair::kEndOfInterrupt) {
        endOfInterrupt(pic);
    } else if ((value & 0xF8u) == kSpecificEoi) {
        pic.inService = static_cast<uint8_t>(pic.inService & ~bit(value & 7));
    }
}

void writeData(PicState& pic, uint8_t value)
{
    switch (pic.initStep) {
    case 2:
        pic.vectorBase = static_cast<uint8_t>(value & 0xF8u);
        pic.initStep = 3;
        break;
    case 3:
        pic.initStep = pic.expectIcw4 ? 4 : 0;
        break;
    case 4:
        pic.initStep = 0;
        break;
    default:
        pic.mask = value;
        break;
    }
}
} // namespace

Pic8259Pair::Pic8259Pair()
{
    master_.vectorBase = kMasterVectorBase;
    slave_.vectorBase = kSlaveVectorBase;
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
    changed();
}

void Pic8259Pair::raise(uint8_t irq)
{
    if (irq < 8)
        master_.request = static_cast<uint8_t>(master_.request | bit(irq));
    else if (irq < 16)
        slave_.request = static_cast<uint8_t>(slave_.request | bit(irq - 8));
    changed();
}

void Pic8259Pair::lower(uint8_t irq)
{
    if (irq < 8)
        master_.request = static_cast<uint8_t>(master_.request & ~bit(irq));
    else if (irq < 16)
        slave_.request = static_cast<uint8_t>(slave_.request & ~bit(irq - 8));
}

int Pic8259Pair::acknowledge()
{
    // The second controller's output is the first controller's line 2, next to a device of its
    // own on that line.
    const int slaveLine = deliverable(slave_, slave_.request);
    const auto request =
        static_cast<uint8_t>(master_.request | (slaveLine >= 0 ? kCascadeBit : 0u));
    const int line = deliverable(master_, request);
    if (line < 0)
        return -1;
    master_.inService = static_cast<uint8_t>(master_.inService | bit(line));
    if (line != kCascadeLine || slaveLine < 0) {
        master_.request = static_cast<uint8_t>(master_.request & ~bit(line));
        return master_.vectorBase + line;
    }
    slave_.request = static_cast<uint8_t>(slave_.request & ~bit(slaveLine));
    slave_.inService = static_cast<uint8_t>(slave_.inService | bit(slaveLine));
    return slave_.vectorBase + slaveLine;
}

bool Pic8259Pair::requestHeldBack() const
{
    return master_.request != 0 || slave_.request != 0;
}

void Pic8259Pair::unhandledVector(uint8_t vector)
{
    if (vector >= slave_.vectorBase && vector < slave_.vectorBase + 8) {
        endOfInterrupt(slave_);
        endOfInterrupt(master_);
    } else if (vector >= master_.vectorBase && vector < master_.vectorBase + 8) {
        endOfInterrupt(master_);
    }
}

uint8_t Pic8259Pair::readPort(uint16_t port)
{
    switch (port) {
    case kMasterCommand:
        return readCommand(master_);
    case kMasterData:
        return master_.mask;
    case kSlaveCommand:
        return readCommand(slave_);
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
        writeCommand(master_, value);
        break;
    case kMasterData:
        writeData(master_, value);
        break;
    case kSlaveCommand:
        writeCommand(slave_, value);
        break;
    case kSlaveData:
        writeData(slave_, value);
        break;
    default:
        break;
    }
    changed();
}

} // namespace pc
