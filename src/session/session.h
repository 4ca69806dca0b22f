#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "base/json_writer.h"
#include "wav/reader/wav_header.h"

namespace veldrane {

enum class TrackMode : std::uint8_t { Mono = 0, StereoLeft = 1, StereoRight = 2 };
enum class RecordingMode : std::uint8_t { SingleSd = 0, DualSdCard1 = 1, DualSdCard2 = 2 };

std::string_view track_mode_name(TrackMode mode);
std::string_view recording_mode_name(RecordingMode mode);

struct TrackConfig {
  std::uint64_t index = 0;
  std::string name;
  TrackMode mode = TrackMode::Mono;
  bool enabled = true;

  friend bool operator==(const TrackConfig&, const TrackConfig&) = default;
};

struct Tag {
  std::uint64_t sample_position = 0;
  double time_seconds = 0;

  friend bool operator==(const Tag&, const Tag&) = default;
};

// The loaded recording: one or two cards of numbered WAV files sharing one format.
struct Session {
  std::filesystem::path sd1_folder;
  std::optional<std::filesystem::path> sd2_folder;
  std::vector<std::filesystem::path> sd1_files;
  std::vector<std::filesystem::path> sd2_files;
  WavHeader format;  // the first SD1 file's header
  std::uint64_t sd1_total_frames = 0;
  std::uint64_t sd2_total_frames = 0;
  // Each file's frames when the session was loaded, in list order; readers hold the files to them.
  std::vector<std::uint64_t> sd1_file_frames;
  std::vector<std::uint64_t> sd2_file_frames;
  std::uint16_t total_channels = 0;
  std::vector<TrackConfig> tracks;
  std::string recording_date;  // "%Y%m%d"
  std::vector<Tag> tags;
  RecordingMode recording_mode = RecordingMode::SingleSd;
  bool file_count_mismatch = false;
};

Result<Session> load_session_folders(const std::filesystem::path& sd1,
                                     const std::optional<std::filesystem::path>& sd2);
Result<std::vector<std::filesystem::path>> list_wav_files(const std::filesystem::path& folder);
bool is_numbered_wav(const std::filesystem::path& path);
// The rule behind is_numbered_wav, on a file name as UTF-8 text: whoever must know whether a name
// would be taken for one of a recording's files asks this, so it never disagrees with the scan.
bool is_numbered_wav_name(std::string_view file_name);
VoidResult check_file_sequence(const std::vector<std::filesystem::path>& files);
Result<std::vector<std::uint64_t>> file_frame_counts(const std::vector<std::filesystem::path>& files);
std::vector<TrackConfig> default_track_list(std::uint64_t first, std::uint64_t end);
std::string format_recording_date(std::time_t time);

// Where a session-wide channel index lives: the card's files, the channel within the card and
// the card's frame count. "Channel index {} out of range" otherwise.
struct ChannelLocation {
  std::vector<std::filesystem::path> files;
  std::uint64_t channel_in_card = 0;
  std::uint64_t total_frames = 0;
  bool on_sd2 = false;
};
Result<ChannelLocation> locate_channel(const Session& session, std::uint64_t channel_index);

// The description sent to the front end.
struct SessionInfo {
  std::string sd1_folder;
  std::optional<std::string> sd2_folder;
  std::uint64_t sd1_file_count = 0;
  std::uint64_t sd2_file_count = 0;
  std::uint16_t total_channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t total_frames = 0;
  double duration_seconds = 0;
  std::vector<TrackConfig> tracks;
  std::string recording_date;
  std::vector<Tag> tags;
  RecordingMode recording_mode = RecordingMode::SingleSd;
  bool file_count_mismatch = false;
  // Each card's own length, so that two cards of different recordings can be told apart.
  std::uint64_t sd1_total_frames = 0;
  std::uint64_t sd2_total_frames = 0;
};

SessionInfo session_info_from(const Session& session);

void write_json(JsonWriter& out, const TrackConfig& track);
void write_json(JsonWriter& out, const Tag& tag);
void write_json(JsonWriter& out, const SessionInfo& info);
void write_track_mode_field(JsonWriter& out, TrackMode mode);
void write_tracks_field(JsonWriter& out, const std::vector<TrackConfig>& tracks);
void write_tags_field(JsonWriter& out, const std::vector<Tag>& tags);
void write_recording_mode_field(JsonWriter& out, RecordingMode mode);

}  // namespace veldrane
