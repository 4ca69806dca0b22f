#pragma once

// File systems that tests mount for a while: an exFAT image through FUSE, as an SD card is, and a
// second view of a folder (a bind mount), as a share gives. POSIX systems only, and root only.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace veldrane::test_mounts {

inline std::string shell_word(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline bool run_quietly(const std::string& command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// A new exFAT file system in an image file, mounted through FUSE on a loop device, as an SD card
// is; unmounted and let go of with the object.
class ExfatMount {
 public:
  ExfatMount() = default;
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  ~ExfatMount() {
    if (mounted_) run_quietly("umount " + shell_word(mount_point_));
    if (!device_.empty()) run_quietly("losetup -d " + shell_word(device_));
  }

  // False when the machine cannot do it, with the reason in `why_not`.
  bool mount(const std::filesystem::path& image, const std::filesystem::path& mount_point, std::string& why_not) {
    auto refuse = [&why_not](const char* reason) {
      why_not = reason;
      return false;
    };
    if (::geteuid() != 0) return refuse("loop devices need root");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return refuse("no /dev/fuse");
    if (!run_quietly("command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup")) {
      return refuse("mkfs.exfat, mount.exfat-fuse or losetup is missing (exfatprogs, exfat-fuse)");
    }
    std::error_code error;
    std::filesystem::create_directories(mount_point, error);
    if (std::FILE* created = std::fopen(image.c_str(), "wb")) std::fclose(created);
    std::filesystem::resize_file(image, 64 << 20, error);
    if (error || !run_quietly("mkfs.exfat " + shell_word(image))) return refuse("mkfs.exfat failed");
    if (std::FILE* out = ::popen(("losetup -f --show " + shell_word(image) + " 2>/dev/null").c_str(), "r")) {
      char line[256];
      if (std::fgets(line, sizeof line, out)) device_ = line;
      ::pclose(out);
    }
    while (!device_.empty() && (device_.back() == '\n' || device_.back() == '\r')) device_.pop_back();
    if (device_.empty()) return refuse("no loop device could be set up");
    mount_point_ = mount_point;
    if (!run_quietly("mount.exfat-fuse " + shell_word(device_) + " " + shell_word(mount_point))) {
      return refuse("mount.exfat-fuse failed");
    }
    mounted_ = true;
    return true;
  }

 private:
  std::string device_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
};

// `folder` seen a second time at another place (a bind mount); unmounted with the object.
class BindMount {
 public:
  BindMount() = default;
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() {
    if (mounted_) run_quietly("umount " + shell_word(view_));
  }

  // False when the machine cannot do it, with the reason in `why_not`.
  bool mount(const std::filesystem::path& folder, const std::filesystem::path& view, std::string& why_not) {
    if (::geteuid() != 0) {
      why_not = "bind mounts need root";
      return false;
    }
    std::error_code error;
    std::filesystem::create_directories(view, error);
    if (error || !run_quietly("mount --bind " + shell_word(folder) + " " + shell_word(view))) {
      why_not = "mount --bind failed";
      return false;
    }
    view_ = view;
    mounted_ = true;
    return true;
  }

 private:
  std::filesystem::path view_;
  bool mounted_ = false;
};

}  // namespace veldrane::test_mounts
