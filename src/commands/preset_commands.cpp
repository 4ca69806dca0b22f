#include "commands/preset_commands.h"

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "path_guard/path_guard.h"

namespace veldrane {

VoidResult save_preset(AppState& state, std::string_view name, std::string_view path) {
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
  return std::move(preset->tracks);
}

namespace {

template <class T>
CommandAnswer answer_array(const Result<std::vector<T>>& result, void (*write)(JsonWriter&, const T&)) {
  if (!result) return reject(result.error().full_text());
  JsonWriter out;
  out.begin_array();
  for (const auto& item : *result) write(out, item);
  out.end_array();
  return out.take();
}

void write_track(JsonWriter& out, const PresetTrack& track) { write_json(out, track); }
void write_name(JsonWriter& out, const std::string& name) { out.string(name); }

}  // namespace

std::vector<CommandEntry> preset_command_entries() {
  return {
      {"save_preset", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto name = ctx.args.text("name");
         if (!name) return reject(name.error());
         auto path = ctx.args.text("path");
         if (!path) return reject(path.error());
         return answer_null(save_preset(ctx.state, *name, *path));
       }},
      {"load_preset", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto path = ctx.args.text("path");
         if (!path) return reject(path.error());
         return answer_array(load_preset(*path), write_track);
       }},
      {"import_csv_names", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto path = ctx.args.text("path");
         if (!path) return reject(path.error());
         return answer_array(import_csv_names(*path), write_name);
       }},
  };
}

}  // namespace veldrane
