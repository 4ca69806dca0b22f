#include "export/export_commit.h"

#include <filesystem>
#include <string>
#include <utility>

#include "platform/paths.h"
#include "platform/temporary_file.h"

namespace veldrane {

namespace {

// "Cannot replace {}: {}"
AppError set_aside_error(const std::filesystem::path& path, const AppError& error) {
  return AppError::export_error("Cannot replace " + path_display(path) + ": " + error.message());
}
// "; {} could not be put back: {}", added to the error that made the export undo its moves
std::string not_restored_text(const std::filesystem::path& path, const AppError& error) {
  return "; " + path_display(path) + " could not be put back: " + error.message();
}

}  // namespace

VoidResult commit_files(std::vector<TrackWriter>& writers) {
  std::vector<ReplacedFile> replaced;
  replaced.reserve(writers.size());
  std::size_t moved = 0;
  auto undo = [&](const AppError& error) -> VoidResult {
    std::string not_restored;
    for (std::size_t j = replaced.size(); j-- > 0;) {
      const auto& final_path = writers[j].path();
      auto& before = replaced[j];
      VoidResult undone;
      if (before.backup) {
        undone = j < moved ? put_back(*before.backup) : drop_backup(*before.backup);
      } else if (j < moved && !before.existed) {
        std::error_code failed;
        std::filesystem::remove(final_path, failed);
        if (failed) undone = fail(AppError::io_os(failed));
      }
      if (!undone) not_restored += not_restored_text(final_path, undone.error());
    }
    if (not_restored.empty()) return fail(error);
    return fail(AppError::export_error(error.message() + not_restored));
  };
  for (auto& writer : writers) {
    auto before = back_up_file(writer.path());
    if (!before) return undo(set_aside_error(writer.path(), before.error()));
    replaced.push_back(std::move(*before));
  }
  for (; moved < writers.size(); ++moved) {
    if (auto committed = writers[moved].commit(); !committed) return undo(committed.error());
  }
  for (auto& before : replaced) {
    if (before.backup) (void)drop_backup(*before.backup);
  }
  return {};
}

}  // namespace veldrane
