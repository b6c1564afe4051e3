#pragma once
// The two Intel 8259 interrupt controllers of an AT: the first at ports 0x20/0x21 (IRQs 0-7,
// vectors 0x08-0x0F), the second at 0xA0/0xA1 (IRQs 8-15, vectors 0x70-0x77), cascaded on
// line 2 of the first. Edge-triggered; fixed priority, IRQ 0 highest, the second controller
// taking the priority of line 2.
//
// Ports:           read              write
//   0x20 / 0xA0    IRR (default)     command: 0x20 = non-specific end of interrupt
//   0x21 / 0xA1    mask register     mask register (bit n set masks line n)

#include <cstdint>

#include "pc/port_bus.h"

namespace pc {

struct PicState {
    uint8_t request = 0; // IRR: lines raised and not yet taken
    uint8_t inService = 0;
    uint8_t mask = 0xFF;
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
    static int deliverable(const PicState& pic);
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
