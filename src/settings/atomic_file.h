#pragma once

#include <filesystem>
#include <string_view>

namespace quillow::settings {

// Replaces the file at `path` with exactly `content`, so that the path holds
// either the old content or the new one, whatever happens: the bytes go to a
// temporary file in the same folder, are flushed to the disk, and that file
// is then renamed over the old one. A symbolic link at `path` is followed
// (a link to a file not yet there gets that file; the link stays), and an
// existing file's permission bits are kept. A file without any write
// permission bit (read-only on Windows) is not replaced: that fails, also
// for root.
// Where the folder refuses the temporary file (no permission) but the file
// itself is an existing regular file the caller may write, the file is
// rewritten in place and flushed instead: the one case where a plain write
// succeeds and the replace cannot. That rewrite passes through readable
// states only (see rewrite_in_place).
// Throws std::system_error with the operating system's error; the old file
// is then untouched and no temporary file is left behind (unless the
// in-place rewrite itself failed part-way).
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The steps of an in-place rewrite, and a hook called after each (tests).
enum class RewriteStep {
    written, // the new record, padded with blanks to the old length
    flushed, // that, on the disk
    cut,     // the file cut to the new record's length
};
using RewriteHook = void (*)(RewriteStep step);
namespace detail {
void set_rewrite_hook(RewriteHook hook);
}

} // namespace quillow::settings
