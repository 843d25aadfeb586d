#include "settings/settings.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "settings/atomic_file.h"

namespace quillow::settings {

Record get_default_settings()
{
    Record record = Record::object();
    record["theme"] = "System";
    record["color_theme"] = "blue";
    record["default_operation"] = "Move";
    record["default_subfolders"] = true;
    return record;
}

std::string read_theme(const Record& record)
{
    auto it = record.find("theme");
    return it != record.end() && it->is_string() ? it->get<std::string>() : "System";
}

std::string read_color_theme(const Record& record)
{
    auto it = record.find("color_theme");
    if (it != record.end() && it->is_string()) {
        auto value = it->get<std::string>();
        if (value == "blue" || value == "green" || value == "dark-blue")
            return value;
    }
    return "blue";
}

std::string read_default_operation(const Record& record)
{
    auto it = record.find("default_operation");
    return it != record.end() && it->is_string() ? it->get<std::string>() : "Move";
}

bool read_default_subfolders(const Record& record)
{
    auto it = record.find("default_subfolders");
    if (it == record.end())
        return true;
    const auto& v = *it;
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    return !v.empty(); // array or object
}

Record load_settings(const std::filesystem::path& path)
{
    try {
        // Only a regular file is read: a named pipe would block the start
        // until somebody writes to it, and a device may never end.
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (error || !std::filesystem::is_regular_file(status))
            return get_default_settings();
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return get_default_settings();
        std::string bytes;
        char buffer[16384];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
            if (!in)
                break;
        }
        // A read error (a folder by that name, a failing disk) must not pass
        // off a truncated text as the file.
        if (in.bad())
            return get_default_settings();
        // The parser skips a byte order mark; the file format has none.
        if (bytes.starts_with("\xEF\xBB\xBF"))
            return get_default_settings();
        auto parsed = Record::parse(bytes, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
        if (parsed.is_discarded() || !parsed.is_object())
            return get_default_settings();
        return parsed;
    } catch (const std::exception&) {
        return get_default_settings();
    }
}

namespace {

void append_escape(std::string& out, std::uint32_t unit)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += HEX[(unit >> shift) & 0xFu];
}

// Decodes the UTF-8 sequence starting at `text[i]`, advancing `i`.
std::uint32_t decode_utf8(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        minimum = 0x10000;
    } else {
        throw std::invalid_argument("settings text is not valid UTF-8");
    }
    if (text.size() - i < static_cast<std::size_t>(length))
        throw std::invalid_argument("settings text is not valid UTF-8");
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((next & 0xC0u) != 0x80u)
            throw std::invalid_argument("settings text is not valid UTF-8");
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        throw std::invalid_argument("settings text is not valid UTF-8");
    i += static_cast<std::size_t>(length);
    return code;
}

void write_string(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const auto code = decode_utf8(text, i);
            if (code > 0xFFFF) {
                append_escape(out, 0xD800 + ((code - 0x10000) >> 10));
                append_escape(out, 0xDC00 + ((code - 0x10000) & 0x3FFu));
            } else {
                append_escape(out, code);
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                append_escape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

void write_value(std::string& out, const Record& value, std::string_view eol, std::size_t depth)
{
    const std::string inner((depth + 1) * 4, ' ');
    switch (value.type()) {
    case Record::value_t::object:
    case Record::value_t::array: {
        const bool is_object = value.is_object();
        if (value.empty()) {
            out += is_object ? "{}" : "[]";
            return;
        }
        out += is_object ? '{' : '[';
        bool first = true;
        for (const auto& item : value.items()) {
            out += first ? "" : ",";
            out += eol;
            out += inner;
            if (is_object) {
                write_string(out, item.key());
                out += ": ";
            }
            write_value(out, item.value(), eol, depth + 1);
            first = false;
        }
        out += eol;
        out += std::string(depth * 4, ' ');
        out += is_object ? '}' : ']';
        return;
    }
    case Record::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Record::value_t::boolean:
    case Record::value_t::null:
    case Record::value_t::number_integer:
    case Record::value_t::number_unsigned:
    case Record::value_t::number_float: out += value.dump(); return;
    case Record::value_t::binary:
    case Record::value_t::discarded: break;
    }
    throw std::invalid_argument("settings record holds a value JSON cannot carry");
}

} // namespace

std::string format_settings(const Record& record, std::string_view eol)
{
    std::string out;
    write_value(out, record, eol, 0);
    return out;
}

void save_settings(const std::filesystem::path& path, const Record& record)
{
    write_file_atomically(path, format_settings(record));
}

} // namespace quillow::settings
