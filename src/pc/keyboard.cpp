/*
 * Queues key codes and hands them out whole or, through dosRead, as single bytes, with a pending
 * scan code returned before the next key is taken.
 */
#include "pc/keyboard.h"

namespace pc {

bool Keyboard::type(uint16_t code)
{
    if (buffer_.size() >= kCapacity)
        return false;
    buffer_.push_back(code);
    return true;
}

uint16_t Keyboard::biosRead()
{
    if (buffer_.empty())
        return 0;
    const uint16_t code = buffer_.front();
    buffer_.pop_front();
    return code;
}

uint8_t Keyboard::dosRead()
{
    if (pendingScan_) {
        pendingScan_ = false;
        return scan_;
    }
    const uint16_t code = biosRead();
    const auto character = static_cast<uint8_t>(code);
    // Code 0x3B00 gives 0 now and 0x3B on the next call.
    if (character == 0 || character == 0xE0) {
        pendingScan_ = true;
        scan_ = static_cast<uint8_t>(code >> 8);
        return 0;
    }
    return character;
}

} // namespace pc
