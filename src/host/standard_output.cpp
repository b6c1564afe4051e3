/*
 * Writes bytes through stdio and reports a failure as an errno value.
 */
#include "host/standard_output.h"

#include <cerrno>
#include <cstdio>

namespace host {

int writeStandardOutput(const std::string& bytes)
{
    // Cleared so that an older error is not reported as this one.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

} // namespace host
