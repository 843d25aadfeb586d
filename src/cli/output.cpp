#include "cli/output.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli/os.h"
#include "sorting/native_text.h"

namespace quillow::cli {

namespace {

#ifdef _WIN32
// The console behind a standard handle, or null: a file, a pipe or NUL
// (for which _isatty says yes) is none.
HANDLE console_of(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle
                                                                                                : nullptr;
}

// Whether the console interprets escape codes: some take the mode and print
// them all the same. Erasing to the end of the line leaves the cursor where
// it is where it works; where it is printed, the print is blanked again.
bool takes_escape_codes(HANDLE console)
{
    CONSOLE_SCREEN_BUFFER_INFO before{};
    CONSOLE_SCREEN_BUFFER_INFO after{};
    DWORD count = 0;
    if (!GetConsoleScreenBufferInfo(console, &before) ||
        !WriteConsoleW(console, L"\x1b[K", 3, &count, nullptr) ||
        !GetConsoleScreenBufferInfo(console, &after)) {
        return false;
    }
    if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
        after.dwCursorPosition.Y == before.dwCursorPosition.Y) {
        return true;
    }
    FillConsoleOutputCharacterW(console, L' ', 3, before.dwCursorPosition, &count);
    SetConsoleCursorPosition(console, before.dwCursorPosition);
    return false;
}
#endif

bool stdout_is_terminal()
{
#ifdef _WIN32
    return console_of(STD_OUTPUT_HANDLE) != nullptr;
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

// The last columns of a UTF-8 text, at most width code points.
std::string tail_columns(std::string_view text, std::size_t width)
{
    std::size_t points = 0;
    std::size_t i = text.size();
    while (i > 0 && points < width) {
        --i;
        // Bytes of the form 10xxxxxx continue a character, so only lead bytes count and the cut
        // never splits one: "naïve" with width 3 gives "ïve", which is four bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
            ++points;
        }
    }
    return std::string(text.substr(i));
}

} // namespace

Output::Output(bool json, bool quiet) : json_(json), quiet_(quiet)
{
#ifndef _WIN32
    // A write to a closed pipe then fails with EPIPE rather than killing
    // the run between two files.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    stdout_terminal_ = stdout_is_terminal();
    progress_ = !quiet && stderr_is_terminal();
#ifdef _WIN32
    stdout_console_ = console_of(STD_OUTPUT_HANDLE);
    stderr_console_ = console_of(STD_ERROR_HANDLE);
    if (progress_ && stderr_console_ != nullptr && GetConsoleMode(stderr_console_, &stderr_mode_)) {
        escape_codes_ =
            ((stderr_mode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
             SetConsoleMode(stderr_console_, stderr_mode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) &&
            takes_escape_codes(stderr_console_);
    } else {
        stderr_console_mode_kept_ = true;
    }
#endif
    if (!stdout_terminal_) {
        // Lines are many and short; a terminal gets each at once anyway.
        static char buffer[1 << 16];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    }
}

Output::~Output()
{
    progress_end();
    if (!stdout_lost_) {
        std::fflush(stdout);
    }
#ifdef _WIN32
    if (!stderr_console_mode_kept_) {
        SetConsoleMode(stderr_console_, stderr_mode_);
    }
#endif
}

bool Output::finish()
{
    if (!stdout_lost_ && std::fflush(stdout) != 0) {
        stdout_lost_ = true;
    }
    check_stdout();
    return !stdout_lost_;
}

void Output::check_stdout()
{
#ifdef __GLIBC__
    stdout_lost_ = stdout_lost_ || ferror_unlocked(stdout) != 0;
#else
    stdout_lost_ = stdout_lost_ || std::ferror(stdout) != 0;
#endif
}

void Output::write(bool to_stderr, std::string_view text)
{
    FILE* stream = to_stderr ? stderr : stdout;
#ifdef _WIN32
    if (void* console = to_stderr ? stderr_console_ : stdout_console_) {
        std::fflush(stream);
        const sorting::NativeString wide = sorting::to_native(text);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(text.data(), 1, text.size(), stream);
}

void Output::log(const std::string& line)
{
    if (json_ || quiet_ || stdout_lost_) {
        return;
    }
    if (progress_shown_ && stdout_terminal_) {
        clear_progress();
    }
#ifdef __GLIBC__
    // One thread writes the output: no need to lock the stream for each line.
    fwrite_unlocked(line.data(), 1, line.size(), stdout);
    putc_unlocked('\n', stdout);
#else
    write(false, line);
    write(false, "\n");
#endif
    check_stdout();
}

void Output::json_line(const std::string& line)
{
    if (!json_ || stdout_lost_) {
        return;
    }
    if (progress_shown_ && stdout_terminal_) {
        clear_progress();
    }
    write(false, line);
    check_stdout();
}

void Output::error(const std::string& message)
{
    clear_progress();
    if (!stdout_lost_) {
        std::fflush(stdout);
        check_stdout();
    }
    write(true, message + "\n");
    std::fflush(stderr);
}

void Output::progress_total(std::size_t total)
{
    total_ = total;
    started_ = std::chrono::steady_clock::now();
    // The first draw is thus at least 100 ms away, and a very short run shows no progress line.
    drawn_ = started_;
}

void Output::progress_file(std::size_t index, sorting::NativeView name)
{
    if (!progress_) {
        return;
    }
    index_ = index;
    const auto now = std::chrono::steady_clock::now();
    if (now - drawn_ < std::chrono::milliseconds(100)) {
        return;
    }
    drawn_ = now;
    current_ = sorting::to_display(name);
    draw_progress();
}

void Output::progress_end()
{
    clear_progress();
    progress_ = false;
}

void Output::draw_progress()
{
    if (stdout_terminal_ && !stdout_lost_) {
        std::fflush(stdout);
        check_stdout();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = elapsed > 0 ? static_cast<double>(index_) / elapsed : 0.0;
    char head[96];
    std::snprintf(head, sizeof head, "%zu/%zu files, %.0f/s, ", index_, total_, rate);
    const std::size_t columns = static_cast<std::size_t>(terminal_columns());
    const std::string headline(head);
    const std::size_t room = columns > headline.size() + 1 ? columns - headline.size() - 1 : 0;
    const std::string tail = tail_columns(current_, room);
    std::string line = "\r" + headline + tail;
    if (escape_codes_) {
        line += "\x1b[K";
    } else {
        // Blanks over what the last line had beyond this one.
        const auto points = static_cast<std::size_t>(std::count_if(tail.begin(), tail.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
        }));
        const std::size_t width = headline.size() + points;
        line.append(progress_width_ > width ? progress_width_ - width : 0, ' ');
        progress_width_ = width;
    }
    write(true, line);
    std::fflush(stderr);
    progress_shown_ = true;
}

void Output::clear_progress()
{
    if (progress_shown_) {
        write(true,
              escape_codes_ ? std::string("\r\x1b[K") : "\r" + std::string(progress_width_, ' ') + "\r");
        std::fflush(stderr);
        progress_shown_ = false;
        progress_width_ = 0;
    }
}

} // namespace quillow::cli
