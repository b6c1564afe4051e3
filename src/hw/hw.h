#pragma once
// The one platform interface of the system: the DOS, BIOS and PC hardware services the program
// uses, as plain free functions. Nothing else of the platform is visible to the program.
//
// The functions act on the machine that the launcher (or a test) has bound; see hw/bind.h.

#include <cstdarg>
#include <cstdint>

#include "base/real_mode.h"

namespace hw {

// A real-mode address: segment * 16 + offset, taken to 20 bits.
using base::FarPtr;
using base::kNullFar;
using base::physicalAddress;

// --- I/O ports -------------------------------------------------------------------------------

uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

// --- The processor's interrupt flag ----------------------------------------------------------

void disableInterrupts(); // CLI
void enableInterrupts();  // STI
// PUSHF / POPF: the flags word; only the interrupt-enable bit (0x0200) carries meaning here.
uint16_t saveFlags();
void restoreFlags(uint16_t flags);
using base::kInterruptFlag;

// --- Interrupt vectors (INT 21h functions 35h and 25h) ---------------------------------------

FarPtr getVector(uint8_t vector);
void setVector(uint8_t vector, FarPtr address);

// The far address at which an interrupt routine of the program is entered. The routine runs with
// interrupts disabled and is left by an interrupt return, which restores the flags it found.
using base::InterruptRoutine;
FarPtr interruptRoutineAddress(InterruptRoutine routine);

// --- Memory ----------------------------------------------------------------------------------

namespace detail {
extern uint8_t* memory;               // 1 MiB of real-mode memory
extern const base::StoreWatch* watch; // the range whose byte stores the machine reports
void reportStore(uint32_t physical, uint8_t value);
} // namespace detail

inline uint8_t peekByte(uint16_t segment, uint16_t offset)
{
    return detail::memory[physicalAddress({segment, offset})];
}

// A byte store. Stores into the watched range are reported to the machine.
inline void pokeByte(uint16_t segment, uint16_t offset, uint8_t value)
{
    const uint32_t at = physicalAddress({segment, offset});
    detail::memory[at] = value;
    if (detail::watch->contains(at))
        detail::reportStore(at, value);
}

// A word store (little-endian, low byte first); never reported, as a text cell written whole.
inline void pokeWord(uint16_t segment, uint16_t offset, uint16_t value)
{
    detail::memory[physicalAddress({segment, offset})] = static_cast<uint8_t>(value);
    detail::memory[physicalAddress({segment, static_cast<uint16_t>(offset + 1)})] =
        static_cast<uint8_t>(value >> 8);
}

inline uint16_t peekWord(uint16_t segment, uint16_t offset)
{
    return static_cast<uint16_t>(peekByte(segment, offset) |
                                 (peekByte(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

// Far heap: a block of the given size from conventional memory, or kNullFar when there is no room.
FarPtr farAlloc(uint32_t bytes);

// --- Console (conio-style text output through the cursor) ------------------------------------
// All output uses the console's text attribute: the attribute under the cursor when the program
// started, with the blink bit cleared. Console positions are 1-based (column x, row y).

void consoleClearScreen();
void consoleGotoXY(int x, int y);
void consolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleClearToEol();

// --- Keyboard --------------------------------------------------------------------------------

bool dosKeyAvailable(); // INT 21h function 0Bh
uint8_t dosReadKey();   // INT 21h function 07h: character without echo; 0 then the scan code
uint16_t biosReadKey(); // INT 16h function 0: scan code high, character low

// --- Cursor shape (INT 10h) ------------------------------------------------------------------

uint16_t biosGetCursorShape();           // function 03h, page 0: CX (start line high, end low)
void biosSetCursorShape(uint16_t shape); // function 01h with CX = shape

// --- Time ------------------------------------------------------------------------------------

// The BIOS tick count at 0040:006Ch: 1193182 / 65536 (about 18.2) ticks per second.
uint32_t biosTicks();
constexpr uint32_t kTicksPerSecondTimes10 = 182;

// --- DOS process services --------------------------------------------------------------------

const char* getEnvironment(const char* name); // nullptr when the variable does not exist
void standardOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void exitProcess(int code);

} // namespace hw
