#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sorting/native_text.h"

namespace quillow::sorting {

// Trims white space (ASCII and the Unicode space characters) from both ends
// of a UTF-8 text.
std::string trim_white_space(std::string_view text);

// Lower-cases the ASCII letters; other characters stay as they are.
std::string ascii_lower(std::string_view text);

// The file type list: split at commas, each piece trimmed and lower-cased,
// empty pieces dropped. A dot typed in front of a type stays part of it.
std::vector<std::string> parse_type_list(std::string_view text);

// Matches file names against a type list: a name matches when its
// lower-cased form ends with a dot and one of the types.
class TypeMatcher {
public:
    explicit TypeMatcher(const std::vector<std::string>& types);
    bool matches(NativeView name) const;
    bool empty() const { return suffixes_.empty(); }

private:
    std::vector<NativeString> suffixes_; // ".pdf", in native form
};

} // namespace quillow::sorting
