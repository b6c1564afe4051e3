#include "pc/pit_speaker.h"

namespace pc {

PitSpeaker::PitSpeaker() = default;
void PitSpeaker::attach(PortBus& bus)
{
    (void)bus;
}
double PitSpeaker::toneHz() const
{
    return 0;
}
uint8_t PitSpeaker::readPort(uint16_t)
{
    return 0xFF;
}
void PitSpeaker::writePort(uint16_t, uint8_t) {}

} // namespace pc
