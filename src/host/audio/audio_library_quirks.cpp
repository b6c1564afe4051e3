// Where the libraries that read audio files need a word from us, process-wide: a quiet MP3
// decoder, and LeakSanitizer told of a leak of libvorbis's own. Both are definitions the
// libraries or the sanitizer runtime look up by name, which nothing of ours calls: the reader
// (audio_file.cpp) calls keepAudioLibraryQuirks() so that this file is linked wherever the
// reader is, as it would not be from a static library otherwise.

#include <dlfcn.h>
#include <mpg123.h>

#include "host/audio/audio_file.h"

namespace host {

void keepAudioLibraryQuirks() {}

} // namespace host

// libmpg123, which libsndfile decodes MP3 with, prints notes of its own on standard error while
// it decodes a damaged file ("Note: Illegal Audio-MPEG-Header ...", "error: dequantization
// failed!"), unless its handle is told to be quiet, and libsndfile does not tell it. Every
// handle is made here instead: this definition stands in front of the library's (the program's
// own symbols come first where libsndfile's reference is bound), makes the handle with the
// library's own function, and sets its quiet flag. The reader reports a damaged file in one
// line of its own. This holds for every thread and leaves the process's standard error alone,
// which redirecting the descriptor around each library call would not.
extern "C" mpg123_handle* mpg123_new(const char* decoder, int* error)
{
    using New = mpg123_handle* (*)(const char*, int*);
    using Param = int (*)(mpg123_handle*, enum mpg123_parms, long, double);
    static const auto libraryNew = reinterpret_cast<New>(::dlsym(RTLD_NEXT, "mpg123_new"));
    static const auto libraryParam = reinterpret_cast<Param>(::dlsym(RTLD_NEXT, "mpg123_param2"));
    if (libraryNew == nullptr || libraryParam == nullptr) {
        if (error != nullptr)
            *error = MPG123_ERR;
        return nullptr;
    }
    mpg123_handle* handle = libraryNew(decoder, error);
    if (handle != nullptr)
        libraryParam(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    return handle;
}

// Under LeakSanitizer (the sanitizer builds and the fuzzers): libvorbis keeps what
// vorbis_info_init allocated when libsndfile gives up on a malformed Ogg file and does not call
// vorbis_info_clear. The leak is the library's, once per failed open, and would make every run
// on a damaged Ogg file fail; it is not counted, nor named on standard error after the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbis.so\n";
}
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
