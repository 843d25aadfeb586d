/*
 * Builds one JSON object as a single line, field by field, in a string that starts as an open
 * brace and is closed by the finishing call. String values are escaped, with valid UTF-8 kept and
 * stray bytes replaced. A path that would not come through this unchanged is written as hex of its
 * code units under a changed field name, and the hex reader turns such text back into a native
 * string.
 */
#include "journal/json_line.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace quillow::journal {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    // C0 and C1 could only begin overlong forms of ASCII, and 80 to BF are continuation bytes, so
    // none of them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
        // The smallest code this length may carry; anything below it is an overlong form. E0 80 80
        // decodes to 0, under 0x800, and is turned down.
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
        min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop, which reads length - 1 bytes past the lead.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0U) != 0x80U) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
        code = (code << 6U) | (byte(i + k) & 0x3FU);
    }
    // Lead F4 can still reach past the last code point, as F4 90 80 80 gives 0x110000, and ED can
    // lead into the surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Called only where paths are not Windows ones, hence the attribute.
[[maybe_unused]] bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Whether the character stands in a JSON string as it is: printable ASCII
// other than the quote and the backslash.
bool plain(unsigned char c)
{
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Most text is plain: copy it a run at a time.
        std::size_t end = i;
        while (end < text.size() && plain(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        if (end > i) {
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text, i);
            if (length == 0) {
                // One byte is replaced at a time, because the next may begin a valid sequence;
                // three stray bytes give three replacement characters.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // DEL is not plain either, so it arrives here with the control characters: 0x7F ends
            // in 7f, 0x1B in 1b.
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += HEX[c >> 4U];
                out += HEX[c & 0xFU];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

std::string to_hex(sorting::NativeView value)
{
    std::string out;
    for (const sorting::NativeChar unit : value) {
        // Where char is signed, a byte such as 0xC3 widens with its high bits set; the loop takes
        // only the unit's own digits, so it still gives c3.
        const auto code = static_cast<unsigned long>(unit);
        // Highest digit first and zeros kept, so each unit has a fixed width, which from_hex()
        // relies on.
        for (int shift = static_cast<int>(sizeof(sorting::NativeChar)) * 8 - 4; shift >= 0; shift -= 4) {
            out += HEX[(code >> static_cast<unsigned>(shift)) & 0xFU];
        }
    }
    return out;
}

std::optional<sorting::NativeString> from_hex(std::string_view hex)
{
    constexpr std::size_t DIGITS = sizeof(sorting::NativeChar) * 2;
    // Part of a unit makes the whole text unreadable; empty text passes and gives an empty string,
    // not nullopt.
    if (hex.size() % DIGITS != 0) {
        return std::nullopt;
    }
    sorting::NativeString out;
    for (std::size_t i = 0; i < hex.size(); i += DIGITS) {
        unsigned long code = 0;
        for (std::size_t k = 0; k < DIGITS; ++k) {
            const char c = hex[i + k];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                // Lower case only, as to_hex() writes it.
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else {
                return std::nullopt;
            }
            code = (code << 4U) | digit;
        }
        out += static_cast<sorting::NativeChar>(code);
    }
    return out;
}

void JsonLine::key(std::string_view name)
{
    // The text starts as a lone brace, so a size of 1 means that no field came before and no comma
    // is due.
    if (out_.size() > 1) {
        out_ += ',';
    }
    // The program's own field names are plain.
    out_ += '"';
    out_ += name;
    out_ += "\":";
}

JsonLine& JsonLine::text(std::string_view name, std::string_view value)
{
    key(name);
    append_json_string(out_, value);
    return *this;
}

JsonLine& JsonLine::path(std::string_view name, sorting::NativeView value)
{
#ifndef _WIN32
    // A path of plain characters only, as most are, is its own text.
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return plain(static_cast<unsigned char>(c)); })) {
        key(name);
        out_ += '"';
        out_ += value;
        out_ += '"';
        return *this;
    }
#endif
    const std::string utf8 = sorting::to_utf8(value);
#ifdef _WIN32
    // The round trip is the test: the text is exact only if it converts back to the same code
    // units.
    const bool exact = sorting::to_native(utf8) == value;
#else
    const bool exact = is_valid_utf8(utf8);
#endif
    // A path that text cannot carry exactly is written only as its code
    // units: no second field can tell another path than the one undo uses.
    if (exact) {
        key(name);
        append_json_string(out_, utf8);
    } else {
        // A field called source becomes source_hex, so a reader can tell the two forms apart by
        // name.
        key(std::string(name) + "_hex");
        out_ += '"';
        out_ += to_hex(value);
        out_ += '"';
    }
    return *this;
}

JsonLine& JsonLine::number(std::string_view name, long long value)
{
    key(name);
    append_number(value);
    return *this;
}

JsonLine& JsonLine::unsigned_number(std::string_view name, unsigned long long value)
{
    key(name);
    append_number(value);
    return *this;
}

template <class Number> void JsonLine::append_number(Number value)
{
    // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
    // room and its error code is not looked at.
    char digits[24];
    const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), value);
    out_.append(digits, end.ptr);
}

JsonLine& JsonLine::boolean(std::string_view name, bool value)
{
    key(name);
    out_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::null(std::string_view name)
{
    key(name);
    out_ += "null";
    return *this;
}

// Moves the text out, so the object is spent: a caller that needs the line again must copy it
// first, as Undoer::write() does.
std::string JsonLine::finish()
{
    out_ += "}\n";
    return std::move(out_);
}

} // namespace quillow::journal
