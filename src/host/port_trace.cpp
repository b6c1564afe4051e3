/*
 * Opens the trace file and, on closing, turns a stream or close failure into one reason text.
 */
#include "host/port_trace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace host {

PortTrace::PortTrace(const std::string& path) : file_(std::fopen(path.c_str(), "w"))
{
    if (file_ == nullptr)
        throw std::runtime_error("cannot write the port trace '" + path +
                                 "': " + std::strerror(errno));
}

std::string PortTrace::close()
{
    std::string failure;
    if (file_ != nullptr) {
        errno = 0;
        const bool failed = std::ferror(file_) != 0;
        const int error = errno;
        // A write that failed earlier may leave only the stream's error flag; with both numbers 0,
        // EIO is the reason given.
        if (std::fclose(file_) != 0 || failed)
            failure = std::strerror(error != 0 ? error : errno != 0 ? errno : EIO);
        file_ = nullptr;
    }
    return failure;
}

} // namespace host
