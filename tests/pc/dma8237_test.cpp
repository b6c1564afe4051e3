#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

class Dma8237Test : public testsupport::MachineTest {
protected:
    // Programs an 8-bit channel through its ports as a DOS program would.
    void program(uint8_t channel, uint32_t physical, uint16_t count, uint8_t mode)
    {
        static constexpr uint16_t kPages[4] = {0x87, 0x83, 0x81, 0x82};
        auto& ports = machine->ports;
        ports.write(0x0A, static_cast<uint8_t>(4 | channel));
        ports.write(0x0C, 0);
        ports.write(static_cast<uint16_t>(2 * channel), static_cast<uint8_t>(physical));
        ports.write(static_cast<uint16_t>(2 * channel), static_cast<uint8_t>(physical >> 8));
        ports.write(static_cast<uint16_t>(2 * channel + 1), static_cast<uint8_t>(count));
        ports.write(static_cast<uint16_t>(2 * channel + 1), static_cast<uint8_t>(count >> 8));
        ports.write(kPages[channel], static_cast<uint8_t>(physical >> 16));
        ports.write(0x0B, static_cast<uint8_t>(mode | channel));
        ports.write(0x0A, channel);
    }
    uint8_t at(uint32_t physical) const { return machine->memory.bytes[physical]; }

    static constexpr uint8_t kSingleWrite = 0x44;     // single mode, write to memory
    static constexpr uint8_t kSingleWriteAuto = 0x54; // and auto-initialise
};

TEST_F(Dma8237Test, MovesCountPlusOneBytesThenReachesTerminalCount)
{
    program(1, 0x3FFFE, 3, kSingleWrite);
    for (uint8_t v = 1; v <= 4; ++v)
        ASSERT_TRUE(machine->dma.writeToMemory(1, v));
    // The address counter wraps within the page; the page register does not advance.
    EXPECT_EQ(at(0x3FFFE), 1);
    EXPECT_EQ(at(0x3FFFF), 2);
    EXPECT_EQ(at(0x30000), 3);
    EXPECT_EQ(at(0x30001), 4);
    EXPECT_EQ(at(0x40000), 0);
    // Without auto-initialise the channel masks itself at terminal count.
    EXPECT_FALSE(machine->dma.writeToMemory(1, 5));
    EXPECT_TRUE(machine->dma.channel(1).masked);
    EXPECT_EQ(machine->ports.read(0x08) & 0x0F, 0x02); // channel 1 reached terminal count
    EXPECT_EQ(machine->ports.read(0x08) & 0x0F, 0x00); // cleared by the read
    EXPECT_EQ(machine->ports.read(0x0F) & 0x0F, 0x0F); // every channel masked again
}

TEST_F(Dma8237Test, AutoInitialiseReloadsAddressAndCount)
{
    program(3, 0x20010, 1, kSingleWriteAuto);
    for (uint8_t v = 1; v <= 3; ++v)
        ASSERT_TRUE(machine->dma.writeToMemory(3, v));
    EXPECT_EQ(at(0x20010), 3); // the third byte starts again at the base address
    EXPECT_EQ(at(0x20011), 2);
    EXPECT_FALSE(machine->dma.channel(3).masked);
    EXPECT_EQ(machine->dma.channel(3).currentAddress, 0x0011);
    EXPECT_EQ(machine->dma.channel(3).currentCount, 0);
    EXPECT_EQ(machine->ports.read(0x08) & 0x08, 0x08);
}

TEST_F(Dma8237Test, ChannelsThatDoNotAnswer)
{
    struct Case {
        const char* name;
        void (*setUp)(pc::PortBus&);
        uint8_t channel;
    };
    const std::vector<Case> cases = {
        {"never programmed", [](pc::PortBus& p) { p.write(0x0A, 0x01); }, 1},
        {"masked", [](pc::PortBus& p) { p.write(0x0A, 0x05); }, 1},
        {"all masked at once", [](pc::PortBus& p) { p.write(0x0F, 0x02); }, 1},
        {"master clear", [](pc::PortBus& p) { p.write(0x0D, 0); }, 1},
        {"read from memory", [](pc::PortBus& p) { p.write(0x0B, 0x49); }, 1},
        {"verify", [](pc::PortBus& p) { p.write(0x0B, 0x41); }, 1},
        {"cascade channel 4 masked", [](pc::PortBus& p) { p.write(0xD4, 0x04); }, 1},
        {"a word channel", [](pc::PortBus&) {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(pc::MachineConfig{});
        if (std::string(c.name) != "never programmed")
            program(1, 0x30000, 10, kSingleWrite);
        c.setUp(machine->ports);
        EXPECT_FALSE(machine->dma.ready(c.channel));
        EXPECT_FALSE(machine->dma.writeToMemory(c.channel, 0x77));
        EXPECT_EQ(at(0x30000), 0);
    }
}

TEST_F(Dma8237Test, FlipFlopOrdersTheBytesOfEachRegister)
{
    auto& ports = machine->ports;
    ports.write(0x0C, 0);
    ports.write(0x02, 0x34); // low
    ports.write(0x02, 0x12); // high
    ports.write(0x02, 0x78); // low again: the flip-flop toggles per byte, not per register
    ports.write(0x03, 0x56); // high byte of the count
    EXPECT_EQ(machine->dma.channel(1).baseAddress, 0x1278);
    EXPECT_EQ(machine->dma.channel(1).baseCount, 0x5600);
    ports.write(0x0C, 0);
    EXPECT_EQ(ports.read(0x02), 0x78);
    EXPECT_EQ(ports.read(0x02), 0x12);
    ports.write(0x83, 0x09);
    EXPECT_EQ(ports.read(0x83), 0x09);
    ports.write(0x80, 0x42); // a spare page register keeps its byte
    EXPECT_EQ(ports.read(0x80), 0x42);
}

TEST_F(Dma8237Test, WordChannelsAddressWords)
{
    auto& ports = machine->ports;
    // Channel 5 at physical 0x34000: word address 0xA000, page 0x02 (bits 17-19 in place).
    ports.write(0xD8, 0);
    ports.write(0xC4, 0x00);
    ports.write(0xC4, 0xA0);
    ports.write(0xC6, 0x01);
    ports.write(0xC6, 0x00);
    ports.write(0x8B, 0x03); // bit 0 of the page is not used on the word channels
    ports.write(0xD6, 0x45);
    ports.write(0xD4, 0x01);
    EXPECT_FALSE(machine->dma.writeToMemory(5, 0x11));
    EXPECT_TRUE(machine->dma.writeWordToMemory(5, 0xBBAA));
    EXPECT_TRUE(machine->dma.writeWordToMemory(5, 0xDDCC));
    EXPECT_FALSE(machine->dma.writeWordToMemory(5, 0xFFEE));
    EXPECT_EQ(at(0x34000), 0xAA);
    EXPECT_EQ(at(0x34001), 0xBB);
    EXPECT_EQ(at(0x34002), 0xCC);
    EXPECT_EQ(at(0x34003), 0xDD);
    EXPECT_EQ(ports.read(0xD0) & 0x02, 0x02); // terminal count of channel 5 (c = 1)
}

TEST_F(Dma8237Test, ReadsMemoryForOutput)
{
    machine->memory.bytes[0x50000] = 0x99;
    program(2, 0x50000, 0, 0x48);
    uint8_t value = 0;
    EXPECT_TRUE(machine->dma.readFromMemory(2, value));
    EXPECT_EQ(value, 0x99);
    EXPECT_FALSE(machine->dma.writeToMemory(2, 0));
}

} // namespace
