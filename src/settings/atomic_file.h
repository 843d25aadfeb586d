#pragma once

#include <filesystem>
#include <string_view>

namespace quillow::settings {

// Replaces the file at `path` with exactly `content`, so that the path holds
// either the old content or the new one, whatever happens: the bytes go to a
// temporary file in the same folder, are flushed to the disk, and that file
// is then renamed over the old one. A symbolic link at `path` is followed,
// and an existing file's permission bits are kept.
// Where the folder refuses the temporary file (no permission) but the file
// itself is an existing regular file the caller may write, the file is
// rewritten in place and flushed instead: the one case where a plain write
// succeeds and the replace cannot.
// Throws std::system_error with the operating system's error; the old file
// is then untouched and no temporary file is left behind (unless the
// in-place rewrite itself failed part-way).
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

} // namespace quillow::settings
