#pragma once
// The two Intel 8259 interrupt controllers of an AT: the first at ports 0x20/0x21 (IRQs 0-7,
// vectors 0x08-0x0F), the second at 0xA0/0xA1 (IRQs 8-15, vectors 0x70-0x77), cascaded on
// line 2 of the first. Edge-triggered; fixed priority, IRQ 0 highest, the second controller
// taking the priority of line 2. A request reaches the processor only when its line is unmasked
// and no level of equal or higher priority is in service; for IRQs 8-15 line 2 of the first
// controller must be unmasked too. A request held back waits in the request register.
//
// Ports:           read                          write
//   0x20 / 0xA0    IRR, or ISR after OCW3 0x0B   0x20 non-specific EOI, 0x60+n specific EOI,
//                                                0x08-0x0B OCW3 (register select),
//                                                bit 4 set: ICW1, starting initialisation
//   0x21 / 0xA1    mask register                 mask register (bit n set masks line n),
//                                                or ICW2-ICW4 during initialisation
//
// IRQ 2 itself (a device on line 2 of the first controller) is delivered through vector 0x0A
// when the second controller has nothing for that line.

#include <cstdint>

#include "pc/port_bus.h"

namespace pc {

struct PicState {
    uint8_t request = 0; // IRR: lines raised and not yet taken
    uint8_t inService = 0;
    uint8_t mask = 0xFF;
    uint8_t vectorBase = 0;
    bool readInService = false; // OCW3 chose the ISR for reads of the command port
    uint8_t initStep = 0;       // ICW2.. still expected: 0 none, 2, 3, 4
    bool expectIcw4 = false;
};

class Pic8259Pair final : public PortDevice {
public:
    static constexpr uint8_t kEndOfInterrupt = 0x20;

    Pic8259Pair();
    void attach(PortBus& bus);

    // A device asserts its line (an edge): the request waits until it is unmasked and taken.
    void raise(uint8_t irq);
    // The device drops its line before the request was taken: the request is withdrawn.
    void lower(uint8_t irq);

    // The vector of the highest-priority request that may interrupt now, marking it in service;
    // -1 when there is none.
    int acknowledge();
    // Whether a request is waiting that the masks or an in-service level keep back.
    bool requestHeldBack() const;
    // What the BIOS's handler does for a hardware interrupt that nobody hooked: the end of
    // interrupt for the controllers that delivered the vector.
    void unhandledVector(uint8_t vector);

    const PicState& master() const { return master_; }
    const PicState& slave() const { return slave_; }
    void setMasks(uint8_t masterMask, uint8_t slaveMask);

    uint8_t readPort(uint16_t port) override;
    void writePort(uint16_t port, uint8_t value) override;

    // Called when a request may have become deliverable (the processor then looks).
    void setChangeHook(void (*hook)(void*), void* context)
    {
        hook_ = hook;
        hookContext_ = context;
    }

private:
    void changed()
    {
        if (hook_)
            hook_(hookContext_);
    }

    PicState master_;
    PicState slave_;
    void (*hook_)(void*) = nullptr;
    void* hookContext_ = nullptr;
};

} // namespace pc
