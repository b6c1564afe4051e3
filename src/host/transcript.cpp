#include "host/transcript.h"

#include <cerrno>
#include <cstdio>

#include "host/cp437.h"

namespace host {

namespace {
constexpr uint32_t kTextRow = 10;
constexpr uint32_t kFirstColumn = 1;
constexpr uint32_t kLastColumn = 34;
constexpr uint32_t kRowStart = pc::kVideoBase + kTextRow * 160;
constexpr uint32_t kWatchBegin = kRowStart + kFirstColumn * 2;
constexpr uint32_t kWatchEnd = kRowStart + (kLastColumn + 1) * 2;
} // namespace

Transcript::Transcript(pc::Machine& machine, bool echo) : echo_(echo)
{
    machine.watchStores(kWatchBegin, kWatchEnd,
                        [this](uint32_t physical, uint8_t value) { stored(physical, value); });
}

void Transcript::stored(uint32_t physical, uint8_t glyph)
{
    if ((physical - kRowStart) % 2 != 0)
        return; // an attribute byte
    const size_t before = text_.size();
    appendUtf8(text_, glyph);
    if (echo_ && outputError_ == 0) {
        errno = 0;
        const size_t length = text_.size() - before;
        if (std::fwrite(text_.data() + before, 1, length, stdout) != length ||
            std::fflush(stdout) != 0)
            outputError_ = errno != 0 ? errno : EIO;
    }
}

} // namespace host
