#pragma once
// 1 MiB of real-mode memory and the far heap that DOS hands out from conventional memory.

#include <cstdint>
#include <vector>

#include "hw/hw.h"

namespace pc {

constexpr uint32_t kMemoryBytes = 0x100000;
constexpr uint32_t kVideoBase = 0xB8000; // colour text memory, B800:0000
constexpr uint32_t kVideoBytes = 4000;   // 80 x 25 cells of character and attribute

struct Memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemoryBytes, 0);

    uint8_t* at(uint32_t physical) { return bytes.data() + (physical & 0xFFFFFu); }
    uint16_t word(uint32_t physical) const
    {
        return static_cast<uint16_t>(bytes[physical & 0xFFFFFu] |
                                     (bytes[(physical + 1) & 0xFFFFFu] << 8));
    }
    void setWord(uint32_t physical, uint16_t value)
    {
        bytes[physical & 0xFFFFFu] = static_cast<uint8_t>(value);
        bytes[(physical + 1) & 0xFFFFFu] = static_cast<uint8_t>(value >> 8);
    }
};

// DOS-like allocation: each block is preceded by a 16-byte control block and starts on a
// paragraph, so the result has offset 0. Blocks are never freed (the program frees nothing).
class FarHeap {
public:
    // The heap spans [firstParagraph * 16, firstParagraph * 16 + bytes).
    FarHeap(uint16_t firstParagraph, uint32_t bytes);
    hw::FarPtr allocate(uint32_t bytes);
    uint32_t bytesLeft() const { return end_ - next_; }

private:
    uint32_t next_; // physical address of the next control block
    uint32_t end_;
};

} // namespace pc
