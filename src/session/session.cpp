/*
 * Loads a recording from one or two folders of numbered WAV files into a Session. For each card,
 * load_session_folders lists the numbered files in name order, checks that they run 1, 2, 3
 * without gaps, checks every file against the first SD1 file's sample format and sums per-file
 * frame counts. Tracks, the recording date and the optional log data are filled in only after both
 * cards pass, so any failure returns the first error and no partial session. locate_channel then
 * maps a session-wide channel index onto one card.
 */
#include "session/session.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "session/se_log.h"
#include "base/utf8.h"
#include "platform/folder.h"
#include "platform/paths.h"

namespace veldrane {

namespace {

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// Splits a file name at its last dot; a name whose only dot is its first character has no
// extension.
NameParts split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A trailing dot gives an empty extension; for example, "1." splits into stem "1" and extension
  // "".
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Only A to Z are folded, so other bytes, including non-ASCII ones, must match exactly, and texts
// of different lengths never match.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Accepts digits only, with no sign or spaces, and fails on empty text or on a value above 2^64−1,
// so "18446744073709551616" is rejected rather than wrapped.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::string padded_number(std::uint64_t number) {
  char text[32];
  // Pads to at least eight digits, for example 12 becomes "00000012"; longer numbers print in
  // full.
  std::snprintf(text, sizeof text, "%08llu", static_cast<unsigned long long>(number));
  return text;
}

// Parses every file in order and checks it against `format`; the first failure, parse error or
// mismatch, ends the check.
VoidResult check_formats(const std::vector<std::filesystem::path>& files, const WavHeader& format,
                         std::string_view prefix, std::string_view suffix) {
  for (const auto& file : files) {
    auto header = parse_wav_header(file);
    if (!header) return fail(header.error());
    if (!same_sample_format(*header, format)) {
      return fail(AppError::wav_format(std::string(prefix) + path_display(file) + std::string(suffix)));
    }
  }
  return {};
}

std::uint64_t sum_frames(const std::vector<std::uint64_t>& counts) {
  std::uint64_t total = 0;
  for (std::uint64_t n : counts) total += n;
  return total;
}

std::string recording_date_of(const std::filesystem::path& file) {
  // When the file's modification time cannot be read, the current time is used instead.
  return format_recording_date(modified_time(file).value_or(std::time(nullptr)));
}

}  // namespace

bool is_numbered_wav_name(std::string_view file_name) {
  const NameParts parts = split_name(file_name);
  // Needs a non-empty all-digit stem and a "wav" extension in any case: "0001.WAV" and "1.wav"
  // pass, while "a1.wav", ".wav" and "1.wav.bak" fail.
  if (!parts.extension || !equals_ignoring_ascii_case(*parts.extension, "wav") || parts.stem.empty()) return false;
  return std::all_of(parts.stem.begin(), parts.stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_numbered_wav(const std::filesystem::path& path) {
  // A name that cannot be turned into UTF-8 becomes empty text, which the rule rejects.
  return is_numbered_wav_name(path_utf8(path.filename()).value_or(""));
}

Result<std::vector<std::filesystem::path>> list_wav_files(const std::filesystem::path& folder) {
  auto names = folder_entries(folder);
  if (!names) return fail(names.error());
  std::vector<std::filesystem::path> files;
  for (const auto& name : *names) {
    std::filesystem::path path = folder / name;
    if (is_numbered_wav(path)) files.push_back(std::move(path));
  }
  // One folder: component-wise path order is the byte order of the names.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  return files;
}

VoidResult check_file_sequence(const std::vector<std::filesystem::path>& files) {
  // Numbering must start at 1 and rise by one per file; for example, 00000001, 00000002, 00000004
  // fails with "expected 00000003.WAV but next file is 00000004.WAV".
  std::uint64_t expected = 1;
  for (const auto& file : files) {
    const std::optional<std::string> name = path_utf8(file.filename());
    // An unconvertible name yields an empty stem, which parse_u64 rejects, so it is reported as an
    // invalid name.
    const std::string_view stem = name ? split_name(*name).stem : std::string_view();
    const auto number = parse_u64(stem);
    if (!number) return fail(AppError::validation("Invalid file name: " + std::string(stem)));
    if (*number != expected) {
      return fail(AppError::validation("Missing file in sequence: expected " + padded_number(expected) +
                                       ".WAV but next file is " + padded_number(*number) + ".WAV"));
    }
    ++expected;
  }
  return {};
}

Result<std::vector<std::uint64_t>> file_frame_counts(const std::vector<std::filesystem::path>& files) {
  std::vector<std::uint64_t> counts;
  counts.reserve(files.size());
  for (const auto& file : files) {
    auto header = parse_wav_header(file);
    if (!header) return fail(header.error());
    // Frames are data bytes divided by bytes per frame, rounded down; for example, 4,800,000 bytes
    // at a block align of 12 is 400,000 frames. A zero block align counts as no frames rather than
    // dividing by zero.
    counts.push_back(header->block_align == 0 ? 0 : header->data_len / header->block_align);
  }
  return counts;
}

std::vector<TrackConfig> default_track_list(std::uint64_t first, std::uint64_t end) {
  std::vector<TrackConfig> tracks;
  // An empty or reversed range gives no tracks.
  if (end <= first) return tracks;
  tracks.reserve(end - first);
  for (std::uint64_t i = first; i < end; ++i) {
    // Indices start at zero but names at one, so index 0 is "Ch 1"; every track starts mono and
    // enabled.
    tracks.push_back(TrackConfig{i, "Ch " + std::to_string(i + 1), TrackMode::Mono, true});
  }
  return tracks;
}

std::string format_recording_date(std::time_t time) {
  const std::optional<std::tm> local = local_time(time);
  // If the time cannot be converted to local time, the date is empty text.
  if (!local) return {};
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d", &*local);
  return std::string(text, n);
}

Result<Session> load_session_folders(const std::filesystem::path& sd1,
                                     const std::optional<std::filesystem::path>& sd2) {
  auto sd1_files = list_wav_files(sd1);
  if (!sd1_files) return fail(sd1_files.error());
  if (sd1_files->empty()) return fail(AppError::validation("No WAV files found in " + path_display(sd1)));
  if (auto ok = check_file_sequence(*sd1_files); !ok) return fail(ok.error());

  auto format = parse_wav_header(sd1_files->front());
  if (!format) return fail(format.error());
  // The first SD1 file is the reference format, so only the files after it are checked against it.
  const std::vector<std::filesystem::path> further(sd1_files->begin() + 1, sd1_files->end());
  if (auto ok = check_formats(further, *format, "File ", " has incompatible format"); !ok) return fail(ok.error());
  auto sd1_counts = file_frame_counts(*sd1_files);
  if (!sd1_counts) return fail(sd1_counts.error());

  Session session;
  session.format = *format;
  session.sd1_total_frames = sum_frames(*sd1_counts);
  session.sd1_file_frames = std::move(*sd1_counts);
  session.total_channels = format->channels;

  if (sd2) {
    auto sd2_files = list_wav_files(*sd2);
    if (!sd2_files) return fail(sd2_files.error());
    if (sd2_files->empty()) {
      return fail(AppError::validation("No WAV files found in SD2 folder: " + path_display(*sd2)));
    }
    if (auto ok = check_file_sequence(*sd2_files); !ok) return fail(ok.error());
    // Every SD2 file, including its first, must match the SD1 reference format.
    if (auto ok = check_formats(*sd2_files, *format, "SD2 file ", " has incompatible format with SD1"); !ok) {
      return fail(ok.error());
    }
    auto sd2_counts = file_frame_counts(*sd2_files);
    if (!sd2_counts) return fail(sd2_counts.error());
    session.sd2_total_frames = sum_frames(*sd2_counts);
    session.sd2_file_frames = std::move(*sd2_counts);
    // The channel count is doubled because both cards are taken to carry the reference format's
    // channel count.
    session.total_channels = static_cast<std::uint16_t>(2 * format->channels);
    session.sd2_files = std::move(*sd2_files);
  }

  session.tracks = default_track_list(0, session.total_channels);
  session.recording_date = recording_date_of(sd1_files->front());
  // The log is read only from the SD1 folder; a missing or short log leaves tags empty, the mode
  // single-card and no mismatch flagged.
  if (auto log = read_se_log(sd1)) {
    session.tags = std::move(log->tags);
    session.recording_mode = log->recording_mode;
    session.file_count_mismatch = sd1_files->size() != log->file_count;
  }
  session.sd1_folder = sd1;
  session.sd2_folder = sd2;
  // The SD1 list is moved in last because its front file was still needed for the date and the
  // count check above.
  session.sd1_files = std::move(*sd1_files);
  return session;
}

Result<ChannelLocation> locate_channel(const Session& session, std::uint64_t channel_index) {
  const std::uint64_t card_channels = session.format.channels;
  // With 8-channel cards, indices 0 to 7 are on SD1, and index 11 maps to SD2 channel 3.
  if (channel_index < card_channels) {
    return ChannelLocation{session.sd1_files, channel_index, session.sd1_total_frames, false};
  }
  // Because sd2_files must also be non-empty, a one-card session refuses every index from the card
  // width upward.
  if (channel_index < session.total_channels && !session.sd2_files.empty()) {
    return ChannelLocation{session.sd2_files, channel_index - card_channels, session.sd2_total_frames, true};
  }
  return fail(AppError::validation("Channel index " + std::to_string(channel_index) + " out of range"));
}

}  // namespace veldrane
