/*
 * Gives file tests a real file system to work on, and a reason to skip when the machine cannot
 * provide one. The constructor does all the setup: a tmpfs is mounted directly, while the other
 * kinds go through an image file, a loop device and a mount command, each step run as a shell
 * command. A step that fails records its reason and ends the setup, so callers check mounted()
 * before they use path(). The destructor undoes whatever steps were reached.
 */
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace quillow::sorting::testing {

// A file system of a given kind, mounted for the object's lifetime: an image
// on a loop device (made with the kind's mkfs, mounted by the kernel or
// through FUSE), or a tmpfs. When it cannot be had, why_not() says why.
class DiskImage {
public:
    enum class Kind { tmpfs, exfat_fuse, ntfs_3g, xfs, btrfs };

    DiskImage(Kind kind, const std::filesystem::path& where) : kind_(kind), where_(where)
    {
        namespace fs = std::filesystem;
        fs::create_directories(where_ / "mount");
        mount_point_ = where_ / "mount";
        if (geteuid() != 0) {
            why_not_ = "needs root to mount file systems";
            return;
        }
        if (kind_ == Kind::tmpfs) {
            if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64m") == 0) {
                mounted_ = true;
            } else {
                why_not_ = "cannot mount a tmpfs";
            }
            return;
        }
        const bool fuse = kind_ == Kind::exfat_fuse || kind_ == Kind::ntfs_3g;
        // Checked before an image is made, so a machine without FUSE leaves no image file or loop
        // device behind.
        if (fuse && !fs::exists("/dev/fuse")) {
            why_not_ = "FUSE is not available here (no /dev/fuse)";
            return;
        }
        struct Recipe {
            const char* mkfs;
            const char* size;
            const char* mount; // {device} and {dir} are put in
        };
        // Chosen by a lambda called on the spot, so the recipe can be const; btrfs takes the
        // default branch, which also gives every path a return value.
        const Recipe recipe = [&] {
            switch (kind_) {
            case Kind::exfat_fuse:
                return Recipe{"mkfs.exfat {image}", "64M", "mount.exfat-fuse {device} {dir}"};
            case Kind::ntfs_3g: return Recipe{"mkntfs -F -Q -q {image}", "64M", "ntfs-3g {device} {dir}"};
            case Kind::xfs: return Recipe{"mkfs.xfs -q {image}", "320M", "mount -t xfs {device} {dir}"};
            default: return Recipe{"mkfs.btrfs -q {image}", "256M", "mount -t btrfs {device} {dir}"};
            }
        }();
        const std::string image = (where_ / "image").string();
        // The || stops at the first failure, so output_ holds the message of the command that
        // failed. truncate only sets the length, so the image starts out sparse.
        if (run("truncate -s " + std::string(recipe.size) + " " + quoted(image)) != 0 ||
            run(fill(recipe.mkfs, image, "", "")) != 0) {
            why_not_ = "cannot make the file system: " + output_;
            return;
        }
        if (run("losetup -f --show " + quoted(image)) != 0) {
            why_not_ = "no loop device: " + output_;
            return;
        }
        // losetup --show prints the device's name and a newline: "/dev/loop0\n" becomes
        // "/dev/loop0". It must be copied now, as the next run() clears output_.
        device_ = output_.substr(0, output_.find('\n'));
        mount_command_ = fill(recipe.mount, image, device_, mount_point_.string());
        if (run(mount_command_) != 0) {
            why_not_ = "the kernel or FUSE refuses this file system: " + output_;
            return;
        }
        mounted_ = true;
    }

    ~DiskImage()
    {
        if (mounted_) {
            // MNT_DETACH takes the tmpfs out of the tree at once, even if a file in it is still
            // open.
            if (kind_ == Kind::tmpfs) {
                ::umount2(mount_point_.c_str(), MNT_DETACH);
            } else {
                run("umount " + quoted(mount_point_.string()));
            }
        }
        // Tests device_ rather than mounted_, because a refused mount leaves a loop device
        // attached. It comes after the unmount, since a mounted file system still uses its device.
        if (!device_.empty()) {
            run("losetup -d " + quoted(device_));
        }
    }

    // A copy would unmount and detach the same device a second time.
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    bool mounted() const { return mounted_; }

    // Unmounts the file system and mounts it again, as a stick taken out
    // and put back. False when it does not come back.
    bool remount()
    {
        // A tmpfs keeps its files in memory and would come back empty; it also has no
        // mount_command_ to repeat.
        if (!mounted_ || kind_ == Kind::tmpfs) {
            return false;
        }
        mounted_ = run("umount " + quoted(mount_point_.string())) == 0 ? false : mounted_;
        // The loop device stayed attached, so the same command finds the same image with its
        // files.
        mounted_ = run(mount_command_) == 0;
        return mounted_;
    }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return mount_point_; }

private:
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    static std::string fill(std::string command, const std::string& image, const std::string& device,
                            const std::string& dir)
    {
        // For example, "ntfs-3g {device} {dir}" becomes "ntfs-3g '/dev/loop0' '/tmp/x/mount'". A
        // key the command lacks is passed over.
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{image}", quoted(image)},
                                         {"{device}", quoted(device)},
                                         {"{dir}", quoted(dir)}}) {
            for (std::size_t at = command.find(key); at != std::string::npos; at = command.find(key)) {
                command.replace(at, key.size(), value);
            }
        }
        return command;
    }

    // Runs a shell command; its output (both streams) is kept in output_.
    int run(const std::string& command)
    {
        output_.clear();
        // Error text joins the normal output, so that a tool's complaint ends up in why_not_.
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr) {
            return -1;
        }
        std::array<char, 512> buffer{};
        // fgets hands over at most 511 characters at a time; appending the pieces restores longer
        // lines.
        while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
            output_ += buffer.data();
        }
        // This is a wait status, not the plain exit code (exit 1 gives 256 on Linux), so callers
        // only compare it with 0.
        return pclose(pipe);
    }

    Kind kind_;
    std::filesystem::path where_;
    std::filesystem::path mount_point_;
    std::string device_;
    std::string mount_command_;
    std::string output_;
    std::string why_not_;
    bool mounted_ = false;
};

} // namespace quillow::sorting::testing
