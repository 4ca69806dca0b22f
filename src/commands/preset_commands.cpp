/*
 * Saves the loaded session's tracks as a named preset and loads a preset's tracks back. Each path
 * must first pass the path guard, which here accepts only the json extension.
 */
#include "commands/preset_commands.h"

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "path_guard/path_guard.h"

namespace veldrane {

VoidResult save_preset(AppState& state, std::string_view name, std::string_view path) {
  // The path is guarded before the session lock is taken, so a refused path fails without touching
  // the session.
  auto target = guard_output_file(path, {"json"});
  if (!target) return fail(target.error());
  // The lock stays held through the write, so no update lands between reading and writing.
  return with_session(state, [&](const Session& session) {
    return write_preset_file(*target, Preset{std::string(name), session.tracks});
  });
}

Result<std::vector<PresetTrack>> load_preset(std::string_view path) {
  auto source = guard_existing_file(path, {"json"});
  if (!source) return fail(source.error());
  auto preset = read_preset_file(*source);
  if (!preset) return fail(preset.error());
  // Only the tracks are returned; the stored preset name is dropped.
  return std::move(preset->tracks);
}

std::vector<CommandEntry> preset_command_entries() {
  return {
      {"save_preset", RunKind::Sync,
       takes(arg::text("name"), arg::text("path"))
           .then([](CommandContext& ctx, const std::string& name, const std::string& path) {
             return answer_null(save_preset(ctx.state, name, path));
           })},
      {"load_preset", RunKind::Sync,
       takes(arg::text("path")).then([](CommandContext&, const std::string& path) {
         return answer_array(load_preset(path));
       })},
  };
}

}  // namespace veldrane
