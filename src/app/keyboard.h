#pragma once
// The operator's keys: one waiting key read and acted on.

#include <cstdint>

void handleKey(uint8_t& quitFlag);
