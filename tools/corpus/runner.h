#pragma once
// Runs the real reader on many recordings at once: a small pool of child processes, each
// `morsecard --headless --input FILE ARGS...` with no standard input and no BLASTER variable, its
// standard output taken as the decoded text.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corpus {

// Splits a variant's arguments at white space; single or double quotes keep spaces inside one
// argument ("--keys '1:r,1:r'").
std::vector<std::string> splitArguments(const std::string& arguments);

struct Run {
    std::string file;
    std::vector<std::string> arguments; // after --headless --input FILE
    std::string decoded;                // standard output
    std::string errors;                 // standard error
    int exitCode = -1;                  // -1 when the child did not exit normally
};

// The number of processors, at least 1.
unsigned defaultJobs();

// Calls task(i) for every i below count on at most jobs threads; rethrows the first exception a
// task throws once all threads have stopped.
void parallelFor(size_t count, unsigned jobs, const std::function<void(size_t)>& task);

// Runs every run with the binary, at most jobs at once. Throws std::runtime_error when a child
// cannot be started.
void runAll(const std::string& binary, std::vector<Run>& runs, unsigned jobs);

} // namespace corpus
