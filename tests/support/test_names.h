#pragma once

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

// Names for the rows of parametrised tables, so that CTest lists each case
// under a name a person can type and that stays the same from build to build.
namespace quillow::test {

// `text` as a test name: letters and digits stay, the marks that tell
// paths apart are spelt out ("slash", "dot", ...), and the words are joined
// by underscores; an empty text becomes "empty".
inline std::string test_name(std::string_view text)
{
    std::string name;
    bool gap = false;
    const auto add = [&](std::string_view word) {
        if (gap && !name.empty())
            name += '_';
        name += word;
        gap = false;
    };
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte) != 0) {
            add(std::string_view(&c, 1));
            continue;
        }
        gap = true;
        switch (c) {
        case '/': add("slash"); break;
        case '\\': add("backslash"); break;
        case '.': add("dot"); break;
        case ':': add("colon"); break;
        case '-': add("dash"); break;
        case ',': add("comma"); break;
        case '+': add("plus"); break;
        default: break;
        }
        gap = true;
    }
    return name.empty() ? std::string("empty") : name;
}

// A name generator from a function that describes a row in words.
template <class Describe> auto named_by(Describe describe)
{
    return [describe](const auto& row) { return test_name(describe(row.param)); };
}

} // namespace quillow::test
