#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillow::cli::testing {

struct Finished {
    int status = -1; // the exit status; -1 when killed
    std::string out;
    std::string err;
};

struct Launch {
    std::vector<std::string> args; // after the program's name
    std::filesystem::path cwd;
    std::map<std::string, std::string> env; // added to (or replacing in) the test's own
    // Run as the user nobody when the tests run as root, so that folders
    // without permissions are closed to it.
    bool unprivileged = false;
};

// The status of a child that could not be started as asked (no user
// nobody, or the program out of its reach).
inline constexpr int NOT_STARTED = 127;

// Runs quillow-cli to its end, with standard output and error captured.
Finished run_cli(const Launch& launch);

// Runs quillow-cli to its end with standard output a pipe that nobody
// reads, closed before it starts; standard error is captured.
Finished run_cli_output_closed(const Launch& launch);

// Starts quillow-cli with standard output into a pipe nobody reads, so that
// the run stops once the pipe is full; returns its process id.
pid_t start_cli_stalled(const Launch& launch, int* pipe_read_end);

// Starts quillow-cli with its output thrown away; returns its process id.
pid_t start_cli(const Launch& launch);

// The lines of a text, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);

} // namespace quillow::cli::testing
