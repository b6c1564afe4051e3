#include "web/page_audio.h"

#include <emscripten.h>

#include <algorithm>

// Copies up to count samples that the page holds into to, returns how many.
// clang-format off
EM_JS(int, pullSamples, (float* to, int count), {
    return Module.pullSamples ? Module.pullSamples(to, count) : 0;
});
// clang-format on

namespace web {

size_t PageAudio::read(float* samples, size_t count)
{
    size_t got = 0;
    while (got < count) {
        // The end is read before the samples: what the page held when it said so is all taken
        // by the pull that follows.
        const bool ended = ended_;
        const int room = static_cast<int>(std::min<size_t>(count - got, 1 << 20));
        got += static_cast<size_t>(pullSamples(samples + got, room));
        // A file's samples are all there: fewer than asked is its end.
        if (got == count || ended || !live_)
            break;
        emscripten_sleep(kPollMs);
    }
    samplesRead_ += got;
    return got;
}

} // namespace web
