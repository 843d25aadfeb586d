#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "sorting/native_text.h"

// Where the program's lines go: the log (or the JSON lines) on standard
// output, errors on standard error, and a progress line on standard error
// only when it is a terminal.
namespace quillow::cli {

// The exit status of a run that ended but could not write all its lines:
// standard output was closed (the reader of a pipe ended early).
inline constexpr int OUTPUT_LOST = 3;

// A closed standard output never ends the process: the lines that cannot
// be written are dropped and the run goes on, so that its journal is whole.
class Output {
public:
    Output(bool json, bool quiet);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool json() const { return json_; }
    // A log line (not in JSON mode, not when quiet).
    void log(const std::string& line);
    // A finished JSON line (only in JSON mode).
    void json_line(const std::string& line);
    // A message on standard error, whatever the mode.
    void error(const std::string& message);

    // Writes what is buffered; false when some output could not be written.
    bool finish();

    // Progress: the count of files to come, then each file as it starts.
    void progress_total(std::size_t total);
    void progress_file(std::size_t index, sorting::NativeView name);
    void progress_end();

private:
    void clear_progress();
    void draw_progress();
    // Notes a failed write to standard output; once one has failed, no
    // more is written there.
    void check_stdout();

    bool json_;
    bool quiet_;
    bool progress_ = false; // standard error is a terminal
    bool stdout_terminal_ = false;
    bool stdout_lost_ = false;
    bool progress_shown_ = false;
    std::size_t total_ = 0;
    std::size_t index_ = 0;
    std::string current_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
};

} // namespace quillow::cli
