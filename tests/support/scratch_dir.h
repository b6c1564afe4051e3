#pragma once
// Scratch folders for tests: a fresh one under $TMPDIR (/tmp when it is not set), removed with
// everything in it when the test is done.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

// A new folder "morsecard-PURPOSE-XXXXXX" under the temporary directory; the caller removes it.
inline std::filesystem::path makeScratchFolder(const std::string& purpose)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("morsecard-" + purpose + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder in " +
                                 std::filesystem::temp_directory_path().string());
    return pattern;
}

class ScratchDir {
public:
    explicit ScratchDir(const std::string& purpose = "test") : path_(makeScratchFolder(purpose)) {}
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
