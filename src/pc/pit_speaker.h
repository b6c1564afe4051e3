#pragma once
// Channel 2 of the 8253/8254 timer (ports 0x42 data, 0x43 mode) and port 0x61 (bit 0: timer 2
// gate, bit 1: speaker data), which together drive the PC speaker. The host's side tone reads it.
//
// Port 0x43 (write): bits 7-6 channel (10 = channel 2; others are the BIOS's and are ignored),
// bits 5-4 access (00 latch, 01 low byte only, 10 high byte only, 11 low then high), bits 3-1
// mode (3 = square wave), bit 0 BCD. Port 0x42: the divisor in the chosen access order; reads
// give the divisor the same way (the count is not run). Port 0x61: bits 0-3 read back as
// written, bit 4 toggles on every read (the refresh cycle that delay loops watch), bit 5 is
// timer 2's output as the gate allows.

#include <cstdint>
#include <functional>

#include "pc/port_bus.h"

namespace pc {

constexpr uint32_t kPitClockHz = 1193182; // 14.31818 MHz / 12

struct PitChannel2State {
    uint16_t divisor = 0; // 0 stands for 65536
    uint8_t mode = 3;
    uint8_t access = 3;
    bool highByteNext = false; // for access 11: the next data byte is the high byte
    uint8_t lowByte = 0;
    bool latched = false;
    uint16_t latch = 0;
    bool readHighNext = false;
};

class PitSpeaker final : public PortDevice {
public:
    PitSpeaker();
    void attach(PortBus& bus);

    uint16_t divisor() const { return timer_.divisor; } // 0 stands for 65536
    uint8_t mode() const { return timer_.mode; }
    uint8_t portB() const { return portB_; }
    // The speaker sounds while both bits of port 0x61 are set and the timer runs a square wave.
    bool sounding() const { return (portB_ & 3) == 3 && (timer_.mode & 3) == 3; }
    // 1193182 / divisor, a divisor of 0 counting as 65536.
    double toneHz() const;

    // Called after every change of the tone or of port 0x61.
    void setChangeHook(std::function<void()> hook) { onChange_ = std::move(hook); }

    uint8_t readPort(uint16_t port) override;
    void writePort(uint16_t port, uint8_t value) override;

private:
    void writeControl(uint8_t value);
    void writeData(uint8_t value);
    uint8_t readData();

    PitChannel2State timer_;
    uint8_t portB_ = 0;
    bool refreshToggle_ = false;
    std::function<void()> onChange_;
};

} // namespace pc
