/*
 * Carries the program's port, interrupt, heap, console, keyboard and clock calls to the one bound
 * pc::Machine. bind must come before the first of these calls, because they use the machine
 * pointer unchecked. Apart from the key-available polls, each call holds a Guard while it forwards
 * to the machine. The inline peeks and pokes of hw.h go straight through detail::memory instead,
 * and only a byte store in the watched range comes back here, through reportStore.
 */
#include "hw/hw.h"

#include <cstdio>
#include <string_view>

#include "hw/bind.h"
#include "pc/machine.h"

namespace hw {

namespace {
pc::Machine* machine = nullptr;
const base::StoreWatch kNoWatch;
} // namespace

namespace detail {
uint8_t* memory = nullptr;
// Points at kNoWatch rather than null while nothing is bound, since pokeByte dereferences it
// without a check.
const base::StoreWatch* watch = &kNoWatch;

void reportStore(uint32_t physical, uint8_t value)
{
    if (machine != nullptr)
        machine->reportStore(physical, value);
}
} // namespace detail

namespace {

pc::Machine& m()
{
    return *machine;
}

// In real time the hardware thread runs the card beside the program: each service holds the
// machine lock while it touches a device. Offline there is one thread and no lock.
class Guard {
public:
    // The mode is read once and kept in locked_, so the destructor unlocks exactly when this
    // constructor locked.
    Guard() : locked_(machine->realTime())
    {
        if (locked_)
            machine->mutex().lock();
    }
    ~Guard()
    {
        if (locked_)
            machine->mutex().unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool locked_;
};

// Formatted output as a C library of the time gives it: at most kFormattedBytes - 1 characters,
// the rest of a longer text cut off.
constexpr size_t kFormattedBytes = 512;
struct Formatted {
    char text[kFormattedBytes];
    std::string_view view;
};

void formatText(Formatted& out, const char* format, va_list args)
{
    const int n = std::vsnprintf(out.text, sizeof out.text, format, args);
    // vsnprintf returns the length of the uncut text, so 600 characters give n = 600 but a view of
    // 511; a negative result (a formatting error) gives an empty view.
    const size_t length = n <= 0 ? 0 : static_cast<size_t>(n);
    out.view = {out.text, length < sizeof out.text ? length : sizeof out.text - 1};
}

// INT 10h function 03h gives the cursor position in DX as well; only CX is used here.
} // namespace

void bind(pc::Machine& target)
{
    machine = &target;
    // Points into the machine's own storage, so the machine must outlive the binding.
    detail::memory = target.memory.bytes.data();
    detail::watch = &target.memory.watch;
}

void unbind()
{
    machine = nullptr;
    detail::memory = nullptr;
    detail::watch = &kNoWatch;
}

int runOn(pc::Machine& target, int (*program)())
{
    // Being a scoped object, the binding is also undone when an exception leaves runProgram.
    const Binding binding(target);
    return target.runProgram(program);
}

uint8_t inPort(uint16_t port)
{
    const Guard guard;
    return m().ports.read(port);
}
void outPort(uint16_t port, uint8_t value)
{
    const Guard guard;
    m().ports.write(port, value);
}

void disableInterrupts()
{
    const Guard guard;
    m().cpu.setInterruptFlag(false);
}
void enableInterrupts()
{
    const Guard guard;
    m().cpu.setInterruptFlag(true);
}
uint16_t saveFlags()
{
    const Guard guard;
    return m().cpu.flags();
}
void restoreFlags(uint16_t flags)
{
    const Guard guard;
    // Only bit 0x0200 is looked at: 0x0246 enables interrupts, 0x0046 disables them, and the other
    // bits are dropped.
    m().cpu.setInterruptFlag((flags & kInterruptFlag) != 0);
}

FarPtr getVector(uint8_t vector)
{
    const Guard guard;
    return m().cpu.vector(vector);
}
void setVector(uint8_t vector, FarPtr address)
{
    const Guard guard;
    m().cpu.setVector(vector, address);
}
FarPtr interruptRoutineAddress(InterruptRoutine routine)
{
    const Guard guard;
    return m().cpu.routineAddress(routine);
}

FarPtr farAlloc(uint32_t bytes)
{
    const Guard guard;
    return m().heap.allocate(bytes);
}

void consoleClearScreen()
{
    const Guard guard;
    m().console.clearScreen();
}
void consoleGotoXY(int x, int y)
{
    const Guard guard;
    m().console.gotoXY(x, y);
}

void consolePrint(const char* format, ...)
{
    const Guard guard;
    Formatted out;
    va_list args;
    va_start(args, format);
    formatText(out, format, args);
    va_end(args);
    if (!out.view.empty())
        m().console.write(out.view);
}

void consoleClearToEol()
{
    const Guard guard;
    m().console.clearToEol();
}

bool dosKeyAvailable()
{
    return m().keyAvailable();
}
uint8_t dosReadKey()
{
    // The wait is outside the Guard: holding the machine lock here would shut out the hardware
    // thread for as long as no key comes. The lock is taken only for the read itself.
    while (!m().keyAvailable()) {
    }
    const Guard guard;
    return m().keyboard.dosRead();
}
uint16_t biosReadKey()
{
    while (!m().keyAvailable()) {
    }
    const Guard guard;
    return m().keyboard.biosRead();
}

uint16_t biosGetCursorShape()
{
    const Guard guard;
    return m().console.cursorShape();
}
void biosSetCursorShape(uint16_t shape)
{
    const Guard guard;
    m().console.setCursorShape(shape);
}

uint32_t biosTicks()
{
    const Guard guard;
    return m().biosTicks();
}

const char* getEnvironment(const char* name)
{
    const Guard guard;
    return m().environment(name);
}

void standardOutput(const char* format, ...)
{
    const Guard guard;
    Formatted out;
    va_list args;
    va_start(args, format);
    formatText(out, format, args);
    va_end(args);
    if (!out.view.empty())
        m().standardOutput(out.view);
}

[[noreturn]] void exitProcess(int code)
{
    // Leaves through the program's whole call stack as an exception carrying the exit code, so the
    // host process itself is not ended here.
    throw pc::ProgramExit{code};
}

} // namespace hw
