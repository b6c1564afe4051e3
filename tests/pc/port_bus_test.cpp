// The port bus: a port nobody claims reads 0xFF and swallows writes, claims cover their ends and
// replace earlier ones, and the trace sees every access in order with the value that moved.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/port_bus.h"

namespace {

// A device that answers each port with its low byte plus a tag and keeps what it is written.
class Latch : public pc::PortDevice {
public:
    explicit Latch(uint8_t tag) : tag_(tag) {}
    uint8_t readPort(uint16_t port) override { return static_cast<uint8_t>(port + tag_); }
    void writePort(uint16_t port, uint8_t value) override { writes.push_back({port, value}); }
    std::vector<std::pair<uint16_t, uint8_t>> writes;

private:
    uint8_t tag_;
};

TEST(PortBus, UnclaimedPortsReadFFAndClaimsCoverTheirEnds)
{
    pc::PortBus bus;
    Latch card(0x10);
    Latch other(0x20);
    bus.claim(0x220, 0x22F, &card);
    bus.claim(0xFFFF, 0xFFFF, &other);
    bus.claim(0x0000, 0x0000, &other);
    struct Case {
        uint16_t port;
        uint8_t value;
    };
    const std::vector<Case> cases = {
        {0x021F, 0xFF}, {0x0220, 0x30}, {0x022F, 0x3F}, {0x0230, 0xFF}, {0x0000, 0x20},
        {0x0001, 0xFF}, {0xFFFE, 0xFF}, {0xFFFF, 0x1F}, {0x0388, 0xFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bus.read(c.port), c.value) << std::hex << c.port;

    // Writes reach only the claimed ports.
    bus.write(0x021F, 1);
    bus.write(0x0226, 2);
    bus.write(0x0230, 3);
    EXPECT_EQ(card.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x0226, 2}}));

    // A later claim takes over part of a range; a release gives the ports back to nobody.
    bus.claim(0x0228, 0x0229, &other);
    EXPECT_EQ(bus.read(0x0227), 0x37);
    EXPECT_EQ(bus.read(0x0228), 0x48);
    bus.release(0x0220, 0x022F);
    EXPECT_EQ(bus.read(0x0220), 0xFF);
    EXPECT_EQ(bus.read(0x0229), 0xFF);
    bus.write(0x0226, 4);
    EXPECT_EQ(card.writes.size(), 1u);
}

TEST(PortBus, TheTraceSeesEveryAccessInOrderWithItsValue)
{
    pc::PortBus bus;
    Latch card(0x10);
    bus.claim(0x220, 0x22F, &card);
    std::vector<std::string> trace;
    bus.setTrace([&](pc::PortAccess access, uint16_t port, uint8_t value) {
        char line[16];
        std::snprintf(line, sizeof line, "%c %04X %02X", access == pc::PortAccess::Read ? 'R' : 'W',
                      port, value);
        trace.emplace_back(line);
    });
    bus.write(0x0226, 0x01);
    bus.read(0x022A);
    bus.write(0x0021, 0xDF); // nobody's: traced all the same
    bus.read(0x0330);
    bus.read(0x022E);
    EXPECT_EQ(trace, (std::vector<std::string>{"W 0226 01", "R 022A 3A", "W 0021 DF", "R 0330 FF",
                                               "R 022E 3E"}));
    bus.setTrace(nullptr);
    bus.read(0x022A);
    EXPECT_EQ(trace.size(), 5u);
}

} // namespace
