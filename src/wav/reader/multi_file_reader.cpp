#include "wav/reader/multi_file_reader.h"

#include "wav/reader/buffered_file.h"
#include "platform/paths.h"

namespace veldrane {

namespace {

constexpr std::size_t kReadBufferSize = 1 << 20;
// Block reads from this size on skip the read buffer: copying them through it would cost a
// second pass over memory (about 40% of the throughput of page-cached files).
constexpr std::size_t kDirectReadFrom = 64 << 10;

std::uint64_t frames_of(const WavHeader& header) {
  return header.block_align == 0 ? 0 : header.data_len / header.block_align;
}

// Io "File {} has been cut short: it holds {} of its {} frames"
AppError cut_short_error(const std::filesystem::path& path, std::uint64_t frames, std::uint64_t counted) {
  return AppError::io("File " + path_display(path) + " has been cut short: it holds " + std::to_string(frames) +
                      " of its " + std::to_string(counted) + " frames");
}

// Io "File {} has changed: its format is no longer the recording's"
AppError changed_error(const std::filesystem::path& path) {
  return AppError::io("File " + path_display(path) + " has changed: its format is no longer the recording's");
}

}  // namespace

struct MultiFileReader::Stream {
  BufferedFile file;
};

MultiFileReader::MultiFileReader(MultiFileReader&&) noexcept = default;
MultiFileReader& MultiFileReader::operator=(MultiFileReader&&) noexcept = default;
MultiFileReader::~MultiFileReader() = default;

Result<MultiFileReader> MultiFileReader::open(std::vector<std::filesystem::path> files) {
  return open_checked(std::move(files), nullptr);
}

Result<MultiFileReader> MultiFileReader::open(std::vector<std::filesystem::path> files, const LoadedFiles& loaded) {
  return open_checked(std::move(files), &loaded);
}

Result<MultiFileReader> MultiFileReader::open_checked(std::vector<std::filesystem::path> files,
                                                      const LoadedFiles* loaded) {
  if (files.empty()) return fail(AppError::validation("No files provided"));
  auto reference = parse_wav_header(files.front());
  if (!reference) return fail(reference.error());

  MultiFileReader reader;
  reader.format_ = *reference;
  reader.entries_.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto& path = files[i];
    auto header = parse_wav_header(path);
    if (!header) return fail(header.error());
    std::uint64_t frames = frames_of(*header);
    if (loaded != nullptr) {
      if (!same_sample_format(*header, loaded->format)) return fail(changed_error(path));
      const std::uint64_t loaded_frames = i < loaded->file_frames.size() ? loaded->file_frames[i] : frames;
      if (frames < loaded_frames) return fail(cut_short_error(path, frames, loaded_frames));
      frames = loaded_frames;
    } else if (!same_sample_format(*header, reader.format_)) {
      return fail(AppError::wav_format("File " + path_display(path) + " has incompatible format (channels: " +
                                       std::to_string(header->channels) + ", rate: " +
                                       std::to_string(header->sample_rate) + ", bits: " +
                                       std::to_string(header->bits_per_sample) + ")"));
    }
    reader.total_frames_ += frames;
    reader.entries_.push_back(WavFileEntry{std::move(path), *header, frames});
  }
  auto opened = reader.open_file(0);
  if (!opened) return fail(opened.error());
  return reader;
}

VoidResult MultiFileReader::open_file(std::size_t index) {
  // Whatever happens below, no stream of another file stays behind for a later seek to reuse.
  stream_.reset();
  const WavFileEntry& entry = entries_[index];
  auto file = BufferedFile::open(entry.path, kReadBufferSize, kDirectReadFrom);
  if (!file) return fail(file.error());
  // The file may have been replaced or cut since its header was read: the open file itself is
  // checked again, through a small buffer of its own.
  auto check = file->share(kWavHeaderBufferBytes);
  if (!check) return fail(check.error());
  auto header = parse_wav_header(*check);
  if (!header || !same_sample_format(*header, entry.header) || header->data_offset != entry.header.data_offset) {
    return fail(changed_error(entry.path));
  }
  if (frames_of(*header) < entry.frames) return fail(cut_short_error(entry.path, frames_of(*header), entry.frames));
  // Readers stream each file front to back; the hint lets the system read ahead further.
  file->expect_sequential_reads();
  auto placed = file->seek_to(entry.header.data_offset);
  if (!placed) return fail(placed.error());
  stream_ = std::make_unique<Stream>(Stream{std::move(*file)});
  current_file_ = index;
  consumed_ = 0;
  return {};
}

VoidResult MultiFileReader::seek(std::uint64_t frame) {
  std::uint64_t remainder = frame;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const WavFileEntry& entry = entries_[i];
    if (entry.frames > remainder) {
      // The open file was checked when it was opened; a seek inside it keeps it.
      if (i != current_file_ || !stream_) {
        auto opened = open_file(i);
        if (!opened) return fail(opened.error());
      }
      const std::uint64_t offset = remainder * format_.block_align;
      auto placed = stream_->file.seek_to(entry.header.data_offset + offset);
      if (!placed) return fail(placed.error());
      consumed_ = offset;
      return {};
    }
    remainder -= entry.frames;
  }
  return fail(AppError::io("Frame " + std::to_string(frame) + " is beyond total frames " +
                           std::to_string(total_frames_)));
}

Result<std::uint64_t> MultiFileReader::read_frames(std::uint8_t* buffer, std::size_t buffer_len, std::uint64_t count) {
  const std::uint64_t block_align = format_.block_align;
  std::uint64_t need;
  if (__builtin_mul_overflow(count, block_align, &need) || need > buffer_len) {
    return fail(AppError::io("Buffer too small for requested frames"));
  }
  std::uint64_t delivered = 0;
  while (delivered < need) {
    if (current_file_ >= entries_.size() || !stream_) break;
    const std::uint64_t left = entries_[current_file_].frames * block_align - consumed_;
    const std::uint64_t take = std::min(need - delivered, left);
    std::size_t got = 0;
    if (take > 0) {
      auto n = stream_->file.read_some(buffer + delivered, static_cast<std::size_t>(take));
      if (!n) return fail(n.error());
      got = *n;
    }
    if (got == 0 && take > 0) {
      const WavFileEntry& entry = entries_[current_file_];
      return fail(cut_short_error(entry.path, consumed_ / block_align, entry.frames));
    }
    if (got == 0) {
      // Never one read across two files: the next file is opened and read on the next turn.
      ++current_file_;
      if (current_file_ < entries_.size()) {
        auto opened = open_file(current_file_);
        if (!opened) return fail(opened.error());
      } else {
        stream_.reset();
      }
      continue;
    }
    delivered += got;
    consumed_ += got;
  }
  return block_align == 0 ? 0 : delivered / block_align;
}

}  // namespace veldrane
