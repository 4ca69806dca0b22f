#include "commands/command_table.h"
#include "path_guard/path_guard.h"
#include "platform/paths.h"
#include "presets/snapshot_file.h"

namespace veldrane {

namespace {

// The session folder as the folder check gives it back: an existing folder outside the system's
// own, since the commands write their file there. It is checked as it is decoded, before the
// arguments after it.
Arg<std::filesystem::path> session_folder() {
  return {[](const ArgReader& args) -> ArgReader::Decoded<std::filesystem::path> {
    auto folder = args.text("sessionFolder");
    if (!folder) return tl::unexpected(folder.error());
    auto guarded = guard_existing_directory(*folder);
    if (!guarded) return tl::unexpected(guarded.error().full_text());
    return std::move(*guarded);
  }};
}

ReadResult<Snapshot> read_snapshot(const nlohmann::json& value) { return snapshot_spec().read(value); }

}  // namespace

// The snapshot commands pass their other arguments on unchanged.
std::vector<CommandEntry> snapshot_command_entries() {
  using std::filesystem::path;
  return {
      {"list_snapshots", RunKind::Sync,
       takes(session_folder()).then([](CommandContext&, const path& folder) {
         return answer_array(load_snapshots(folder));
       })},
      {"save_snapshot", RunKind::Sync,
       takes(session_folder(), arg::record<Snapshot>("snapshot", read_snapshot), arg::flag("overwrite"))
           .then([](CommandContext&, const path& folder, const Snapshot& snapshot, bool overwrite) {
             return answer_null(add_snapshot(folder, snapshot, overwrite));
           })},
      {"delete_snapshot", RunKind::Sync,
       takes(session_folder(), arg::text("name")).then([](CommandContext&, const path& folder, const std::string& name) {
         return answer_null(delete_snapshot_named(folder, name));
       })},
      {"rename_snapshot", RunKind::Sync,
       takes(session_folder(), arg::text("oldName"), arg::text("newName"))
           .then([](CommandContext&, const path& folder, const std::string& old_name, const std::string& new_name) {
             return answer_null(rename_snapshot_named(folder, old_name, new_name));
           })},
  };
}

}  // namespace veldrane
