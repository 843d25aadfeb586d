#pragma once

#include <filesystem>

namespace quillow::bench {

// The types the benchmarks ask for, and the same as the form's text.
inline constexpr const char* MATCHING[] = {"pdf", "jpg", "png", "docx", "txt"};
inline constexpr const char* OTHERS[] = {"tmp", "log"};
inline constexpr const char* TYPES_TEXT = "pdf, jpg, png, docx, txt";

// N files over 10 × 10 nested folders (and their parents), about 20% of
// them of types not asked for, names repeating across folders so that
// targets clash. The same N always gives the same tree.
void generate_corpus(const std::filesystem::path& root, int files);

} // namespace quillow::bench
