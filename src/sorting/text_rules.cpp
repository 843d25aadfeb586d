#include "sorting/text_rules.h"

#include <algorithm>

namespace quillow::sorting {

namespace {

// Length of the white space character that ends at (or starts at) the
// given place of a UTF-8 text, or 0.
std::size_t space_at_start(std::string_view s)
{
    if (s.empty()) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
        return 1;
    }
    static constexpr std::string_view WIDE_SPACES[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
    };
    for (const std::string_view space : WIDE_SPACES) {
        if (s.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t space_at_end(std::string_view s)
{
    for (std::size_t length = 1; length <= std::min<std::size_t>(3, s.size()); ++length) {
        if (space_at_start(s.substr(s.size() - length)) == length) {
            return length;
        }
    }
    return 0;
}

template <class Char> Char lower(Char c)
{
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

} // namespace

std::string trim_white_space(std::string_view text)
{
    while (const std::size_t n = space_at_start(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = space_at_end(text)) {
        text.remove_suffix(n);
    }
    return std::string(text);
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower<char>);
    return out;
}

std::vector<std::string> parse_type_list(std::string_view text)
{
    std::vector<std::string> types;
    while (true) {
        const std::size_t comma = text.find(',');
        std::string type = ascii_lower(trim_white_space(text.substr(0, comma)));
        if (!type.empty()) {
            types.push_back(std::move(type));
        }
        if (comma == std::string_view::npos) {
            return types;
        }
        text.remove_prefix(comma + 1);
    }
}

TypeMatcher::TypeMatcher(const std::vector<std::string>& types)
{
    for (const std::string& type : types) {
        suffixes_.push_back(to_native("." + type));
    }
}

bool TypeMatcher::matches(NativeView name) const
{
    for (const NativeString& suffix : suffixes_) {
        if (name.size() >= suffix.size() &&
            std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](NativeChar s, NativeChar n) { return s == lower(n); })) {
            return true;
        }
    }
    return false;
}

} // namespace quillow::sorting
