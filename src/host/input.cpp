#include "host/input.h"

#include <stdexcept>

namespace host {

Input openInput(const Options& options)
{
    (void)options;
    throw std::runtime_error("no audio source is available in this build");
}

} // namespace host
