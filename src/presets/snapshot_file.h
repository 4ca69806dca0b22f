#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/json_writer.h"
#include "base/record_reader.h"
#include "session/session.h"

namespace veldrane {

// A snapshot track carries exactly a track row's four fields, in its JSON form.
using SnapshotTrack = TrackConfig;

struct Snapshot {
  std::string name;
  std::string created_at;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  std::uint64_t ref_channel = 0;
  std::vector<SnapshotTrack> tracks;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct SnapshotFile {
  std::uint32_t version = 0;
  std::vector<Snapshot> snapshots;
};

inline constexpr std::string_view kSnapshotFileName = ".veldrane-snapshots.json";
inline constexpr std::uint32_t kSnapshotFileVersion = 1;

void write_json(JsonWriter& out, const Snapshot& snapshot);
void write_json(JsonWriter& out, const SnapshotFile& file);

const RecordSpec<SnapshotTrack>& snapshot_track_spec();
const RecordSpec<Snapshot>& snapshot_spec();
const RecordSpec<SnapshotFile>& snapshot_file_spec();

// The folder's snapshot file.
std::filesystem::path snapshot_file_path(const std::filesystem::path& folder);

// Every changing operation reads the whole file, changes the list and writes it back; a file
// that cannot be read or parsed, or has another version, fails the operation and is left alone.
Result<std::vector<Snapshot>> load_snapshots(const std::filesystem::path& folder);
VoidResult save_snapshots(const std::filesystem::path& folder, const std::vector<Snapshot>& snapshots);
VoidResult add_snapshot(const std::filesystem::path& folder, const Snapshot& snapshot, bool overwrite);
VoidResult delete_snapshot_named(const std::filesystem::path& folder, std::string_view name);
VoidResult rename_snapshot_named(const std::filesystem::path& folder, std::string_view old_name,
                                 std::string_view new_name);

}  // namespace veldrane
