#include "platform/temporary_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "platform/held_files.h"
#include "platform/paths.h"

namespace veldrane {

namespace {

struct HeldRegister {
  std::mutex mutex;
  std::multiset<FileIdentity> files;  // guarded by mutex; a file may be held twice (a backup of a backup)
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

constexpr std::size_t kRandomDigits = 16;
constexpr int kNameAttempts = 8;
// A file name takes at most 255 UTF-16 units, so at most 765 bytes of UTF-8, and the line end.
constexpr std::size_t kMaxRecordBytes = 1024;

bool is_random_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The backup that the record named `record_name` (kBackupRecordPattern) is for.
std::string backup_name_for(std::string_view record_name) {
  const auto random = record_name.substr(kBackupRecordPattern.prefix.size(), kRandomDigits);
  return std::string(kReplacedPattern.prefix) + std::string(random) + std::string(kReplacedPattern.suffix);
}

// A record is the file's name as UTF-8 and a line end, which a record cut short lacks.
std::optional<std::string> record_text(const std::filesystem::path& file) {
  auto name = path_utf8(file.filename());
  if (!name) return std::nullopt;
  return *name + "\n";
}

// The name a record holds, when it names a file of the record's own folder.
std::optional<std::filesystem::path> recorded_name(std::string_view content) {
  if (content.size() > kMaxRecordBytes || !content.ends_with('\n')) return std::nullopt;
  content.remove_suffix(1);
  if (content.empty() || content == "." || content == "..") return std::nullopt;
  if (!std::all_of(content.begin(), content.end(), is_file_name_character)) return std::nullopt;
  return path_from_utf8(content);
}

// Writes `text` and closes the stream; false when either fails.
bool write_and_close(StreamPtr stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream.get()) == text.size();
  return std::fclose(stream.release()) == 0 && written;
}

// A record left without its backup is taken by the next sweep.
void release_record(FileBackup& backup) {
  std::error_code ignored;
  std::filesystem::remove(backup.record, ignored);
  backup.hold = TemporaryHold();
}

}  // namespace

bool TemporaryPattern::matches(std::string_view name) const {
  if (name.size() != prefix.size() + kRandomDigits + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  const auto random = name.substr(prefix.size(), kRandomDigits);
  return std::all_of(random.begin(), random.end(), is_random_digit);
}

std::string random_temporary_name(const TemporaryPattern& pattern) {
  thread_local std::mt19937_64 random(std::random_device{}());
  char digits[kRandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
  return std::string(pattern.prefix) + digits + std::string(pattern.suffix);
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

std::size_t OpenFolder::remove_dead_temporaries(const TemporaryPattern& pattern) const {
  return sweep_dead(pattern, 0, [](std::string_view, std::string_view) { return true; });
}

// A record goes only once its backup is settled, so that no backup is ever left without the name
// it belongs to.
std::size_t OpenFolder::settle_dead_backups() const {
  std::size_t settled = 0;
  sweep_dead(kBackupRecordPattern, kMaxRecordBytes + 1, [&](std::string_view record_name, std::string_view content) {
    const std::filesystem::path backup = backup_name_for(record_name);
    const auto backup_entry = entry_at(backup);
    if (!backup_entry || *backup_entry == Entry::Folder) return false;
    if (*backup_entry == Entry::Nothing) return true;  // never made, or settled already
    const auto name = recorded_name(content);
    if (!name) return false;
    const auto name_entry = entry_at(*name);
    if (!name_entry || *name_entry == Entry::Folder) return false;
    // A file at the name is a complete one: a replacement only ever takes the name whole.
    const bool done = *name_entry == Entry::File ? remove(backup).has_value()
                                                 : move_to_free_name(backup, *name).has_value();
    if (done) ++settled;
    return done;
  });
  return settled;
}

// Where no record can be made (a name that is not Unicode, a disk too full for one more small
// file), the file is replaced where it stands, as where links are impossible: a backup that no
// record names could never be settled.
Result<ReplacedFile> back_up_file(const std::filesystem::path& path) {
  auto existing = replaceable_file_at(path);
  if (!existing) return fail(existing.error());
  ReplacedFile replaced{*existing, std::nullopt};
  const auto text = record_text(path);
  if (!replaced.existed || !text) return replaced;
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    auto record = create_temporary_beside(path, kBackupRecordPattern);
    if (!record) return replaced;
    FileBackup backup{path, path.parent_path() / backup_name_for(path_display(record->path.filename())),
                      record->path, std::move(record->hold)};
    // Kept past the process's end (Windows marks a new temporary for deletion): a record that went
    // with a killed process would leave its backup nameless.
    if (!write_and_close(std::move(record->stream), *text) || !backup.hold.keep()) {
      release_record(backup);
      return replaced;
    }
    auto second = make_second_name(path, backup.path);
    if (second && *second == SecondName::Made) {
      replaced.backup = std::move(backup);
      return replaced;
    }
    release_record(backup);
    if (!second) return fail(second.error());
    if (*second == SecondName::Impossible) return replaced;
  }
  return fail(AppError::io_os(EEXIST));
}

VoidResult put_back(FileBackup& backup) {
  std::error_code error;
  std::filesystem::rename(backup.path, backup.original, error);
  if (error) return fail(AppError::io_os(error));
  release_record(backup);
  return {};
}

VoidResult drop_backup(FileBackup& backup) {
  std::error_code error;
  std::filesystem::remove(backup.path, error);
  if (error) return fail(AppError::io_os(error));
  release_record(backup);
  return {};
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
