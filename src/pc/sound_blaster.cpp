#include "pc/sound_blaster.h"

namespace pc {

SoundBlaster::SoundBlaster(const CardSettings& settings, Pic8259Pair& pic, Dma8237Pair& dma)
    : settings_(settings), pic_(pic), dma_(dma)
{
}
void SoundBlaster::attach(PortBus& bus)
{
    (void)bus;
}
uint32_t SoundBlaster::runBlock()
{
    return 0;
}
bool SoundBlaster::transferActive() const
{
    return false;
}
uint32_t SoundBlaster::blocksStarted() const
{
    return blocksStarted_;
}
uint8_t SoundBlaster::timeConstant() const
{
    return timeConstant_;
}
uint32_t SoundBlaster::rateDivisor() const
{
    return 256u - timeConstant_;
}
bool SoundBlaster::speakerOn() const
{
    return speakerOn_;
}
bool SoundBlaster::interruptPending() const
{
    return false;
}
bool SoundBlaster::sourceEnded() const
{
    return false;
}
uint8_t SoundBlaster::readPort(uint16_t)
{
    return 0xFF;
}
void SoundBlaster::writePort(uint16_t, uint8_t) {}

} // namespace pc
