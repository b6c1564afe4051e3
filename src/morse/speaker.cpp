#include "morse/speaker.h"

#include "hw/hw.h"

namespace {

// Timer channel 2 data (0x42) and mode (0x43); port 0x61 bit 0 gates timer 2, bit 1 connects its
// output to the speaker.
constexpr uint16_t kTimer2Data = 0x42;
constexpr uint16_t kTimerMode = 0x43;
constexpr uint16_t kSpeakerPort = 0x61;
constexpr uint8_t kSpeakerBits = 0x03;
// Channel 2, low byte then high byte, mode 3 (square wave), binary count.
constexpr uint8_t kTimer2SquareWave = 0xB6;
constexpr uint32_t kTimerClockHz = 1193181;

} // namespace

// With the speaker off the gate and the speaker bit are set and the timer is put into mode 3;
// with either bit already set only the divisor is loaded again.
// hz is 1 or more (the detector asks for 880 Hz).
void startTone(uint16_t hz)
{
    const uint8_t portB = hw::inPort(kSpeakerPort);
    if ((portB & kSpeakerBits) == 0) {
        hw::outPort(kSpeakerPort, static_cast<uint8_t>(portB | kSpeakerBits));
        hw::outPort(kTimerMode, kTimer2SquareWave);
    }
    // The divisor truncates: 1193181 / 880 = 1355. Only its low 16 bits reach the timer.
    const auto divisor = static_cast<uint16_t>(kTimerClockHz / hz);
    hw::outPort(kTimer2Data, static_cast<uint8_t>(divisor & 0xFFu));
    hw::outPort(kTimer2Data, static_cast<uint8_t>(divisor >> 8));
}

void silenceSpeaker()
{
    const uint8_t portB = hw::inPort(kSpeakerPort);
    hw::outPort(kSpeakerPort, static_cast<uint8_t>(portB & ~kSpeakerBits));
}
