/*
 * Checks how the text of the BLASTER environment variable becomes the global blasterConfig, and
 * how detectDsp uses the base port in it to look for a DSP. A test boots a machine with the
 * environment or card it needs, makes the call, and compares the configuration, the printed text
 * or the port accesses. blasterConfig survives a boot, so tests reset it or set the fields they
 * depend on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "soundcard/card_config.h"
#include "soundcard/port_log.h"
#include "support/machine_fixture.h"

namespace {

using soundcardtest::PortLog;
using soundcardtest::r;
using soundcardtest::w;

class CardConfigTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        resetCardConfig();
    }

    // Boots a machine whose environment holds BLASTER=value (none when value is empty).
    void bootWithBlaster(const std::optional<std::string>& value)
    {
        pc::MachineConfig config;
        // An absent variable and an empty one are different cases: nullopt adds no entry and
        // readBlasterConfig returns 1, while an empty string adds "BLASTER=" and the result is 0.
        if (value)
            config.environment.push_back("BLASTER=" + *value);
        boot(config);
        machine->setStandardOutputSink([this](std::string_view text) { output += text; });
    }

    std::string output;
};

struct BlasterCase {
    const char* name;
    std::optional<std::string> value;
    int result;
    uint16_t basePort, irq, dmaChannel, cardType;
    const char* output;
};

TEST_F(CardConfigTest, ReadsTheBlasterVariable)
{
    // Hex values saturate at 32 bits before the low 16 are kept: A123456789 becomes 0x7FFFFFFF and
    // then 0xFFFF, where plain truncation would give 0x6789. Decimal values wrap instead:
    // 4294967301 is 2^32 + 5 and gives 5, and -65535 is 0xFFFF0001 in 32 bits and gives 1. Blanks
    // and tabs separate tokens but a newline does not, so D, newline, 3 is one token with the
    // value 3.
    const std::vector<BlasterCase> cases = {
        {"unset", std::nullopt, 1, 0x220, 7, 1, 2, ""},
        {"empty", "", 0, 0x220, 7, 1, 2, ""},
        {"blanks and tabs only", "  \t \t  ", 0, 0x220, 7, 1, 2, ""},
        {"type 4", "A220 I5 D1 T4", 0, 0x220, 5, 1, 4, ""},
        {"lower case", "a240 i7 d3 t2", 0, 0x240, 7, 3, 2, ""},
        {"unknown letters", "A220 I5 D1 H5 P330 T6", 0, 0x220, 5, 1, 6,
         "Unknown BLASTER option H\nUnknown BLASTER option P\n"},
        {"unknown lower case letter as written", "h5", 0, 0x220, 7, 1, 2,
         "Unknown BLASTER option h\n"},
        {"unknown digit", "5 I3", 0, 0x220, 3, 1, 2, "Unknown BLASTER option 5\n"},
        {"tab and repeated spaces", "\tA230\tI9   D5  \t T3 ", 0, 0x230, 9, 5, 3, ""},
        {"last token wins", "I5 I10", 0, 0x220, 10, 1, 2, ""},
        {"hex prefix", "A0x220", 0, 0x220, 7, 1, 2, ""},
        {"upper-case hex prefix and sign", "A+0X2a0", 0, 0x2A0, 7, 1, 2, ""},
        {"hex stops at a non-digit", "A22Z", 0, 0x22, 7, 1, 2, ""},
        {"bare 0x is zero", "A0x", 0, 0, 7, 1, 2, ""},
        {"negative hex", "A-10", 0, 0xFFF0, 7, 1, 2, ""},
        {"hex clamped to 0x7FFFFFFF", "A123456789", 0, 0xFFFF, 7, 1, 2, ""},
        {"negative hex clamped to -0x80000000", "A-FFFFFFFFF", 0, 0x0000, 7, 1, 2, ""},
        {"hex clamped just past the top", "A80000000", 0, 0xFFFF, 7, 1, 2, ""},
        {"hex clamped just past the bottom", "A-80000001", 0, 0x0000, 7, 1, 2, ""},
        {"negative hex inside the range", "A-7FFFFFFF", 0, 0x0001, 7, 1, 2, ""},
        {"minus one", "D-1", 0, 0x220, 7, 0xFFFF, 2, ""},
        {"bare letter gives 0", "I", 0, 0x220, 0, 1, 2, ""},
        {"no digits gives 0", "IX5", 0, 0x220, 0, 1, 2, ""},
        {"decimal keeps the low 16 bits", "T65541", 0, 0x220, 7, 1, 5, ""},
        {"decimal wraps in 32 bits", "I4294967301", 0, 0x220, 5, 1, 2, ""},
        {"negative decimal wraps", "I-65535", 0, 0x220, 1, 1, 2, ""},
        {"white space inside a token is skipped", "D\n3", 0, 0x220, 7, 3, 2, ""},
    };
    for (const BlasterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // readBlasterConfig keeps the old cardType when there is no T option, so without this
        // reset the 6 from the "unknown letters" row would reach the next row, which expects 2.
        resetCardConfig();
        output.clear();
        bootWithBlaster(c.value);
        EXPECT_EQ(readBlasterConfig(), c.result);
        EXPECT_EQ(blasterConfig.basePort, c.basePort);
        EXPECT_EQ(blasterConfig.irq, c.irq);
        EXPECT_EQ(blasterConfig.dmaChannel, c.dmaChannel);
        EXPECT_EQ(blasterConfig.cardType, c.cardType);
        EXPECT_EQ(output, c.output);
        // Parsing must leave the environment text intact; a parser that cut the tokens apart in
        // place would fail here.
        if (c.value) {
            EXPECT_EQ(std::string(hw::getEnvironment("BLASTER")), *c.value);
        }
    }
}

TEST_F(CardConfigTest, ResetsAddressIrqAndChannelButNeverTheType)
{
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{"A300"}}) {
        SCOPED_TRACE(value ? *value : "unset");
        // None of these four values is a default, so a field that was reset can be told from one
        // that was kept. The unset round shows that the reset also happens when there is no
        // variable to read.
        blasterConfig = BlasterConfig{0x330, 11, 6, 5};
        bootWithBlaster(value);
        readBlasterConfig();
        EXPECT_EQ(blasterConfig.basePort, value ? 0x300 : 0x220);
        EXPECT_EQ(blasterConfig.irq, 7);
        EXPECT_EQ(blasterConfig.dmaChannel, 1);
        EXPECT_EQ(blasterConfig.cardType, 5);
    }
}

// A DSP at 0x220 whose read status always shows a byte waiting and whose data port answers
// 0x00 until the answerAt-th data read, which gives 0xAA.
class ScriptedDsp final : public pc::PortDevice {
public:
    explicit ScriptedDsp(int answerAt) : answerAt_(answerAt) {}
    uint8_t readPort(uint16_t port) override
    {
        if (port == 0x22E)
            return 0x80;
        // The counter is raised before the comparison, so the first data read is number 1. Only
        // one read matches; later ones give 0x00 again.
        if (port == 0x22A)
            return ++dataReads_ == answerAt_ ? 0xAA : 0x00;
        return 0xFF;
    }
    void writePort(uint16_t, uint8_t) override {}

private:
    int answerAt_;
    int dataReads_ = 0;
};

TEST_F(CardConfigTest, DetectionGivesTheDspOneHundredAttempts)
{
    struct Case {
        const char* name;
        int answerAt;
        int result;
    };
    for (const Case& c : {Case{"0xAA after another byte", 2, 0}, Case{"0xAA at the 100th", 100, 0},
                          Case{"0xAA only after the 100th", 101, 1}}) {
        SCOPED_TRACE(c.name);
        pc::MachineConfig config;
        config.cardPresent = false;
        boot(config);
        ScriptedDsp dsp(c.answerAt);
        machine->ports.claim(0x220, 0x22F, &dsp);
        PortLog log;
        log.attach(*machine);
        EXPECT_EQ(detectDsp(), c.result);
        const auto shape = log.shape();
        // The four reads of the reset port only pass time, so that the reset stays on for a while
        // before the 0 ends it.
        const std::vector<std::string> pulse = {w(0x226, 1), r(0x226), r(0x226),
                                                r(0x226),    r(0x226), w(0x226, 0)};
        // Ends the test on a short log, where begin() + 6 would run past the end and the unsigned
        // subtraction below would wrap.
        ASSERT_GE(shape.size(), pulse.size());
        EXPECT_EQ(std::vector<std::string>(shape.begin(), shape.begin() + 6), pulse);
        // Each attempt reads the status and then the data byte.
        const size_t attempts = (shape.size() - pulse.size()) / 2;
        // A hit ends the polling at once: answerAt 2 leaves 10 entries, and (10 - 6) / 2 is 2
        // attempts. With 101 the polling stops after 100.
        EXPECT_EQ(attempts, size_t(c.result == 0 ? c.answerAt : 100));
        for (size_t i = 0; i < attempts; ++i) {
            EXPECT_EQ(shape[6 + 2 * i], r(0x22E));
            EXPECT_EQ(shape[7 + 2 * i], r(0x22A));
        }
    }
}

TEST_F(CardConfigTest, DetectsTheEmulatedCardOnlyWhereItIs)
{
    struct Case {
        const char* name;
        bool present;
        uint16_t cardPort, blasterPort;
        uint16_t notReadyReads;
        int result;
    };
    // One attempt uses up one not-ready read, so 99 of them still let the hundredth attempt
    // succeed and 100 do not. A card at 0x240 is not found while blasterConfig says 0x220.
    const std::vector<Case> cases = {
        {"at 0x220", true, 0x220, 0x220, 0, 0},
        {"at 0x240", true, 0x240, 0x240, 0, 0},
        {"answer ready at the 100th attempt", true, 0x220, 0x220, 99, 0},
        {"answer ready only after the 100th attempt", true, 0x220, 0x220, 100, 1},
        {"another base port", true, 0x240, 0x220, 0, 1},
        {"no card", false, 0x220, 0x220, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::MachineConfig config;
        config.cardPresent = c.present;
        config.card.basePort = c.cardPort;
        config.card.notReadyReads = c.notReadyReads;
        boot(config);
        blasterConfig.basePort = c.blasterPort;
        EXPECT_EQ(detectDsp(), c.result);
    }
}

} // namespace
