/*
 * Converts names between the platform's path text and UTF-8, and turns system error codes into
 * exceptions whose text can be shown to the user. Each conversion has a Windows and a POSIX body,
 * chosen at compile time: UTF-16 is transcoded, while POSIX bytes are copied as they stand and
 * escaped just for display. The failure path joins these pieces, formatting the path and the error
 * code before it throws. The functions share no mutable state, so they need no set call order.
 */
#include "sorting/native_text.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillow::sorting {

namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t valid_sequence_length(std::string_view s)
{
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Needs a non-empty s, since the first byte is read before any size check.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // These bounds apply to the second byte alone; later bytes take the full 0x80 to 0xBF range.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs 0x90 or more to rule out overlong forms, and F4 stops at 0x8F because U+10FFFF
        // is the last code point.
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (s.size() < length) {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string escape_invalid_utf8(std::string_view bytes)
{
    // Most names are plain ASCII: hand them back without building anew.
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
    }
    if (i == bytes.size()) {
        return std::string(bytes);
    }
    std::string out(bytes.substr(0, i));
    out.reserve(bytes.size() + 8);
    while (i < bytes.size()) {
        const std::size_t length = valid_sequence_length(bytes.substr(i));
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Four characters plus the terminator, which the append leaves out. Skipping a single
            // byte lets valid text right after a bad one survive: in bytes 63 E9 2E, E9 expects a
            // continuation, finds 2E, and the result is "c\xE9.".
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[i]));
            out.append(escaped, 4);
            ++i;
        }
    }
    return out;
}

#ifdef _WIN32

NativeString to_native(std::string_view utf8)
{
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // The first call just measures. With an explicit length, no terminator is counted in the
    // result.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    NativeString out(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), wide);
    return out;
}

std::string to_utf8(NativeView native)
{
    if (native.empty()) {
        return {};
    }
    // Unpaired surrogates come out as U+FFFD.
    const int size = static_cast<int>(native.size());
    const int narrow = WideCharToMultiByte(CP_UTF8, 0, native.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_UTF8, 0, native.data(), size, out.data(), narrow, nullptr, nullptr);
    return out;
}

std::string to_display(NativeView native)
{
    // A \\?\ path is shown as it would be typed.
    if (native.starts_with(L"\\\\?\\UNC\\")) {
        return "\\\\" + to_utf8(native.substr(8));
    }
    if (native.starts_with(L"\\\\?\\")) {
        native.remove_prefix(4);
    }
    return to_utf8(native);
}

std::string describe_error(int code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    // The system allocated this buffer, so it is released here, after the copy into text.
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "Error " + std::to_string(code);
    }
    return to_utf8(text);
}

#else

NativeString to_native(std::string_view utf8)
{
    return NativeString(utf8);
}

std::string to_utf8(NativeView native)
{
    return std::string(native);
}

std::string to_display(NativeView native)
{
    return escape_invalid_utf8(native);
}

std::string describe_error(int code)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

#endif

void fail(std::string_view what, NativeView path, int code)
{
    std::string message(what);
    message += " '";
    message += to_display(path);
    message += "': ";
    message += describe_error(code);
    // On POSIX, what "Cannot open", path /a and ENOENT give "Cannot open '/a': No such file or
    // directory".
    throw SortError(message);
}

} // namespace quillow::sorting
