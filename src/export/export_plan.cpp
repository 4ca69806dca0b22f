#include "export/export_plan.h"

#include <algorithm>
#include <map>

#include "platform/paths.h"
#include "wav/writer/track_writer.h"

namespace veldrane {

namespace {

using std::to_string;

// A channel as its row names it: "Ch 1" for index 0.
std::string channel_name(std::uint64_t index) { return "Ch " + to_string(index + 1); }

// "Track '{}' cannot be exported: Ch {} is not in the recording"
AppError channel_missing_error(const ExportJob& job) {
  return AppError::export_error("Track '" + job.name + "' cannot be exported: " + channel_name(job.channels[0]) +
                                " is not in the recording");
}
// "Track '{}' cannot be exported: its right channel Ch {} is not in the recording"
AppError right_channel_missing_error(const ExportJob& job) {
  return AppError::export_error("Track '" + job.name + "' cannot be exported: its right channel " +
                                channel_name(job.channels[1]) + " is not in the recording");
}
// "Track '{}' cannot be exported: stereo channels Ch {} and Ch {} are on different cards"
AppError pair_split_error(const ExportJob& job) {
  return AppError::export_error("Track '" + job.name + "' cannot be exported: stereo channels " +
                                channel_name(job.channels[0]) + " and " + channel_name(job.channels[1]) +
                                " are on different cards");
}
// "Tracks '{}' and '{}' would both be written to {}"
AppError duplicate_file_error(std::string_view first, std::string_view second, std::string_view file) {
  return AppError::export_error("Tracks '" + std::string(first) + "' and '" + std::string(second) +
                                "' would both be written to " + std::string(file));
}
// "Track '{}' cannot be exported into the recording's folder: its file would be read as part of the recording"
AppError recording_folder_name_error(std::string_view name) {
  return AppError::export_error("Track '" + std::string(name) +
                                "' cannot be exported into the recording's folder: its file would be read as part "
                                "of the recording");
}
// "Cannot write {}: the recording's block align {} differs from {} channels of {} bytes"
AppError block_align_error(std::string_view file, std::uint16_t block_align, const WavHeader& format) {
  return AppError::export_error("Cannot write " + std::string(file) + ": the recording's block align " +
                                to_string(block_align) + " differs from " + to_string(format.channels) +
                                " channels of " + to_string(format.bits_per_sample / 8) + " bytes");
}

// Places a job on one card: every channel on SD2 (index n or more, taken minus n) or every
// channel on SD1, inside that card's channel count.
Result<PlacedJob> place_job(const ExportJob& job, std::uint16_t card_channels, bool has_sd2) {
  PlacedJob placed;
  const std::uint64_t n = card_channels;
  const std::uint64_t recorded = has_sd2 ? 2 * n : n;
  if (job.channels[0] >= recorded) return fail(channel_missing_error(job));
  if (job.channels.size() == 2 && job.channels[1] >= recorded) return fail(right_channel_missing_error(job));
  placed.on_sd2 = job.channels[0] >= n;
  for (std::uint64_t c : job.channels) {
    if ((c >= n) != placed.on_sd2) return fail(pair_split_error(job));
    placed.card_channels.push_back(placed.on_sd2 ? c - n : c);
  }
  return placed;
}

}  // namespace

std::vector<ExportJob> build_export_jobs(const std::vector<TrackConfig>& tracks) {
  std::vector<ExportJob> jobs;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackConfig& track = tracks[i];
    if (!track.enabled) continue;
    if (track.mode == TrackMode::Mono) {
      jobs.push_back({track.name, {track.index}});
    } else if (track.mode == TrackMode::StereoLeft) {
      const std::uint64_t right = i + 1 < tracks.size() ? tracks[i + 1].index : track.index + 1;
      jobs.push_back({track.name, {track.index, right}});
      ++i;  // the partner is consumed
    }
  }
  return jobs;
}

// The scan matches the extension ignoring ASCII case and digits have no case, so a name it does
// not take cannot replace a recording file on a volume that ignores case either.
VoidResult RecordingFolderCheck::operator()(std::string_view track_name, std::string_view file_name) {
  if (!is_numbered_wav_name(file_name)) return {};
  if (!holds_recording_) {
    auto recording_files = list_wav_files(folder_);
    if (!recording_files) return fail(recording_files.error());
    holds_recording_ = !recording_files->empty();
  }
  if (*holds_recording_) return fail(recording_folder_name_error(track_name));
  return {};
}

std::string export_file_name(std::string_view name, const std::optional<std::string>& suffix) {
  std::string file(name);
  if (suffix && !suffix->empty()) file += "_" + *suffix;
  std::replace_if(file.begin(), file.end(), [](char c) { return !is_file_name_character(c); }, '_');
  return file + ".wav";
}

Result<std::vector<PlacedJob>> place_export_jobs(const std::vector<ExportJob>& jobs, const WavHeader& format,
                                                 const CardShape& sd1, const std::optional<CardShape>& sd2,
                                                 const ExportRequest& request, const ExportRange& frames) {
  const std::uint64_t source_bytes = format.bits_per_sample / 8;
  std::vector<PlacedJob> placed;
  std::map<std::string, std::string_view> names_taken;
  RecordingFolderCheck recording_folder(request.output_dir);
  for (const auto& job : jobs) {
    auto place = place_job(job, format.channels, sd2.has_value());
    if (!place) return fail(place.error());
    place->file_name = export_file_name(job.name, request.file_suffix);
    if (auto allowed = recording_folder(job.name, place->file_name); !allowed) return fail(allowed.error());
    if (auto [it, inserted] = names_taken.try_emplace(place->file_name, job.name); !inserted) {
      return fail(duplicate_file_error(it->second, job.name, place->file_name));
    }
    // Conversion steps through a block by channels x bytes per sample, so the frames the readers
    // deliver must be exactly that size.
    const CardShape& card = place->on_sd2 ? *sd2 : sd1;
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(format.channels) * source_bytes;
    for (std::uint16_t block_align : {format.block_align, card.block_align}) {
      if (block_align != frame_bytes) return fail(block_align_error(place->file_name, block_align, format));
    }
    const std::uint64_t available = card.total_frames > frames.start ? card.total_frames - frames.start : 0;
    const std::uint64_t data_bytes =
        std::min(frames.range, available) * job.channels.size() * output_sample_bytes(request.output_format);
    if (data_bytes > kMaxWavDataBytes) {
      return fail(data_too_large_error(request.output_dir / place->file_name, data_bytes));
    }
    placed.push_back(std::move(*place));
  }
  return placed;
}

}  // namespace veldrane
