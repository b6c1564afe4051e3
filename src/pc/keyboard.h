#pragma once
// The BIOS keyboard buffer (16-bit codes: scan code high, character low) and the DOS console
// input services that read it.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace pc {

class Keyboard {
public:
    // A real BIOS buffer holds 15 keys; a key typed into a full buffer is lost (the BIOS beeps).
    static constexpr size_t kCapacity = 15;

    // Types a key; false when the buffer was full and the key was dropped.
    bool type(uint16_t code);
    // Puts a key into the buffer whatever its fill (scripted keys are never lost).
    void insert(uint16_t code) { buffer_.push_back(code); }

    bool empty() const { return buffer_.empty() && !pendingScan_; }
    size_t size() const { return buffer_.size(); }

    // INT 16h function 0 (the caller has made sure a key is there).
    uint16_t biosRead();
    // INT 21h function 07h: the character; for a key whose character is 0 (or 0xE0), 0 and then
    // the scan code on the next call.
    uint8_t dosRead();

private:
    std::deque<uint16_t> buffer_;
    bool pendingScan_ = false;
    uint8_t scan_ = 0;
};

} // namespace pc
