#include "commands/export_commands.h"

#include <exception>
#include <string>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"
#include "path_guard/path_guard.h"
#include "platform/paths.h"

namespace veldrane {

Result<ExportResult> export_tracks(AppState& state, Runtime& runtime, const ExportTracksArgs& args,
                                   const ExportProgressSink& progress, const ExportTuning& tuning) {
  ExportRequest request;
  request.output_format =
      args.output_format ? parse_output_format(*args.output_format).value_or(OutputFormat::Int24) : OutputFormat::Int24;
  auto folder = guard_output_directory(args.output_dir);
  if (!folder) return fail(folder.error());
  if (!path_utf8(*folder)) return fail(AppError::validation("Output path is not valid UTF-8"));
  request.output_dir = std::move(*folder);
  request.start_frame = args.start_frame;
  request.end_frame = args.end_frame;
  request.file_suffix = args.file_suffix;

  auto source = with_session(state, [](const Session& s) {
    return ExportSource{s.tracks,           s.sd1_files,        s.sd2_files,       s.format,
                        s.sd1_total_frames, s.sd2_total_frames, s.sd1_file_frames, s.sd2_file_frames};
  });
  if (!source) return fail(source.error());

  try {
    return runtime.run_blocking([&] { return run_export_job(*source, request, progress, tuning); });
  } catch (const std::exception& failure) {
    return fail(AppError::validation(std::string("Export thread failed: ") + failure.what()));
  }
}

namespace {

CommandAnswer answer_text_list(const Result<std::vector<std::string>>& result) {
  if (!result) return reject(result.error().full_text());
  JsonWriter out;
  out.begin_array();
  for (const auto& text : *result) out.string(text);
  out.end_array();
  return out.take();
}

CommandAnswer export_tracks_entry(CommandContext& ctx) {
  ExportTracksArgs args;
  auto output_dir = ctx.args.text("outputDir");
  if (!output_dir) return reject(output_dir.error());
  auto start_frame = ctx.args.optional_frame("startFrame");
  if (!start_frame) return reject(start_frame.error());
  auto end_frame = ctx.args.optional_frame("endFrame");
  if (!end_frame) return reject(end_frame.error());
  auto file_suffix = ctx.args.optional_text("fileSuffix");
  if (!file_suffix) return reject(file_suffix.error());
  auto output_format = ctx.args.optional_text("outputFormat");
  if (!output_format) return reject(output_format.error());
  auto channel = ctx.args.progress_channel("onProgress");
  if (!channel) return reject(channel.error());
  args = {std::move(*output_dir), *start_frame, *end_frame, std::move(*file_suffix), std::move(*output_format)};
  // A record that cannot be delivered is dropped; the export goes on.
  auto send = [sender = *channel](const ExportProgress& record) { sender->send(to_json(record)); };
  return answer_json(export_tracks(ctx.state, ctx.runtime, args, send));
}

CommandAnswer check_duplicate_names_entry(CommandContext& ctx) {
  auto output_dir = ctx.args.text("outputDir");
  if (!output_dir) return reject(output_dir.error());
  auto names = ctx.args.text_list("names");
  if (!names) return reject(names.error());
  auto file_suffix = ctx.args.optional_text("fileSuffix");
  if (!file_suffix) return reject(file_suffix.error());
  return answer_text_list(check_duplicate_names(*output_dir, *names, *file_suffix));
}

CommandAnswer reveal_in_finder_entry(CommandContext& ctx) {
  auto path = ctx.args.text("path");
  if (!path) return reject(path.error());
  return answer_null(reveal_in_finder(*path));
}

}  // namespace

std::vector<CommandEntry> export_command_entries() {
  return {
      {"export_tracks", RunKind::Task, export_tracks_entry},
      {"check_duplicate_names", RunKind::Sync, check_duplicate_names_entry},
      {"reveal_in_finder", RunKind::Sync, reveal_in_finder_entry},
  };
}

}  // namespace veldrane
