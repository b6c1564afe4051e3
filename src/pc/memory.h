#pragma once
// 1 MiB of real-mode memory and the far heap that DOS hands out from conventional memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "base/real_mode.h"

namespace pc {

using base::FarPtr;
using base::kNullFar;

constexpr uint32_t kMemoryBytes = 0x100000;
constexpr uint32_t kVideoBase = 0xB8000; // colour text memory, B800:0000
constexpr uint32_t kVideoBytes = 4000;   // 80 x 25 cells of character and attribute
constexpr uint32_t kVideoRowBytes = 160; // one row of 80 cells

// Storage that comes zeroed from calloc (for a block this large, fresh pages from the kernel),
// in a vector that does not write the zeros again: pages the program never touches cost no
// memory.
template <typename T> struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U> ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(size_t count)
    {
        void* p = std::calloc(count, sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    // Value-initialisation leaves calloc's zeros as they are.
    template <typename U> void construct(U*) {}
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const ZeroedAllocator<U>&) const { return true; }
};

struct Memory {
    // Zero at power-on.
    std::vector<uint8_t, ZeroedAllocator<uint8_t>> bytes =
        std::vector<uint8_t, ZeroedAllocator<uint8_t>>(kMemoryBytes);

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
    // Byte stores by the program into this range are reported to the machine.
    base::StoreWatch watch;
};

// The far heap starts at segment 0x1000, and conventional memory ends at 640 KiB; by default the
// heap has all of that.
constexpr uint16_t kHeapFirstParagraph = 0x1000;
constexpr uint32_t kConventionalMemoryEnd = 0xA0000;
constexpr uint32_t kFarHeapBytes = kConventionalMemoryEnd - (uint32_t{kHeapFirstParagraph} << 4);

// DOS-like allocation: each block is preceded by a 16-byte control block and starts on a
// paragraph, so the result has offset 0. Blocks are never freed (the program frees nothing).
class FarHeap {
public:
    // The heap spans [firstParagraph * 16, firstParagraph * 16 + bytes).
    FarHeap(uint16_t firstParagraph, uint32_t bytes);
    FarPtr allocate(uint32_t bytes);

private:
    uint32_t next_; // physical address of the next control block
    uint32_t end_;
};

} // namespace pc
