/*
 * Mounts a tmpfs with a size limit for a test and drops it afterwards; a failed mount is not
 * thrown but kept as the system's text, which the macro at the end turns into a skipped test.
 */
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>

namespace quillow::sorting::testing {

// A tmpfs of the given size, mounted for the test's lifetime.
class SmallVolume {
public:
    SmallVolume(const std::filesystem::path& where, const std::string& size) : path_(where)
    {
        std::filesystem::create_directories(where);
        const std::string options = "size=" + size;
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) {
            // errno has to be read before another library call can change it.
            error_ = std::strerror(errno);
        }
    }
    ~SmallVolume()
    {
        if (mounted_) {
            // Detaching works even while a file in the volume is still open.
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string error_;
};

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself.
#define MOUNT_OR_SKIP(volume)                                                                                \
    if (!(volume).mounted()) {                                                                               \
        GTEST_SKIP() << "cannot mount a tmpfs here (" << (volume).error() << "); needs root";                \
    }

} // namespace quillow::sorting::testing
