/*
 * Routes each port access through a per-port index to the device that claimed it, with a null
 * entry at index 0 for unclaimed ports.
 */
#include "pc/port_bus.h"

namespace pc {

PortBus::PortBus() : devices_{nullptr} {}

void PortBus::claim(uint16_t first, uint16_t last, PortDevice* device)
{
    uint8_t index = 0;
    for (size_t i = 1; i < devices_.size(); ++i)
        if (devices_[i] == device)
            index = static_cast<uint8_t>(i);
    if (index == 0) {
        devices_.push_back(device);
        index = static_cast<uint8_t>(devices_.size() - 1);
    }
    // The counter is 32 bits wide because a uint16_t would wrap at 0xFFFF and never end the loop.
    for (uint32_t p = first; p <= last; ++p)
        owner_[p] = index;
}

void PortBus::release(uint16_t first, uint16_t last)
{
    for (uint32_t p = first; p <= last; ++p)
        owner_[p] = 0;
}

uint8_t PortBus::read(uint16_t port)
{
    PortDevice* device = devices_[owner_[port]];
    const uint8_t value = device ? device->readPort(port) : uint8_t{0xFF};
    if (trace_)
        trace_(PortAccess::Read, port, value);
    return value;
}

void PortBus::write(uint16_t port, uint8_t value)
{
    // Traced before the device acts, so accesses it causes appear later.
    if (trace_)
        trace_(PortAccess::Write, port, value);
    if (PortDevice* device = devices_[owner_[port]])
        device->writePort(port, value);
}

} // namespace pc
