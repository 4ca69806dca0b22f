/*
 * Keeps a folder's snapshots in one versioned JSON file. `write_json` and the specs define the
 * same field layout for writing and reading. `load_snapshots` treats a file it cannot find as an
 * empty list but rejects unreadable text, a bad layout or another version. Add, delete and rename
 * each load the whole list, change it in memory and save the whole file back, so nothing is
 * written when a step before saving fails.
 */
#include "presets/snapshot_file.h"

#include <algorithm>

#include "presets/text_file.h"
#include "presets/track_record.h"

namespace veldrane {

namespace {

AppError already_exists(std::string_view name) {
  return AppError::validation("Snapshot '" + std::string(name) + "' already exists");
}

AppError not_found(std::string_view name) {
  return AppError::validation("Snapshot '" + std::string(name) + "' not found");
}

}  // namespace

void write_json(JsonWriter& out, const Snapshot& snapshot) {
  out.begin_object();
  out.key("name").string(snapshot.name);
  out.key("created_at").string(snapshot.created_at);
  out.key("start_frame").u64(snapshot.start_frame);
  out.key("end_frame").u64(snapshot.end_frame);
  out.key("ref_channel").u64(snapshot.ref_channel);
  write_tracks_field(out, snapshot.tracks);
  out.end_object();
}

// The version is written before the list, and each snapshot uses the writer above.
void write_json(JsonWriter& out, const SnapshotFile& file) {
  out.begin_object();
  out.key("version").u64(file.version);
  out.key("snapshots").begin_array();
  for (const auto& snapshot : file.snapshots) write_json(out, snapshot);
  out.end_array();
  out.end_object();
}

const RecordSpec<SnapshotTrack>& snapshot_track_spec() {
  static const auto spec = track_record_spec<SnapshotTrack>("SnapshotTrack", read_u64_value);
  return spec;
}

const RecordSpec<Snapshot>& snapshot_spec() {
  static const RecordSpec<Snapshot> spec(
      "Snapshot", {
                      value_field("name", &Snapshot::name, string_from_value),
                      value_field("created_at", &Snapshot::created_at, string_from_value),
                      value_field("start_frame", &Snapshot::start_frame, read_u64_value),
                      value_field("end_frame", &Snapshot::end_frame, read_u64_value),
                      value_field("ref_channel", &Snapshot::ref_channel, read_u64_value),
                      record_list_field("tracks", &Snapshot::tracks, snapshot_track_spec()),
                  });
  return spec;
}

const RecordSpec<SnapshotFile>& snapshot_file_spec() {
  // The version is read as a 32-bit number and checked only after the whole file has parsed.
  static const RecordSpec<SnapshotFile> spec(
      "SnapshotFile", {
                          value_field("version", &SnapshotFile::version, read_u32_value),
                          record_list_field("snapshots", &SnapshotFile::snapshots, snapshot_spec()),
                      });
  return spec;
}

std::filesystem::path snapshot_file_path(const std::filesystem::path& folder) {
  return folder / std::string(kSnapshotFileName);
}

Result<std::vector<Snapshot>> load_snapshots(const std::filesystem::path& folder) {
  const std::filesystem::path path = snapshot_file_path(folder);
  // No metadata (no file, no folder, no access, or a name the system cannot hold) means no
  // snapshots yet.
  if (contains_nul(path)) return std::vector<Snapshot>{};
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A failed status query counts as no file, but once the file exists, a read failure is reported.
  if (ec || !std::filesystem::exists(status)) return std::vector<Snapshot>{};
  auto text = read_text_file(path);
  if (!text) return fail(text.error());
  auto file = snapshot_file_spec().read_text(*text);
  if (!file) return fail(AppError::validation("Invalid snapshot file: " + file.error()));
  // The version must match exactly; any other number, higher or lower, is refused with the number
  // read.
  if (file->version != kSnapshotFileVersion) {
    return fail(AppError::validation("Unsupported snapshot file version: " + std::to_string(file->version)));
  }
  return std::move(file->snapshots);
}

VoidResult save_snapshots(const std::filesystem::path& folder, const std::vector<Snapshot>& snapshots) {
  // Saving always stamps the current version.
  const SnapshotFile file{kSnapshotFileVersion, snapshots};
  return write_text_file(snapshot_file_path(folder), to_json(file, true));
}

VoidResult add_snapshot(const std::filesystem::path& folder, const Snapshot& snapshot, bool overwrite) {
  auto snapshots = load_snapshots(folder);
  if (!snapshots) return fail(snapshots.error());
  // Names are compared exactly, with case mattering, and the first match is used.
  auto same_name = std::find_if(snapshots->begin(), snapshots->end(),
                                [&](const Snapshot& s) { return s.name == snapshot.name; });
  if (same_name == snapshots->end()) {
    // New snapshots go at the end, while an overwrite keeps the old one's place in the list.
    snapshots->push_back(snapshot);
  } else if (overwrite) {
    *same_name = snapshot;
  } else {
    return fail(already_exists(snapshot.name));
  }
  return save_snapshots(folder, *snapshots);
}

VoidResult delete_snapshot_named(const std::filesystem::path& folder, std::string_view name) {
  auto snapshots = load_snapshots(folder);
  if (!snapshots) return fail(snapshots.error());
  // Every snapshot with the name is removed, duplicates included, and the count decides "not
  // found".
  const auto removed = std::erase_if(*snapshots, [&](const Snapshot& s) { return s.name == name; });
  if (removed == 0) return fail(not_found(name));
  return save_snapshots(folder, *snapshots);
}

VoidResult rename_snapshot_named(const std::filesystem::path& folder, std::string_view old_name,
                                 std::string_view new_name) {
  auto snapshots = load_snapshots(folder);
  if (!snapshots) return fail(snapshots.error());
  const auto named = [&](std::string_view name) {
    return std::find_if(snapshots->begin(), snapshots->end(), [&](const Snapshot& s) { return s.name == name; });
  };
  // The new name is checked first, so renaming "A" to "A" fails with "Snapshot 'A' already
  // exists".
  if (named(new_name) != snapshots->end()) return fail(already_exists(new_name));
  auto target = named(old_name);
  if (target == snapshots->end()) return fail(not_found(old_name));
  // Only the name changes, and the list keeps its order.
  target->name = std::string(new_name);
  return save_snapshots(folder, *snapshots);
}

}  // namespace veldrane
