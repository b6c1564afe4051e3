#pragma once
// The words that the emulated PC and the platform interface over it share: real-mode addresses,
// the flags word's interrupt bit, routines entered through vectors, and the range of memory
// whose byte stores are reported. Nothing here does anything; both layers include it.

#include <cstdint>

namespace base {

// A real-mode address. The physical address is segment * 16 + offset, taken to 20 bits.
struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
    friend bool operator==(FarPtr, FarPtr) = default;
};

constexpr FarPtr kNullFar{0, 0};

// Physical (linear) address of a real-mode address: (segment * 16 + offset) mod 2^20.
constexpr uint32_t physicalAddress(FarPtr p)
{
    return ((uint32_t{p.segment} << 4) + p.offset) & 0xFFFFFu;
}

// Bit 9 of the flags word (PUSHF / POPF): the interrupt-enable flag.
constexpr uint16_t kInterruptFlag = 0x0200;

// A routine of the program entered through an interrupt vector.
using InterruptRoutine = void (*)();

// Byte stores into physical memory [begin, end) are reported (an empty range reports none).
struct StoreWatch {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool contains(uint32_t physical) const { return physical - begin < end - begin; }
};

} // namespace base
