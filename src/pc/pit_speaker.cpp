/*
 * Turns reads and writes of ports 0x42, 0x43 and 0x61 into the divisor, mode and gate bits from
 * which the speaker tone is derived. A control write picks the byte order that later data writes
 * and reads follow, so it has to come before the data bytes. writePort compares the state before
 * and after each write and calls the change hook only if something differs.
 */
#include "pc/pit_speaker.h"

namespace pc {

namespace {

constexpr uint16_t kChannel2Data = 0x42;
constexpr uint16_t kControl = 0x43;
constexpr uint16_t kPortB = 0x61;

constexpr uint8_t kSelectChannel2 = 2;
constexpr uint8_t kAccessLatch = 0;
constexpr uint8_t kAccessLow = 1;
constexpr uint8_t kAccessHigh = 2;

constexpr uint8_t kPortBWritable = 0x0F;
constexpr uint8_t kRefreshBit = 0x10;
constexpr uint8_t kTimer2OutBit = 0x20;
constexpr uint8_t kGateBit = 0x01;

} // namespace

PitSpeaker::PitSpeaker() = default;

void PitSpeaker::attach(PortBus& bus)
{
    bus.claim(kChannel2Data, kControl, this);
    bus.claim(kPortB, kPortB, this);
}

double PitSpeaker::toneHz() const
{
    // Mapping 0 to 65536 also keeps the division away from zero. A divisor of 1193 gives about
    // 1000 Hz.
    const uint32_t divisor = timer_.divisor == 0 ? 65536u : timer_.divisor;
    return double(kPitClockHz) / double(divisor);
}

uint8_t PitSpeaker::readPort(uint16_t port)
{
    switch (port) {
    case kChannel2Data:
        return readData();
    case kPortB: {
        // Flipped before it is used, so the first read returns bit 4 set and the second returns it
        // clear.
        refreshToggle_ = !refreshToggle_;
        uint8_t value = static_cast<uint8_t>(portB_ & kPortBWritable);
        if (refreshToggle_)
            value = static_cast<uint8_t>(value | kRefreshBit);
        if ((portB_ & kGateBit) != 0)
            value = static_cast<uint8_t>(value | kTimer2OutBit);
        return value;
    }
    default:
        return 0xFF; // the control port cannot be read
    }
}

void PitSpeaker::writePort(uint16_t port, uint8_t value)
{
    const uint16_t divisorBefore = timer_.divisor;
    const uint8_t modeBefore = timer_.mode;
    const uint8_t portBBefore = portB_;
    switch (port) {
    case kChannel2Data:
        writeData(value);
        break;
    case kControl:
        writeControl(value);
        break;
    case kPortB:
        portB_ = value;
        break;
    default:
        break;
    }
    // In low-then-high access the first byte changes only lowByte, so the hook waits for the byte
    // that completes the divisor.
    if (onChange_ &&
        (timer_.divisor != divisorBefore || timer_.mode != modeBefore || portB_ != portBBefore))
        onChange_();
}

void PitSpeaker::writeControl(uint8_t value)
{
    if ((value >> 6) != kSelectChannel2)
        return;
    const auto access = static_cast<uint8_t>((value >> 4) & 3u);
    // A latch command leaves access and highByteNext alone, so it does not disturb a divisor that
    // is half written.
    if (access == kAccessLatch) {
        timer_.latched = true;
        timer_.latch = timer_.divisor;
        timer_.readHighNext = false;
        return;
    }
    timer_.access = access;
    timer_.mode = static_cast<uint8_t>((value >> 1) & 7u);
    // A half-written divisor is dropped: the next data byte counts as a low byte again.
    timer_.highByteNext = false;
    timer_.readHighNext = false;
}

void PitSpeaker::writeData(uint8_t value)
{
    switch (timer_.access) {
    case kAccessLow:
        timer_.divisor = value;
        break;
    case kAccessHigh:
        timer_.divisor = static_cast<uint16_t>(uint32_t{value} << 8);
        break;
    default: // low byte, then high byte
        if (!timer_.highByteNext) {
            timer_.lowByte = value;
            timer_.highByteNext = true;
        } else {
            // Low byte 0xA9, then high byte 0x04, gives 0x04A9 = 1193.
            timer_.divisor = static_cast<uint16_t>(timer_.lowByte | (uint32_t{value} << 8));
            timer_.highByteNext = false;
        }
        break;
    }
}

uint8_t PitSpeaker::readData()
{
    const uint16_t value = timer_.latched ? timer_.latch : timer_.divisor;
    uint8_t byte = 0;
    switch (timer_.access) {
    case kAccessLow:
        byte = static_cast<uint8_t>(value & 0xFFu);
        timer_.latched = false;
        break;
    case kAccessHigh:
        byte = static_cast<uint8_t>(value >> 8);
        timer_.latched = false;
        break;
    default:
        byte = static_cast<uint8_t>(timer_.readHighNext ? value >> 8 : value & 0xFFu);
        // The latch is held until its high byte is read, so both halves belong to one value.
        if (timer_.readHighNext)
            timer_.latched = false;
        timer_.readHighNext = !timer_.readHighNext;
        break;
    }
    return byte;
}

} // namespace pc
