#pragma once
// The error every audio input reports: a one-line message that says what went wrong and what to
// do about it. The launcher prints it and exits with code 2.

#include <stdexcept>
#include <string>

namespace host {

class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace host
