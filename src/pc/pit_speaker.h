#pragma once
// Channel 2 of the 8253/8254 timer (ports 0x42 data, 0x43 mode) and port 0x61 (bit 0: timer 2
// gate, bit 1: speaker data), which together drive the PC speaker. The host's side tone reads it.

#include <cstdint>
#include <functional>

#include "pc/port_bus.h"

namespace pc {

constexpr uint32_t kPitClockHz = 1193182; // 14.31818 MHz / 12

class PitSpeaker final : public PortDevice {
public:
    PitSpeaker();
    void attach(PortBus& bus);

    uint16_t divisor() const { return divisor_; } // 0 stands for 65536
    uint8_t mode() const { return mode_; }
    uint8_t portB() const { return portB_; }
    // The speaker sounds while both bits of port 0x61 are set and the timer runs a square wave.
    bool sounding() const { return (portB_ & 3) == 3; }
    double toneHz() const;

    // Called after every change of the tone or of port 0x61.
    void setChangeHook(std::function<void()> hook) { onChange_ = std::move(hook); }

    uint8_t readPort(uint16_t port) override;
    void writePort(uint16_t port, uint8_t value) override;

private:
    uint16_t divisor_ = 0;
    uint8_t mode_ = 3;
    uint8_t portB_ = 0;
    bool lowByteNext_ = true;
    uint8_t lowByte_ = 0;
    std::function<void()> onChange_;
};

} // namespace pc
