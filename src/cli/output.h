#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "sorting/native_text.h"

// Where the program's lines go: the log (or the JSON lines) on standard
// output, errors on standard error, and a progress line on standard error
// only when it is a terminal (on Windows a console, which gets its text as
// UTF-16; the line is redrawn with escape codes where the console takes
// them, else with a carriage return and blanks).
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
    void write(bool to_stderr, std::string_view text);

    bool json_;
    bool quiet_;
    bool progress_ = false; // standard error is a terminal
    bool stdout_terminal_ = false;
    bool stdout_lost_ = false;
    bool progress_shown_ = false;
    bool escape_codes_ = true;       // the terminal takes "\x1b[K"
    std::size_t progress_width_ = 0; // columns of the line drawn, to blank it without escape codes
#ifdef _WIN32
    void* stdout_console_ = nullptr; // console handles, null for a file or pipe
    void* stderr_console_ = nullptr;
    unsigned long stderr_mode_ = 0; // the console's mode before the run
    bool stderr_console_mode_kept_ = false;
#endif
    std::size_t total_ = 0;
    std::size_t index_ = 0;
    std::string current_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
};

} // namespace quillow::cli
