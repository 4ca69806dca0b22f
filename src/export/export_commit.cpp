#include "export/export_commit.h"

#include <cstddef>
#include <string>

#include "platform/paths.h"

namespace veldrane {

namespace {

// "{rename error}. Already replaced: {file}, {file}; the other files were not changed". A failure
// of the first rename changed nothing and is given as it is, as every other failure of an export.
AppError partly_committed_error(const AppError& error, const std::vector<TrackWriter>& writers, std::size_t moved) {
  if (moved == 0) return error;
  std::string replaced;
  for (std::size_t i = 0; i < moved; ++i) {
    replaced += (i == 0 ? "" : ", ") + path_display(writers[i].path().filename());
  }
  return AppError::export_error(error.message() + ". Already replaced: " + replaced +
                                "; the other files were not changed");
}

}  // namespace

VoidResult commit_files(std::vector<TrackWriter>& writers) {
  for (std::size_t moved = 0; moved < writers.size(); ++moved) {
    if (auto committed = writers[moved].commit(); !committed) {
      return fail(partly_committed_error(committed.error(), writers, moved));
    }
  }
  return {};
}

}  // namespace veldrane
