// The C library's formatted output without its floating-point conversions. Nothing the module
// formats is a floating-point number (the receiver's line is written with host::wholeNumber),
// and those conversions are 2.3 KB of the module gzipped. The link sends every call of
// vsnprintf, snprintf's and the platform interface's (hw.cpp) among them, here (--wrap); a
// "%f" would trap.

#include <cstdarg>
#include <cstddef>

// The integer-only vsnprintf of emscripten's C library, which its stdio.h does not declare.
extern "C" int vsniprintf(char* out, size_t size, const char* format, va_list args);

extern "C" int __wrap_vsnprintf(char* out, size_t size, const char* format, va_list args)
{
    return vsniprintf(out, size, format, args);
}
