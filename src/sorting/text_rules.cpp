/*
 * Trims and lower-cases text by Unicode rules, and builds on both to match file names against a
 * typed list of file types. The list is cut at commas into trimmed, lower-cased types, which
 * TypeMatcher turns into suffixes with a leading dot. A name is then compared with each suffix,
 * directly where its end is ASCII and otherwise after lower-casing through the same case table
 * that the types went through, so both sides are folded alike.
 */
#include "sorting/text_rules.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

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
    // Kept as UTF-8 bytes, two or three for each character, so that a plain prefix comparison
    // finds them without decoding.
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

// Tries the last one, two and three bytes, three being the longest space that space_at_start
// knows, and accepts a tail only when the space fills it exactly. For a text ending in U+00A0
// (bytes C2 A0), the tail A0 gives 0 and the tail C2 A0 gives 2. An empty text never enters the
// loop.
std::size_t space_at_end(std::string_view s)
{
    for (std::size_t length = 1; length <= std::min<std::size_t>(3, s.size()); ++length) {
        if (space_at_start(s.substr(s.size() - length)) == length) {
            return length;
        }
    }
    return 0;
}

// Every step-th character from first to last, both included, is lower-cased by adding delta. For
// example, a run from 0x100 to 0x12E with delta 1 and step 2 turns 0x102 into 0x103 and leaves
// 0x103 alone.
struct CaseRun {
    char32_t first;
    char32_t last;
    int delta;
    char32_t step;
};

// The runs must stand in ascending order of first and must not overlap: lower_code_point finds its
// place by binary search and then looks at one run only.
constexpr CaseRun CASE_RUNS[] = {
#include "sorting/case_table.inc"
};

// The lead byte carries the top bits and each following byte six more. U+00E9 becomes C3 A9: 0xE9
// >> 6 is 3, and 0xE9 & 0x3F is 0x29. The value is not checked, so it has to be a valid character
// already.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at the start of text and its
// character, or 0.
std::size_t decode_utf8(std::string_view text, char32_t& c)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    // C0 and C1 could only begin overlong forms, and bytes above F4 only characters past U+10FFFF.
    // ASCII also ends in the 0 below, because unicode_lower deals with it before calling; the text
    // must not be empty.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        c = (c << 6) | (next & 0x3Fu);
    }
    // Indexed by length: the smallest character that really needs that many bytes. E0 80 AF
    // decodes to 0x2F, which is below 0x800, so this overlong form is refused.
    constexpr char32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < LEAST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

char32_t lower_code_point(char32_t c)
{
    if (c < 0x80) {
        return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    }
    // The last run that starts at or before c.
    const auto* run = std::upper_bound(std::begin(CASE_RUNS), std::end(CASE_RUNS), c,
                                       [](char32_t code, const CaseRun& r) { return code < r.first; });
    if (run == std::begin(CASE_RUNS)) {
        return c;
    }
    --run;
    // The nearest run may end before c, or c may fall between its steps; either way c has no
    // mapping and stays as it is.
    if (c > run->last || (c - run->first) % run->step != 0) {
        return c;
    }
    // The sum is formed in signed arithmetic because a delta may be negative.
    return static_cast<char32_t>(static_cast<long>(c) + run->delta);
}

std::string unicode_lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        if (byte < 0x80) {
            out += static_cast<char>((byte >= 'A' && byte <= 'Z') ? byte + 32 : byte);
            text.remove_prefix(1);
            continue;
        }
        char32_t c = 0;
        const std::size_t length = decode_utf8(text, c);
        // Only one byte is passed over, so that whatever follows a bad byte is still read: C3 41
        // yields C3 unchanged and then a small a.
        if (length == 0) {
            out += text[0];
            text.remove_prefix(1);
            continue;
        }
        append_utf8(out, lower_code_point(c));
        text.remove_prefix(length);
    }
    return out;
}

template <> std::string lower_text<char>(std::string_view text)
{
    return unicode_lower(text);
}

template <> std::wstring lower_text<wchar_t>(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair into one character for the table lookup. D801 DC00 gives
                // 0x10400; its lower case 0x10428 is split again into D801 DC28. The split relies
                // on the result also lying beyond 0xFFFF.
                const char32_t pair =
                    0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                const char32_t lower = lower_code_point(pair);
                out += static_cast<wchar_t>(0xD800 + ((lower - 0x10000) >> 10));
                out += static_cast<wchar_t>(0xDC00 + ((lower - 0x10000) & 0x3FF));
                ++i;
                continue;
            }
            if (c >= 0xD800 && c <= 0xDFFF) {
                out += text[i]; // unpaired: as it is
                continue;
            }
        }
        out += static_cast<wchar_t>(lower_code_point(c));
    }
    return out;
}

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

std::vector<std::string> parse_type_list(std::string_view text)
{
    std::vector<std::string> types;
    // The last piece has no comma behind it: substr then takes the rest, and the return comes only
    // after that piece is stored. "PDF, , .Jpg" gives pdf and .jpg.
    while (true) {
        const std::size_t comma = text.find(',');
        std::string type = unicode_lower(trim_white_space(text.substr(0, comma)));
        if (!type.empty()) {
            types.push_back(std::move(type));
        }
        if (comma == std::string_view::npos) {
            return types;
        }
        text.remove_prefix(comma + 1);
    }
}

// The types must be lower-cased already, as parse_type_list returns them, because matches
// lower-cases only the name. The added dot keeps the type df from matching a.pdf; a type typed as
// .pdf becomes ..pdf.
TypeMatcher::TypeMatcher(const std::vector<std::string>& types)
{
    for (const std::string& type : types) {
        suffixes_.push_back(to_native("." + type));
    }
}

bool TypeMatcher::matches(NativeView name) const
{
    const auto ascii = [](NativeChar c) { return static_cast<std::make_unsigned_t<NativeChar>>(c) < 0x80; };
    const auto ascii_lower = [](NativeChar c) {
        return c >= 'A' && c <= 'Z' ? static_cast<NativeChar>(c + 32) : c;
    };
    // Lower-casing can change a text's length (K, the Kelvin sign, is three
    // bytes; its k one), and characters beyond ASCII can become ASCII: a
    // name whose end is not all ASCII is lower-cased whole, then compared.
    NativeString lowered;
    for (const NativeString& suffix : suffixes_) {
        const std::size_t length = std::min(suffix.size(), name.size());
        const NativeView tail = name.substr(name.size() - length);
        if (std::all_of(tail.begin(), tail.end(), ascii)) {
            if (tail.size() == suffix.size() &&
                std::equal(suffix.begin(), suffix.end(), tail.begin(),
                           [&](NativeChar s, NativeChar n) { return s == ascii_lower(n); })) {
                return true;
            }
            // Either way the answer for this suffix is final: an ASCII tail of full length
            // lower-cases one for one, so the comparison above decided it, and a shorter name that
            // is all ASCII cannot grow to fit.
            if (tail.size() == suffix.size() || std::all_of(name.begin(), name.end(), ascii)) {
                continue;
            }
        }
        // Filled at most once in a call and reused for the remaining suffixes, so names with ASCII
        // endings never pay for it.
        if (lowered.empty()) {
            lowered = lower_text<NativeChar>(name);
        }
        if (NativeView(lowered).ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

} // namespace quillow::sorting
