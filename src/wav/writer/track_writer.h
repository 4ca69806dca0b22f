#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/app_error.h"
#include "platform/temporary_file.h"
#include "wav/reader/wav_header.h"
#include "wav/writer/sample_convert.h"

namespace veldrane {

inline constexpr std::size_t kWavOutputHeaderBytes = 68;
// The largest data chunk whose RIFF size (data + 60) still fits the header's 32-bit field.
inline constexpr std::uint64_t kMaxWavDataBytes = 4'294'967'295ULL - 60;

// Export "{path} would hold {n} bytes of samples, more than a WAV file can hold (4294967235)".
AppError data_too_large_error(const std::filesystem::path& path, std::uint64_t data_bytes);

// The 68-byte WAVE_FORMAT_EXTENSIBLE header of an exported file, both sizes 0.
std::array<std::uint8_t, kWavOutputHeaderBytes> wav_output_header(std::uint16_t channels, std::uint32_t sample_rate,
                                                                  OutputFormat format);

// One exported file (one or two channels) being written. The file is written under a temporary
// name beside its final one and only renamed to it by `commit`, in one step over the file there,
// so the name never leads to a half-written file and keeps its old file until then. A writer
// dropped before `commit` removes its temporary file.
class TrackWriter {
 public:
  TrackWriter(TrackWriter&& other) noexcept;
  TrackWriter& operator=(TrackWriter&& other) noexcept;
  TrackWriter(const TrackWriter&) = delete;
  TrackWriter& operator=(const TrackWriter&) = delete;
  ~TrackWriter();

  const std::filesystem::path& path() const { return path_; }
  const std::vector<std::uint64_t>& channels() const { return channels_; }
  std::uint16_t source_channels() const { return source_channels_; }
  std::uint16_t source_bytes() const { return source_bytes_; }
  OutputFormat output_format() const { return output_format_; }
  // Bytes of one output frame.
  std::size_t frame_bytes() const { return channels_.size() * output_sample_bytes(output_format_); }
  // Sample bytes converted so far (written or still buffered).
  std::uint64_t data_bytes() const { return data_bytes_; }

  // Room left in the write buffer, in frames.
  std::size_t free_frames() const;
  // Converts source frames [first, first + count) of `block` (whole source frames of one card)
  // into the write buffer; `count` must not exceed `free_frames()`.
  void convert_frames(const std::uint8_t* block, std::size_t first, std::size_t count);
  // The same into `out`, as consecutive output frames; safe from several threads at once.
  void convert_frames(const std::uint8_t* block, std::size_t first, std::size_t count, std::uint8_t* out) const;
  // Writes the buffered bytes out in one write: Export "Write error: {}".
  VoidResult write_buffered();
  // Writes `frames` converted output frames as the file's frames from `first_frame` on, at their
  // place, without the write buffer; several threads may write parts that do not overlap at once.
  // Export "Write error: {}".
  VoidResult write_at(std::uint64_t first_frame, const std::uint8_t* converted, std::size_t frames) const;
  // After writes at their place: the file holds `frames` frames, the size `finish` records.
  void set_written_frames(std::uint64_t frames) { data_bytes_ = frames * frame_bytes(); }
  // Writes what is buffered and the final sizes, and closes the file, still under its temporary
  // name.
  VoidResult finish();
  // Renames the finished file over its name: Export "Failed to rename the finished file to {}: {}",
  // and the temporary stays until the writer is dropped.
  VoidResult commit();

 private:
  friend Result<TrackWriter> create_track_writer(const std::filesystem::path& path, const WavHeader& format,
                                                 std::vector<std::uint64_t> channels, OutputFormat output_format);
  TrackWriter() = default;
  void discard() noexcept;

  std::filesystem::path path_;
  std::optional<ReplacingFile> file_;  // until commit
  std::vector<std::uint64_t> channels_;
  std::uint16_t source_channels_ = 0;
  std::uint16_t source_bytes_ = 0;
  OutputFormat output_format_ = OutputFormat::Int24;
  ChannelConverter convert_ = nullptr;
  std::uint64_t data_bytes_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t buffered_ = 0;
};

// Removes the temporary file of every export file still being written. The application calls it
// on its way out (the window closed during an export): the process then ends without unwinding
// the export, whose writers would otherwise leave their full-size hidden files behind.
void remove_unfinished_export_files() noexcept;

// Creates the file for `path` (under a temporary name in the same folder) with its header. The
// card channels must lie inside a source frame of `format`.
Result<TrackWriter> create_track_writer(const std::filesystem::path& path, const WavHeader& format,
                                        std::vector<std::uint64_t> channels, OutputFormat output_format);
// Converts and appends `frames` whole source frames of `block`.
VoidResult write_track_frames(TrackWriter& writer, const std::uint8_t* block, std::uint64_t frames);
// Completes the file and moves it to its name; the writer is spent either way.
VoidResult finalize_track_writer(TrackWriter&& writer);

}  // namespace veldrane
