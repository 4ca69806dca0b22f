#include "commands/command_table.h"
#include "presets/snapshot_file.h"
#include "presets/text_file.h"

namespace veldrane {

// The snapshot commands pass their arguments on unchanged: the folder is used as given.
std::vector<CommandEntry> snapshot_command_entries() {
  return {
      {"list_snapshots", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto folder = ctx.args.text("sessionFolder");
         if (!folder) return reject(folder.error());
         auto snapshots = load_snapshots(path_from_utf8(*folder));
         if (!snapshots) return reject(snapshots.error().full_text());
         JsonWriter out;
         out.begin_array();
         for (const auto& snapshot : *snapshots) write_json(out, snapshot);
         out.end_array();
         return out.take();
       }},
      {"save_snapshot", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto folder = ctx.args.text("sessionFolder");
         if (!folder) return reject(folder.error());
         auto snapshot = ctx.args.record<Snapshot>(
             "snapshot", [](const nlohmann::json& value) { return snapshot_spec().read(value); });
         if (!snapshot) return reject(snapshot.error());
         auto overwrite = ctx.args.flag("overwrite");
         if (!overwrite) return reject(overwrite.error());
         return answer_null(add_snapshot(path_from_utf8(*folder), *snapshot, *overwrite));
       }},
      {"delete_snapshot", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto folder = ctx.args.text("sessionFolder");
         if (!folder) return reject(folder.error());
         auto name = ctx.args.text("name");
         if (!name) return reject(name.error());
         return answer_null(delete_snapshot_named(path_from_utf8(*folder), *name));
       }},
      {"rename_snapshot", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto folder = ctx.args.text("sessionFolder");
         if (!folder) return reject(folder.error());
         auto old_name = ctx.args.text("oldName");
         if (!old_name) return reject(old_name.error());
         auto new_name = ctx.args.text("newName");
         if (!new_name) return reject(new_name.error());
         return answer_null(rename_snapshot_named(path_from_utf8(*folder), *old_name, *new_name));
       }},
  };
}

}  // namespace veldrane
