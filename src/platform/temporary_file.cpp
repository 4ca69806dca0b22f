#include "platform/temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "base/hex16.h"
#include "platform/held_files.h"

namespace veldrane {

namespace {

struct HeldRegister {
  std::mutex mutex;
  // Guarded by mutex; counted, so that one hold let go never ends another's on the same number.
  std::multiset<FileIdentity> files;
};

HeldRegister& held_register() {
  static auto* held = new HeldRegister();  // never destroyed: holds may outlive static destruction
  return *held;
}

void register_held(const FileIdentity& identity) {
  auto& held = held_register();
  std::lock_guard<std::mutex> lock(held.mutex);
  held.files.insert(identity);
}

void unregister_held(const FileIdentity& identity) noexcept {
  auto& held = held_register();
  std::lock_guard<std::mutex> lock(held.mutex);
  if (auto found = held.files.find(identity); found != held.files.end()) held.files.erase(found);
}

}  // namespace

bool TemporaryPattern::matches(std::string_view name) const {
  return name.size() == prefix.size() + kHex16Digits + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix) && is_hex16(name.substr(prefix.size(), kHex16Digits));
}

std::string random_temporary_name(const TemporaryPattern& pattern) {
  thread_local std::mt19937_64 random(std::random_device{}());
  return std::string(pattern.prefix) + hex16(random()) + std::string(pattern.suffix);
}

bool held_here(const FileIdentity& identity) {
  auto& held = held_register();
  std::lock_guard<std::mutex> lock(held.mutex);
  return held.files.contains(identity);
}

bool remove_unless_held(const FileIdentity& identity, const std::function<bool()>& remove) {
  auto& held = held_register();
  std::lock_guard<std::mutex> lock(held.mutex);
  return !held.files.contains(identity) && remove();
}

TemporaryHold TemporaryHoldAccess::make(std::intptr_t handle, std::optional<FileIdentity> identity) {
  TemporaryHold hold;
  hold.handle_ = handle;
  hold.identity_ = identity;
  if (identity) register_held(*identity);
  return hold;
}

TemporaryHold::TemporaryHold(TemporaryHold&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      identity_(std::exchange(other.identity_, std::nullopt)),
      marked_(std::exchange(other.marked_, false)) {}

TemporaryHold& TemporaryHold::operator=(TemporaryHold&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    identity_ = std::exchange(other.identity_, std::nullopt);
    marked_ = std::exchange(other.marked_, false);
  }
  return *this;
}

TemporaryHold::~TemporaryHold() { release(); }

// The lock goes with the handle; the file leaves the register only then, so no sweep of this
// process sees it unheld in between.
void TemporaryHold::release() noexcept {
  if (handle_ != -1) close_native_handle(std::exchange(handle_, -1));
  if (identity_) unregister_held(*std::exchange(identity_, std::nullopt));
  marked_ = false;
}

VoidResult TemporaryHold::keep() {
  if (!marked_) return {};
  marked_ = false;
  return lift_deletion_mark(handle_);
}

Result<ReplacingFile> ReplacingFile::beside(const std::filesystem::path& final_path) {
  auto temporary = create_temporary_beside(final_path);
  if (!temporary) return fail(temporary.error());
  return ReplacingFile(std::move(*temporary), nullptr, final_path);
}

Result<ReplacingFile> ReplacingFile::in_folder(const OpenFolder& folder, const TemporaryPattern& pattern,
                                               std::filesystem::path final_name) {
  auto temporary = folder.create_temporary(pattern);
  if (!temporary) return fail(temporary.error());
  return ReplacingFile(std::move(*temporary), &folder, std::move(final_name));
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : temporary_(std::move(other.temporary_)),
      folder_(other.folder_),
      final_path_(std::move(other.final_path_)) {
  other.temporary_.path.clear();
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    temporary_ = std::move(other.temporary_);
    other.temporary_.path.clear();
    folder_ = other.folder_;
    final_path_ = std::move(other.final_path_);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() noexcept {
  temporary_.stream.reset();
  if (!temporary_.path.empty()) {
    if (folder_ != nullptr) {
      (void)folder_->remove(temporary_.path.filename());
    } else {
      std::error_code ignored;
      std::filesystem::remove(temporary_.path, ignored);
    }
    temporary_.path.clear();
  }
  temporary_.hold = TemporaryHold();
}

tl::expected<void, ReplaceFailure> ReplacingFile::close(const ReplaceOptions& options) {
  using Step = ReplaceFailure::Step;
  auto failed = [](Step step, const AppError& error) { return tl::unexpected(ReplaceFailure{step, error}); };
  std::FILE* file = stream();
  if (file == nullptr) return {};  // closed already
  if (options.mode) {
    if (auto set = set_file_mode(file, *options.mode); !set) return failed(Step::Mode, set.error());
  }
  if (options.flush) {
    if (auto flushed = flush_to_disk(file); !flushed) return failed(Step::Flush, flushed.error());
  }
  errno = 0;
  if (std::fclose(temporary_.stream.release()) != 0) return failed(Step::Close, AppError::io_os(errno != 0 ? errno : EIO));
  return {};
}

tl::expected<void, ReplaceFailure> ReplacingFile::move_to_name() {
  auto failed = [](const AppError& error) { return tl::unexpected(ReplaceFailure{ReplaceFailure::Step::Move, error}); };
  // A file still marked for deletion (Windows) would vanish under its new name.
  if (auto kept = temporary_.hold.keep(); !kept) return failed(kept.error());
  if (folder_ != nullptr) {
    if (auto moved = folder_->move(temporary_.path.filename(), final_path_); !moved) return failed(moved.error());
  } else {
    std::error_code error;
    std::filesystem::rename(temporary_.path, final_path_, error);
    if (error) return failed(AppError::io_os(error));
  }
  temporary_.path.clear();
  // Only now: until the move, the file was a temporary that a sweep looks at.
  temporary_.hold = TemporaryHold();
  return {};
}

tl::expected<void, ReplaceFailure> ReplacingFile::replace(const ReplaceOptions& options) {
  if (auto closed = close(options); !closed) return closed;
  return move_to_name();
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() { close(); }

void OpenFolder::close() noexcept {
  if (handle_ != -1) close_native_handle(std::exchange(handle_, -1));
}

}  // namespace veldrane
