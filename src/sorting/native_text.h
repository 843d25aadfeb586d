#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// Paths travel through the engine in the platform's own form (bytes on
// POSIX, UTF-16 on Windows); texts that cross to the window are UTF-8.
namespace quillow::sorting {

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::basic_string<NativeChar>;
using NativeView = std::basic_string_view<NativeChar>;

// The hash of a native text, for containers of NativeString keys that are
// looked up by a NativeView.
struct NativeHash {
    using is_transparent = void;
    std::size_t operator()(NativeView text) const { return std::hash<NativeView>{}(text); }
};

// A failure of the run, with a description meant for the user.
class SortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file the run cannot take for a reason of its own, such as its name: it
// stays where it is, a warning says why, and the run goes on.
class PassedOver : public SortError {
public:
    using SortError::SortError;
};

NativeString to_native(std::string_view utf8);

// The path's own bytes on POSIX (possibly not valid UTF-8), UTF-8 on Windows.
std::string to_utf8(NativeView native);

// Text for the log. On POSIX a name is any sequence of bytes; bytes that do
// not form valid UTF-8 are shown as \xNN so that the name stays legible and
// distinguishable.
std::string to_display(NativeView native);

// Valid UTF-8 unchanged, each byte of an invalid sequence as \xNN.
std::string escape_invalid_utf8(std::string_view bytes);

// The system's description of an error code (errno, or GetLastError() on
// Windows), in UTF-8.
std::string describe_error(int code);

// "{what} '{path}': {description}" as a SortError.
[[noreturn]] void fail(std::string_view what, NativeView path, int code);

} // namespace quillow::sorting
