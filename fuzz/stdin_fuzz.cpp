// Standard input (--input -): the input is the bytes on a pipe, raw samples or an audio file
// the program recognises by its head, read as the launcher reads them.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "audio_input_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStandardStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int ends[2];
    if (::pipe(ends) != 0)
        std::abort();
    // Room for the whole input, so that it is written before it is read.
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    size_t written = 1;
    while (written < size) {
        const ssize_t n = ::write(ends[1], data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(ends[1]);
    const int saved = ::dup(0);
    ::dup2(ends[0], 0);
    ::close(ends[0]);
    fuzz::decodeInput("-", data[0]);
    ::dup2(saved, 0);
    ::close(saved);
    return 0;
}
