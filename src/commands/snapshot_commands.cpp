#include "commands/command_table.h"
#include "path_guard/path_guard.h"
#include "platform/paths.h"
#include "presets/snapshot_file.h"

namespace veldrane {

namespace {

// The session folder as the folder check gives it back: an existing folder outside the system's
// own, since the commands write their file there.
tl::expected<std::filesystem::path, std::string> session_folder(const CommandContext& ctx) {
  auto folder = ctx.args.text("sessionFolder");
  if (!folder) return tl::unexpected(folder.error());
  auto guarded = guard_existing_directory(*folder);
  if (!guarded) return tl::unexpected(guarded.error().full_text());
  return std::move(*guarded);
}

}  // namespace

// The snapshot commands pass their other arguments on unchanged.
std::vector<CommandEntry> snapshot_command_entries() {
  return {
      {"list_snapshots", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto folder = session_folder(ctx);
         if (!folder) return reject(folder.error());
         auto snapshots = load_snapshots(*folder);
         if (!snapshots) return reject(snapshots.error().full_text());
         JsonWriter out;
         out.begin_array();
         for (const auto& snapshot : *snapshots) write_json(out, snapshot);
         out.end_array();
         return out.take();
       }},
      {"save_snapshot", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto folder = session_folder(ctx);
         if (!folder) return reject(folder.error());
         auto snapshot = ctx.args.record<Snapshot>(
             "snapshot", [](const nlohmann::json& value) { return snapshot_spec().read(value); });
         if (!snapshot) return reject(snapshot.error());
         auto overwrite = ctx.args.flag("overwrite");
         if (!overwrite) return reject(overwrite.error());
         return answer_null(add_snapshot(*folder, *snapshot, *overwrite));
       }},
      {"delete_snapshot", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto folder = session_folder(ctx);
         if (!folder) return reject(folder.error());
         auto name = ctx.args.text("name");
         if (!name) return reject(name.error());
         return answer_null(delete_snapshot_named(*folder, *name));
       }},
      {"rename_snapshot", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto folder = session_folder(ctx);
         if (!folder) return reject(folder.error());
         auto old_name = ctx.args.text("oldName");
         if (!old_name) return reject(old_name.error());
         auto new_name = ctx.args.text("newName");
         if (!new_name) return reject(new_name.error());
         return answer_null(rename_snapshot_named(*folder, *old_name, *new_name));
       }},
  };
}

}  // namespace veldrane
