#pragma once
// A fresh emulated PC bound to the platform interface for each test, so no test sees another's
// leftovers. Module state of the system is reset by the test itself (each module's reset).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hw/bind.h"
#include "pc/machine.h"

namespace testsupport {

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { boot(pc::MachineConfig{}); }
    void TearDown() override { hw::unbind(); }

    // Replaces the machine with one built from config and binds it.
    void boot(const pc::MachineConfig& config)
    {
        hw::unbind();
        machine = std::make_unique<pc::Machine>(config);
        hw::bind(*machine);
    }

    // The character and attribute bytes of a screen cell.
    uint8_t glyphAt(int row, int column) const
    {
        return machine->memory
            .bytes[pc::kVideoBase + uint32_t(row) * pc::kVideoRowBytes + uint32_t(column) * 2];
    }
    uint8_t attributeAt(int row, int column) const
    {
        return machine->memory
            .bytes[pc::kVideoBase + uint32_t(row) * pc::kVideoRowBytes + uint32_t(column) * 2 + 1];
    }

    std::unique_ptr<pc::Machine> machine;
};

} // namespace testsupport
