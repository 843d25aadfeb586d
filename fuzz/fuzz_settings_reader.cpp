// The settings reader on any file content: it never throws, every reading
// rule gives one of its values, and what is written back reads the same.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "settings/settings.h"

namespace {

const std::filesystem::path& file_path()
{
    // In memory where the system offers it: the reader is given a real file.
    static const std::filesystem::path folder =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    static const std::filesystem::path path =
        folder / ("quillow-fuzz-settings-" + std::to_string(getpid()) + ".json");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillow::settings;
    {
        std::ofstream out(file_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const Record record = load_settings(file_path());
    if (!record.is_object()) {
        __builtin_trap();
    }
    (void)read_theme(record);
    (void)read_color_theme(record);
    (void)read_default_operation(record);
    (void)read_default_subfolders(record);

    std::string text;
    try {
        text = format_settings(record, "\n");
    } catch (const std::invalid_argument&) {
        return 0; // a text that is not UTF-8 cannot be written
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            __builtin_trap(); // the file is pure ASCII
        }
    }
    const Record again = Record::parse(text, nullptr, false);
    if (again.is_discarded() || again != record) {
        __builtin_trap(); // what is written reads back the same
    }
    return 0;
}
