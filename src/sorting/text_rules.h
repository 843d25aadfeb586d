#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sorting/native_text.h"

namespace quillow::sorting {

// Trims white space (ASCII and the Unicode space characters) from both ends
// of a UTF-8 text.
std::string trim_white_space(std::string_view text);

// Unicode's simple lower-case mapping of one character (one character to
// one, as UnicodeData.txt gives it; see case_table.inc).
char32_t lower_code_point(char32_t c);

// Lower-cases a UTF-8 text character by character; bytes that are not valid
// UTF-8 stay as they are.
std::string unicode_lower(std::string_view text);

// The same for a path's own text: UTF-8 (or bytes) in char, UTF-16 in a
// two-byte wchar_t, UTF-32 in a four-byte one.
template <class Char> std::basic_string<Char> lower_text(std::basic_string_view<Char> text);
template <> std::string lower_text<char>(std::string_view text);
template <> std::wstring lower_text<wchar_t>(std::wstring_view text);

// The file type list: split at commas, each piece trimmed and lower-cased,
// empty pieces dropped. A dot typed in front of a type stays part of it.
std::vector<std::string> parse_type_list(std::string_view text);

// Matches file names against a type list: a name matches when its
// lower-cased form (in the Unicode sense) ends with a dot and one of the
// types.
class TypeMatcher {
public:
    explicit TypeMatcher(const std::vector<std::string>& types);
    bool matches(NativeView name) const;
    bool empty() const { return suffixes_.empty(); }

private:
    std::vector<NativeString> suffixes_; // ".pdf", in native form
};

} // namespace quillow::sorting
