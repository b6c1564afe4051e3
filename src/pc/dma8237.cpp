#include "pc/dma8237.h"

namespace pc {

Dma8237Pair::Dma8237Pair(Memory& memory) : memory_(memory) {}
void Dma8237Pair::attach(PortBus& bus)
{
    (void)bus;
}
bool Dma8237Pair::writeToMemory(uint8_t, uint8_t)
{
    return false;
}
bool Dma8237Pair::ready(uint8_t) const
{
    return false;
}
uint8_t Dma8237Pair::readPort(uint16_t)
{
    return 0xFF;
}
void Dma8237Pair::writePort(uint16_t, uint8_t) {}

} // namespace pc
