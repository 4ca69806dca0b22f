/*
 * Backs two synchronous commands. check_duplicate_names guards the output folder, refuses any name
 * the recording-folder check rejects, and lists the names whose export file already exists.
 * reveal_in_finder accepts an existing folder or, failing that, an existing file, and hands the
 * guarded path to an opener.
 */
#include <system_error>

#include "commands/command_table.h"
#include "commands/export_commands.h"
#include "platform/file_manager.h"
#include "path_guard/path_guard.h"

namespace veldrane {

Result<std::vector<std::string>> check_duplicate_names(std::string_view output_dir,
                                                       const std::vector<std::string>& names,
                                                       const std::optional<std::string>& file_suffix) {
  auto folder = guard_output_directory(output_dir);
  if (!folder) return fail(folder.error());
  std::vector<std::string> existing;
  // The check is built once for the folder and asked for each name; the first refused name fails
  // the whole call, and any names already found are discarded.
  RecordingFolderCheck recording_folder(*folder);
  for (const auto& name : names) {
    const std::string file_name = export_file_name(name, file_suffix);
    if (auto allowed = recording_folder(name, file_name); !allowed) return fail(allowed.error());
    // Anything whose metadata can be read is taken; a path that cannot be examined counts as free.
    std::error_code error;
    const auto status = std::filesystem::status(*folder / file_name, error);
    // Names are reported in input order, and a repeated name is listed once for each time it
    // appears.
    if (!error && std::filesystem::exists(status)) existing.push_back(name);
  }
  return existing;
}

VoidResult reveal_in_finder(std::string_view path, const FileManagerOpener& open) {
  auto target = guard_existing_directory(path);
  if (!target) {
    // The folder check's refusal is dropped: the file check's message is the one reported.
    target = guard_existing_file(path, {});
    if (!target) return fail(target.error());
  }
  // The opener gets the guarded path, not the raw text.
  return open(*target);
}

// The other overload lets a caller substitute the opener; this one always uses
// open_in_file_manager.
VoidResult reveal_in_finder(std::string_view path) { return reveal_in_finder(path, open_in_file_manager); }

std::vector<CommandEntry> file_manager_command_entries() {
  return {
      {"check_duplicate_names", RunKind::Sync,
       takes(arg::text("outputDir"), arg::text_list("names"), arg::optional_text("fileSuffix"))
           .then([](CommandContext&, const std::string& output_dir, const std::vector<std::string>& names,
                    const std::optional<std::string>& file_suffix) {
             return answer_array(check_duplicate_names(output_dir, names, file_suffix));
           })},
      {"reveal_in_finder", RunKind::Sync,
       takes(arg::text("path")).then([](CommandContext&, const std::string& path) {
         return answer_null(reveal_in_finder(path));
       })},
  };
}

}  // namespace veldrane
