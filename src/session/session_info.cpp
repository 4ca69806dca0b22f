/*
 * Builds the front end's SessionInfo from a loaded Session and writes tracks, tags and session
 * info as JSON objects. The per-field writers are shared, so the tracks, tags, recording-mode and
 * track-mode keys are written the same way wherever they appear. Keys come out in exactly the
 * order of the calls.
 */
#include "session/session.h"

#include <algorithm>

#include "platform/paths.h"

namespace veldrane {

std::string_view track_mode_name(TrackMode mode) {
  switch (mode) {
    case TrackMode::Mono: return "Mono";
    case TrackMode::StereoLeft: return "StereoLeft";
    case TrackMode::StereoRight: return "StereoRight";
  }
  // A value outside the three enumerators, such as one cast from a raw byte, is written as "Mono".
  return "Mono";
}

std::string_view recording_mode_name(RecordingMode mode) {
  switch (mode) {
    case RecordingMode::SingleSd: return "SingleSd";
    case RecordingMode::DualSdCard1: return "DualSdCard1";
    case RecordingMode::DualSdCard2: return "DualSdCard2";
  }
  // A value outside the three enumerators is written as "SingleSd".
  return "SingleSd";
}

SessionInfo session_info_from(const Session& session) {
  SessionInfo info;
  info.sd1_folder = path_display(session.sd1_folder);
  if (session.sd2_folder) info.sd2_folder = path_display(*session.sd2_folder);
  info.sd1_file_count = session.sd1_files.size();
  info.sd2_file_count = session.sd2_files.size();
  info.total_channels = session.total_channels;
  info.sample_rate = session.format.sample_rate;
  info.bits_per_sample = session.format.bits_per_sample;
  // The longer card sets the length, so SD1 at 1,000 frames and SD2 at 900 report 1,000.
  info.total_frames = std::max(session.sd1_total_frames, session.sd2_total_frames);
  // For example, 480,000 frames at 48,000 Hz is 10.0 seconds; a zero rate gives 0 instead of
  // dividing by zero.
  info.duration_seconds = info.sample_rate == 0 ? 0.0
                                                : static_cast<double>(info.total_frames) /
                                                      static_cast<double>(info.sample_rate);
  info.tracks = session.tracks;
  info.recording_date = session.recording_date;
  info.tags = session.tags;
  info.recording_mode = session.recording_mode;
  info.file_count_mismatch = session.file_count_mismatch;
  info.sd1_total_frames = session.sd1_total_frames;
  info.sd2_total_frames = session.sd2_total_frames;
  return info;
}

// These names are exactly the ones track_mode_from_value accepts, so a written mode reads back.
void write_track_mode_field(JsonWriter& out, TrackMode mode) { out.key("mode").string(track_mode_name(mode)); }

// Keys come in the order index, name, mode, enabled, the same order track_record_spec reads.
void write_json(JsonWriter& out, const TrackConfig& track) {
  out.begin_object();
  out.key("index").u64(track.index);
  out.key("name").string(track.name);
  write_track_mode_field(out, track.mode);
  out.key("enabled").boolean(track.enabled);
  out.end_object();
}

void write_json(JsonWriter& out, const Tag& tag) {
  out.begin_object();
  out.key("sample_position").u64(tag.sample_position);
  out.key("time_seconds").f64(tag.time_seconds);
  out.end_object();
}

void write_tracks_field(JsonWriter& out, const std::vector<TrackConfig>& tracks) {
  out.key("tracks").begin_array();
  for (const auto& track : tracks) write_json(out, track);
  out.end_array();
}

void write_tags_field(JsonWriter& out, const std::vector<Tag>& tags) {
  out.key("tags").begin_array();
  for (const auto& tag : tags) write_json(out, tag);
  out.end_array();
}

void write_recording_mode_field(JsonWriter& out, RecordingMode mode) {
  out.key("recording_mode").string(recording_mode_name(mode));
}

void write_json(JsonWriter& out, const SessionInfo& info) {
  out.begin_object();
  out.key("sd1_folder").string(info.sd1_folder);
  // The key is always present; a one-card session writes null for it rather than leaving it out.
  out.key("sd2_folder");
  if (info.sd2_folder) {
    out.string(*info.sd2_folder);
  } else {
    out.null();
  }
  out.key("sd1_file_count").u64(info.sd1_file_count);
  out.key("sd2_file_count").u64(info.sd2_file_count);
  out.key("total_channels").u64(info.total_channels);
  out.key("sample_rate").u64(info.sample_rate);
  out.key("bits_per_sample").u64(info.bits_per_sample);
  out.key("total_frames").u64(info.total_frames);
  out.key("duration_seconds").f64(info.duration_seconds);
  write_tracks_field(out, info.tracks);
  out.key("recording_date").string(info.recording_date);
  write_tags_field(out, info.tags);
  write_recording_mode_field(out, info.recording_mode);
  out.key("file_count_mismatch").boolean(info.file_count_mismatch);
  // Both card lengths are sent alongside total_frames, which holds only the larger of the two.
  out.key("sd1_total_frames").u64(info.sd1_total_frames);
  out.key("sd2_total_frames").u64(info.sd2_total_frames);
  out.end_object();
}

}  // namespace veldrane
