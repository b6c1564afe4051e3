// Audio files through the file source: the input is the file's bytes, read by libsndfile in
// whatever format its header says. Every input decodes or fails with a one-line InputError.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
    static const std::string path = "/tmp/morsecard-fuzz-" + std::to_string(::getpid()) + ".bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    fuzz::decodeInput(path, data[0]);
    std::remove(path.c_str());
    return 0;
}
