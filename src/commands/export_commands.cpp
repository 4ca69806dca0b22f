/*
 * Runs the export_tracks command: it checks the output folder, copies the session's tracks and
 * file data under the session lock, then runs the export job on the runtime's blocking pool, so
 * the session is not held while files are written. The command entry decodes the arguments, turns
 * each progress record into JSON for the caller's channel and answers with the result as JSON.
 */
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
  // A missing format and an unrecognised format both fall back to Int24, so a bad format name
  // never fails the command.
  request.output_format =
      args.output_format ? parse_output_format(*args.output_format).value_or(OutputFormat::Int24) : OutputFormat::Int24;
  auto folder = guard_output_directory(args.output_dir);
  if (!folder) return fail(folder.error());
  // This runs after the folder guard, so a refused folder reports the guard's error first.
  if (!path_utf8(*folder)) return fail(AppError::validation("Output path is not valid UTF-8"));
  request.output_dir = std::move(*folder);
  request.start_frame = args.start_frame;
  request.end_frame = args.end_frame;
  request.file_suffix = args.file_suffix;

  // Only copies leave the lambda, so the export job works on its own data once the lock is
  // released.
  auto source = with_session(state, [](const Session& s) {
    return ExportSource{s.tracks,           s.sd1_files,        s.sd2_files,       s.format,
                        s.sd1_total_frames, s.sd2_total_frames, s.sd1_file_frames, s.sd2_file_frames};
  });
  if (!source) return fail(source.error());

  try {
    // An exception that escapes the job becomes a validation error naming the failure, instead of
    // propagating to the command layer.
    return runtime.run_blocking([&] { return run_export_job(*source, request, progress, tuning); });
  } catch (const std::exception& failure) {
    return fail(AppError::validation(std::string("Export thread failed: ") + failure.what()));
  }
}

namespace {

CommandAnswer export_tracks_entry(CommandContext& ctx, std::string& output_dir, std::optional<std::uint64_t> start_frame,
                                  std::optional<std::uint64_t> end_frame, std::optional<std::string>& file_suffix,
                                  std::optional<std::string>& output_format,
                                  const std::shared_ptr<ProgressChannel>& channel) {
  const ExportTracksArgs args{std::move(output_dir), start_frame, end_frame, std::move(file_suffix),
                              std::move(output_format)};
  // A record that cannot be delivered is dropped; the export goes on.
  auto send = [channel](const ExportProgress& record) { channel->send(to_json(record)); };
  return answer_json(export_tracks(ctx.state, ctx.runtime, args, send));
}

}  // namespace

std::vector<CommandEntry> export_command_entries() {
  return {
      {"export_tracks", RunKind::Task,
       takes(arg::text("outputDir"), arg::optional_frame("startFrame"), arg::optional_frame("endFrame"),
             arg::optional_text("fileSuffix"), arg::optional_text("outputFormat"), arg::progress_channel("onProgress"))
           .then(export_tracks_entry)},
  };
}

}  // namespace veldrane
