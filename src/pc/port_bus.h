#pragma once
// The I/O port bus. Devices claim port ranges; a port that nobody claims reads 0xFF and ignores
// writes, as an empty ISA slot does. An optional trace hook sees every access in order.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t readPort(uint16_t port) = 0;
    virtual void writePort(uint16_t port, uint8_t value) = 0;
};

enum class PortAccess { Read, Write };

class PortBus {
public:
    using TraceHook = std::function<void(PortAccess, uint16_t port, uint8_t value)>;

    PortBus();
    // Ports first..last (inclusive) go to the device from now on, replacing any earlier claim.
    void claim(uint16_t first, uint16_t last, PortDevice* device);
    void release(uint16_t first, uint16_t last);

    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

    void setTrace(TraceHook hook) { trace_ = std::move(hook); }

private:
    std::vector<PortDevice*> devices_;   // index 0 is "nobody"
    std::array<uint8_t, 65536> owner_{}; // device index per port
    TraceHook trace_;
};

} // namespace pc
