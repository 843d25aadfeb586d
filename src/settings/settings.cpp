/*
 * Turns the settings file into typed preferences and back, with a JSON record as the form in
 * between. Loading reads the bytes, parses them into a record and passes that through one reading
 * function per key, each of which replaces a missing or unusable value by a fallback. Saving
 * builds a new record from the preferences, formats it as ASCII text and gives it to the atomic
 * file writer. Loading answers problems with the file by returning defaults, whereas saving lets
 * its exceptions reach the caller.
 */
#include "settings/settings.h"

#include <fstream>
#include <stdexcept>

#include "settings/atomic_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillow::settings {

namespace {

#ifdef _WIN32

// Decodes each sequence instead of only checking its byte pattern, because overlong forms and
// surrogates show only in the decoded value. The lead bytes C0, C1 and F5 to FF can start no valid
// sequence and are refused at once.
bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // Checked before the loop below, which would otherwise read past the end when the text
        // stops inside a sequence.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3Fu);
        }
        // Indexed by sequence length, the smallest code that needs that many bytes. E0 80 80
        // decodes to 0, below 0x800, and is refused as overlong; ED A0 80 gives 0xD800, a
        // surrogate.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// A file written by hand in the system's ANSI code page (the platform's
// default text encoding), as UTF-8; empty when the code page rejects it.
std::string ansi_to_utf8(const std::string& bytes)
{
    // The conversion calls take the length as an int, and they fail on a length of zero.
    if (bytes.empty() || bytes.size() > 0x7fffffff)
        return {};
    const int size = static_cast<int>(bytes.size());
    // This first call only measures. As the size is passed explicitly, the count includes no
    // terminating null, so the string can be sized to it exactly.
    const int wide_length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide_length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), wide_length);
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, text.data(), length, nullptr, nullptr);
    return text;
}

#endif

// Each key's fallback is the default of its field.
const Preferences DEFAULTS{};

} // namespace

Record get_default_settings()
{
    // Holds just the four keys that are stored unconditionally, since to_record leaves out the
    // other two at their defaults.
    return to_record(Preferences{});
}

std::string read_theme(const Record& record)
{
    // An unknown name is kept as it is; only a missing key or a value that is not text gives the
    // default.
    auto it = record.find("theme");
    return it != record.end() && it->is_string() ? it->get<std::string>() : DEFAULTS.theme;
}

std::string read_color_theme(const Record& record)
{
    auto it = record.find("color_theme");
    if (it != record.end() && it->is_string()) {
        auto value = it->get<std::string>();
        // The match is exact and case-sensitive: "Green" is not "green" and so reads as "blue".
        for (const std::string_view name : COLOR_THEMES) {
            if (value == name)
                return value;
        }
    }
    return DEFAULTS.color_theme;
}

std::string read_default_operation(const Record& record)
{
    auto it = record.find("default_operation");
    return it != record.end() && it->is_string() ? it->get<std::string>() : DEFAULTS.default_operation;
}

// Accepts a value of any JSON type by whether it is empty or zero: null, 0, "" and [] read as
// false, while the text "false" is not empty and reads as true. Only a missing key gives the
// default.
bool read_default_subfolders(const Record& record)
{
    auto it = record.find("default_subfolders");
    if (it == record.end())
        return DEFAULTS.default_subfolders;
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

std::string read_default_date_source(const Record& record)
{
    auto it = record.find("default_date_source");
    if (it != record.end() && it->is_string()) {
        auto value = it->get<std::string>();
        for (const std::string_view name : DATE_SOURCES) {
            if (value == name)
                return value;
        }
    }
    return DEFAULTS.default_date_source;
}

bool read_month_numbers(const Record& record)
{
    auto it = record.find("month_folders");
    // The key holds a text, not a boolean, and every value but "numbers" means month names.
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == "numbers";
}

Preferences read_preferences(const Record& record)
{
    return {
        .theme = read_theme(record),
        .color_theme = read_color_theme(record),
        .default_operation = read_default_operation(record),
        .default_subfolders = read_default_subfolders(record),
        .default_date_source = read_default_date_source(record),
        .month_numbers = read_month_numbers(record),
    };
}

// Starts from an empty record, so saving preferences drops any other keys the file held. The two
// conditional keys are written only when they differ from the default, which their readers return
// for a missing key.
Record to_record(const Preferences& preferences)
{
    Record record = Record::object();
    record["theme"] = preferences.theme;
    record["color_theme"] = preferences.color_theme;
    record["default_operation"] = preferences.default_operation;
    record["default_subfolders"] = preferences.default_subfolders;
    if (preferences.default_date_source != DEFAULTS.default_date_source)
        record["default_date_source"] = preferences.default_date_source;
    if (preferences.month_numbers != DEFAULTS.month_numbers)
        record["month_folders"] = "numbers";
    return record;
}

Record load_settings(const std::filesystem::path& path)
{
    try {
        // Only a regular file is read: a named pipe would block the start
        // until somebody writes to it, and a device may never end.
        std::error_code error;
        // Follows symbolic links, so a link to a regular file is accepted.
        const auto status = std::filesystem::status(path, error);
        if (error || !std::filesystem::is_regular_file(status))
            return get_default_settings();
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return get_default_settings();
        std::string bytes;
        char buffer[16384];
        // The last, shorter block sets the fail state although it delivered bytes, hence the
        // gcount test. A file of 20000 bytes arrives as 16384 and then 3616.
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
#ifdef _WIN32
        // UTF-8 first (what this program writes is ASCII, and so both); a
        // file that is not UTF-8 is read in the ANSI code page.
        if (!is_valid_utf8(bytes))
            bytes = ansi_to_utf8(bytes);
#endif
        // Bad syntax yields a discarded value instead of an exception, and so does the empty text
        // left by a failed ANSI conversion. Comments count as bad syntax; blanks after the record,
        // as an in-place rewrite can leave them, do not.
        auto parsed = Record::parse(bytes, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
        if (parsed.is_discarded() || !parsed.is_object())
            return get_default_settings();
        return parsed;
    } catch (const std::exception&) {
        return get_default_settings();
    }
}

std::string format_settings(const Record& record, std::string_view eol)
{
    std::string text;
    try {
        // The dump throws on text that is not valid UTF-8, which becomes the invalid_argument that
        // save_preferences promises. It ends without a line break.
        text = record.dump(4, ' ', /*ensure_ascii=*/true);
    } catch (const nlohmann::json::type_error&) {
        throw std::invalid_argument("settings text is not valid UTF-8");
    }
    if (eol == "\n")
        return text;
    // With every string escaped, the only line breaks are the layout's own.
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

void save_settings(const std::filesystem::path& path, const Record& record)
{
    // Formatting finishes before the writer is called, so text that cannot be encoded leaves the
    // file untouched.
    write_file_atomically(path, format_settings(record));
}

Preferences load_preferences(const std::filesystem::path& path)
{
    return read_preferences(load_settings(path));
}

void save_preferences(const std::filesystem::path& path, const Preferences& preferences)
{
    save_settings(path, to_record(preferences));
}

} // namespace quillow::settings
