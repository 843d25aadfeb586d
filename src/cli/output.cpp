#include "cli/output.h"

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/os.h"

namespace quillow::cli {

namespace {

bool stdout_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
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
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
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
    std::fwrite(line.data(), 1, line.size(), stdout);
    check_stdout();
}

void Output::error(const std::string& message)
{
    clear_progress();
    if (!stdout_lost_) {
        std::fflush(stdout);
        check_stdout();
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

void Output::progress_total(std::size_t total)
{
    total_ = total;
    started_ = std::chrono::steady_clock::now();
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
    const std::string line = "\r" + headline + tail_columns(current_, room) + "\x1b[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    progress_shown_ = true;
}

void Output::clear_progress()
{
    if (progress_shown_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        progress_shown_ = false;
    }
}

} // namespace quillow::cli
