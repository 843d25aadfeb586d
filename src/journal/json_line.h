#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorting/native_text.h"

// One JSON object per line, written by hand: the journal and the
// machine-readable output write one for every file, and this keeps that
// cheap. Field names are the program's documented interface.
namespace quillow::journal {

class JsonLine {
public:
    JsonLine() { out_.reserve(256); } // a file's line fits
    JsonLine& text(std::string_view key, std::string_view value);
    // A path as text; a path that text cannot carry exactly (bytes that are
    // not UTF-8) is written instead as key_hex, its exact code units.
    JsonLine& path(std::string_view key, sorting::NativeView value);
    JsonLine& number(std::string_view key, long long value);
    JsonLine& unsigned_number(std::string_view key, unsigned long long value);
    JsonLine& boolean(std::string_view key, bool value);
    JsonLine& null(std::string_view key);
    // The object, closed, with a line break.
    std::string finish();
    // The object so far, not closed.
    std::string_view open_text() const { return out_; }

private:
    void key(std::string_view name);
    template <class Number> void append_number(Number value);
    std::string out_ = "{";
};

// A JSON string literal, quotes included; invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Hex of the native string's code units, and back.
std::string to_hex(sorting::NativeView value);
std::optional<sorting::NativeString> from_hex(std::string_view hex);

} // namespace quillow::journal
