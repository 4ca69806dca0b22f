/*
 * Writes exported WAV files under a temporary name and renames each one to its final name only
 * once it is complete. create_track_writer checks the channels, opens a ReplacingFile beside the
 * target, and records its temporary path in a process-wide set guarded by one mutex. It then
 * writes a 68-byte header whose two size fields are zero. Frames arrive in one of two ways:
 * through write_track_frames, which converts into the writer's buffer and flushes it when full, or
 * through the const convert_frames and write_at at computed offsets, ending with
 * set_written_frames. finalize_track_writer then calls finish, which patches the sizes and closes
 * the file, and after it commit, which renames the file unless remove_unfinished_export_files has
 * already deleted it.
 */
#include "wav/writer/track_writer.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "platform/paths.h"

namespace veldrane {

namespace {

// Messages: each is the text before the inlined system error.
constexpr std::string_view kHeaderMonoFailed = "Failed to write WAV header: ";
constexpr std::string_view kHeaderStereoFailed = "Failed to initialize WAV writer: ";
constexpr std::string_view kWriteFailed = "Write error: ";
constexpr std::string_view kFlushFailed = "Flush error: ";
constexpr std::string_view kFinalizeFailed = "Finalize error: ";
constexpr std::string_view kSeekFailed = "Seek error: ";
// Multi-channel writers report every failure in finish with this one prefix, where mono writers
// use the specific prefixes above.
constexpr std::string_view kStereoFinalizeFailed = "Failed to finalize WAV: ";

// "Failed to create output file {}: {}"
AppError create_failed_error(const std::filesystem::path& path, const std::string& os_text) {
  return AppError::export_error("Failed to create output file " + path_display(path) + ": " + os_text);
}

// The buffer of writers fed frame by frame; the export job converts into buffers of its own.
constexpr std::size_t kInitialBufferBytes = 1 << 16;

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT in their stored byte order; only the first byte differs.
constexpr std::array<std::uint8_t, 16> kSubFormatGuid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Turns an errno value into message text through AppError::io_os.
std::string os_text(int error_number) { return AppError::io_os(error_number).message(); }

// errno after a failed C stream call; a call that failed without saying why counts as an I/O error.
int last_errno() { return errno != 0 ? errno : EIO; }

AppError export_failure(std::string_view prefix, int error_number) {
  return AppError::export_error(std::string(prefix) + os_text(error_number));
}

// Stores little-endian, as RIFF does: put_u16(p, 0x1234) stores 0x34 and then 0x12.
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, static_cast<std::uint16_t>(v));
  put_u16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Writes all of `bytes`; on failure gives the errno.
int write_all(std::FILE* file, const std::uint8_t* bytes, std::size_t len) {
  // errno is cleared first so that last_errno can tell a failure that set errno from one that did
  // not, which then becomes EIO. A zero length skips fwrite and succeeds.
  errno = 0;
  if (len != 0 && std::fwrite(bytes, 1, len, file) != len) return last_errno();
  return 0;
}

// The temporary files of the writers alive now, for removal on the way out.
struct UnfinishedFiles {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

UnfinishedFiles& unfinished_files() {
  static auto* files = new UnfinishedFiles();  // never destroyed: used until the process ends
  return *files;
}

void forget_unfinished(const std::filesystem::path& path) noexcept {
  auto& files = unfinished_files();
  std::lock_guard<std::mutex> lock(files.mutex);
  files.paths.erase(path);
}

// False once the file has been removed on the application's way out.
bool still_unfinished(const std::filesystem::path& path) {
  auto& files = unfinished_files();
  std::lock_guard<std::mutex> lock(files.mutex);
  return files.paths.contains(path);
}

}  // namespace

// Deletes every registered temporary under the lock and ignores errors, so the function stays
// noexcept. A later commit of such a writer then fails through still_unfinished, and its later
// discard finds no entry left to erase.
void remove_unfinished_export_files() noexcept {
  auto& files = unfinished_files();
  std::lock_guard<std::mutex> lock(files.mutex);
  for (const auto& path : files.paths) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  files.paths.clear();
}

AppError data_too_large_error(const std::filesystem::path& path, std::uint64_t data_bytes) {
  return AppError::export_error(path_display(path) + " would hold " + std::to_string(data_bytes) +
                                " bytes of samples, more than a WAV file can hold (" +
                                std::to_string(kMaxWavDataBytes) + ")");
}

// Offsets 4 (RIFF size) and 64 (data size) stay zero until finish fills them. The fmt chunk is 40
// bytes, with an extension of 22 bytes, valid bits equal to the container bits, and a channel mask
// of 4 for mono and 3 otherwise. For example, two-channel Float32 at 48000 Hz gives a block_align
// of 8 and a byte rate of 384000.
std::array<std::uint8_t, kWavOutputHeaderBytes> wav_output_header(std::uint16_t channels, std::uint32_t sample_rate,
                                                                  OutputFormat format) {
  std::array<std::uint8_t, kWavOutputHeaderBytes> h{};
  const auto bits = static_cast<std::uint16_t>(output_sample_bytes(format) * 8);
  const auto block_align = static_cast<std::uint16_t>(channels * output_sample_bytes(format));
  std::memcpy(&h[0], "RIFF", 4);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 40);
  put_u16(&h[20], kFormatExtensible);
  put_u16(&h[22], channels);
  put_u32(&h[24], sample_rate);
  put_u32(&h[28], sample_rate * block_align);
  put_u16(&h[32], block_align);
  put_u16(&h[34], bits);
  put_u16(&h[36], 22);
  put_u16(&h[38], bits);
  put_u32(&h[40], channels == 1 ? 4 : 3);
  std::memcpy(&h[44], kSubFormatGuid.data(), kSubFormatGuid.size());
  h[44] = format == OutputFormat::Float32 ? 0x03 : 0x01;
  std::memcpy(&h[60], "data", 4);
  return h;
}

// Members start from their default initializers, so the discard inside the assignment finds no
// file and does nothing.
TrackWriter::TrackWriter(TrackWriter&& other) noexcept { *this = std::move(other); }

TrackWriter& TrackWriter::operator=(TrackWriter&& other) noexcept {
  if (this != &other) {
    // Any unfinished temporary of this writer is removed before it takes over the other's. Because
    // other.file_ becomes nullopt, the other writer's destructor leaves the moved file alone.
    discard();
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, std::nullopt);
    channels_ = std::move(other.channels_);
    source_channels_ = other.source_channels_;
    source_bytes_ = other.source_bytes_;
    output_format_ = other.output_format_;
    convert_ = other.convert_;
    data_bytes_ = other.data_bytes_;
    buffer_ = std::move(other.buffer_);
    buffered_ = std::exchange(other.buffered_, 0);
  }
  return *this;
}

TrackWriter::~TrackWriter() { discard(); }

void TrackWriter::discard() noexcept {
  if (!file_) return;
  const std::filesystem::path temporary = file_->temporary_path();
  file_.reset();  // closes and removes the temporary
  forget_unfinished(temporary);
}

// With the 65536-byte buffer empty and two-channel Int24 output (6-byte frames), 10922 frames fit
// and 4 bytes stay unused.
std::size_t TrackWriter::free_frames() const { return (buffer_.size() - buffered_) / frame_bytes(); }

// data_bytes_ grows when frames are converted, not when they are written, so the size that finish
// records includes the bytes it flushes itself.
void TrackWriter::convert_frames(const std::uint8_t* block, std::size_t first, std::size_t count) {
  convert_frames(block, first, count, buffer_.data() + buffered_);
  buffered_ += count * frame_bytes();
  data_bytes_ += count * frame_bytes();
}

void TrackWriter::convert_frames(const std::uint8_t* block, std::size_t first, std::size_t count,
                                 std::uint8_t* out) const {
  // Bytes of one whole source frame. For example, 8 channels of 3 bytes give a stride of 24.
  const std::size_t stride = static_cast<std::size_t>(source_channels_) * source_bytes_;
  std::array<std::size_t, 2> offsets{};
  // Taken only for a 3-byte source written as Int24 with at most two channels. For example,
  // channels {2, 5} give offsets {6, 15}.
  if (source_bytes_ == 3 && output_format_ == OutputFormat::Int24 && channels_.size() <= offsets.size()) {
    // The stored samples are the output: whole output frames are copied in one pass.
    for (std::size_t i = 0; i < channels_.size(); ++i) offsets[i] = channels_[i] * source_bytes_;
    copy_int24_frames(block + first * stride, stride, std::span(offsets.data(), channels_.size()), count, out);
    return;
  }
  const std::size_t sample_bytes = output_sample_bytes(output_format_);
  const std::size_t out_stride = frame_bytes();
  // Each channel's converter fills one column of the interleaved output, starting i samples into
  // the frame and stepping a whole output frame each time.
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const std::uint8_t* source = block + first * stride + channels_[i] * source_bytes_;
    convert_(source, stride, count, out + i * sample_bytes, out_stride);
  }
}

VoidResult TrackWriter::write_buffered() {
  // buffered_ is reset whether or not the write succeeded.
  const int error = write_all(file_->stream(), buffer_.data(), buffered_);
  buffered_ = 0;
  if (error != 0) return fail(export_failure(kWriteFailed, error));
  return {};
}

VoidResult TrackWriter::write_at(std::uint64_t first_frame, const std::uint8_t* converted, std::size_t frames) const {
  // The header comes first: frame 1000 of two-channel Float32 (8-byte frames) starts at 68 + 8000
  // = 8068.
  const std::uint64_t offset = kWavOutputHeaderBytes + first_frame * frame_bytes();
  if (auto written = veldrane::write_at(file_->stream(), offset, converted, frames * frame_bytes()); !written) {
    return fail(AppError::export_error(std::string(kWriteFailed) + written.error().message()));
  }
  return {};
}

VoidResult TrackWriter::finish() {
  const bool mono = channels_.size() == 1;
  auto failure = [mono](std::string_view mono_pattern, int error) {
    return fail(export_failure(mono ? mono_pattern : kStereoFinalizeFailed, error));
  };
  // Checked before anything is written, so the uint32 casts below never truncate.
  if (data_bytes_ > kMaxWavDataBytes) return fail(data_too_large_error(path_, data_bytes_));
  std::FILE* file = file_->stream();
  if (int error = write_all(file, buffer_.data(), buffered_); error != 0) return failure(kFlushFailed, error);
  buffered_ = 0;
  std::uint8_t size[4];
  errno = 0;
  // Offset 64 is the data size, right after "data" at 60. Offset 4 is the RIFF size, which is data
  // + 60: 1000 sample bytes give 1000 at offset 64 and 1060 at offset 4.
  if (std::fseek(file, 64, SEEK_SET) != 0) return failure(kSeekFailed, last_errno());
  put_u32(size, static_cast<std::uint32_t>(data_bytes_));
  if (int error = write_all(file, size, 4); error != 0) return failure(kWriteFailed, error);
  errno = 0;
  if (std::fseek(file, 4, SEEK_SET) != 0) return failure(kSeekFailed, last_errno());
  put_u32(size, static_cast<std::uint32_t>(data_bytes_ + 60));
  if (int error = write_all(file, size, 4); error != 0) return failure(kWriteFailed, error);
  if (auto closed = file_->close(); !closed) {
    return fail(AppError::export_error(std::string(mono ? kFinalizeFailed : kStereoFinalizeFailed) +
                                       closed.error().error.message()));
  }
  return {};
}

VoidResult TrackWriter::commit() {
  auto rename_failed = [this](const AppError& error) {
    return fail(AppError::export_error("Failed to rename the finished file to " + path_display(path_) + ": " +
                                       error.message()));
  };
  // A file removed on the application's way out stays removed: on Windows it is only marked for
  // deletion, and keeping it would lift that mark.
  const std::filesystem::path temporary = file_->temporary_path();
  // A temporary already deleted by remove_unfinished_export_files is reported as ENOENT and is
  // never renamed.
  if (!still_unfinished(temporary)) return rename_failed(AppError::io_os(ENOENT));
  if (auto moved = file_->move_to_name(); !moved) return rename_failed(moved.error().error);
  forget_unfinished(temporary);
  // Clearing file_ makes the destructor's discard return at once.
  file_.reset();
  return {};
}

Result<TrackWriter> create_track_writer(const std::filesystem::path& path, const WavHeader& format,
                                        std::vector<std::uint64_t> channels, OutputFormat output_format) {
  for (std::uint64_t channel : channels) {
    // Card channels index into the source frame: with 8 source channels, 0 to 7 pass and 8 is
    // refused.
    if (channel >= format.channels) {
      return fail(AppError::export_error("Channel " + std::to_string(channel) + " is outside a frame of " +
                                         std::to_string(format.channels) + " channels"));
    }
  }
  auto create_failed = [&path](int error) {
    return fail(create_failed_error(path, os_text(error)));
  };
  // The final name is only taken at commit; a folder already holding it would fail there, after
  // the whole export, so it is refused here as creating the file itself would be.
  std::error_code status_error;
  // If the path cannot be examined, is_directory gives false and creation goes ahead.
  if (std::filesystem::is_directory(path, status_error)) return create_failed(EISDIR);

  TrackWriter writer;
  writer.path_ = path;
  writer.channels_ = std::move(channels);
  writer.source_channels_ = format.channels;
  // Whole bytes per stored sample: 24 bits give 3 and 32 bits give 4.
  writer.source_bytes_ = static_cast<std::uint16_t>(format.bits_per_sample / 8);
  writer.output_format_ = output_format;
  // A float source selects its converter by output format alone, whatever source_bytes_ is.
  writer.convert_ = sample_encoding(format) == SampleEncoding::Float32
                        ? float_channel_converter(output_format)
                        : channel_converter(writer.source_bytes_, output_format);
  auto file = ReplacingFile::beside(path);
  if (!file) return fail(create_failed_error(path, file.error().message()));
  {
    // The file is registered before anything is written, so the exit cleanup can reach it from
    // here on. Any early return below drops writer, whose discard removes both the file and its
    // entry.
    auto& files = unfinished_files();
    std::lock_guard<std::mutex> lock(files.mutex);
    files.paths.insert(file->temporary_path());
  }
  writer.file_.emplace(std::move(*file));
  // Samples are converted into large buffers of our own, so the stream itself stays unbuffered.
  std::setvbuf(writer.file_->stream(), nullptr, _IONBF, 0);
  const auto header = wav_output_header(static_cast<std::uint16_t>(writer.channels_.size()), format.sample_rate,
                                        output_format);
  if (int error = write_all(writer.file_->stream(), header.data(), header.size()); error != 0) {
    return fail(export_failure(writer.channels_.size() == 1 ? kHeaderMonoFailed : kHeaderStereoFailed, error));
  }
  // The buffer holds at least one frame, so free_frames is never zero after a flush and
  // write_track_frames always makes progress.
  writer.buffer_.resize(std::max(kInitialBufferBytes, writer.frame_bytes()));
  return writer;
}

// The loop flushes the buffer when it is full and converts as much as fits. For example, 25000
// two-channel Int24 frames go in as 10922, a flush, 10922, a flush, and 3156 frames left buffered
// for finish.
VoidResult write_track_frames(TrackWriter& writer, const std::uint8_t* block, std::uint64_t frames) {
  std::uint64_t done = 0;
  while (done < frames) {
    if (writer.free_frames() == 0) {
      if (auto written = writer.write_buffered(); !written) return written;
    }
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(writer.free_frames(), frames - done));
    writer.convert_frames(block, static_cast<std::size_t>(done), count);
    done += count;
  }
  return {};
}

VoidResult finalize_track_writer(TrackWriter&& writer) {
  // Moving into a local empties the caller's writer whatever the outcome. On failure, the local's
  // destructor removes the temporary.
  TrackWriter spent = std::move(writer);
  if (auto finished = spent.finish(); !finished) return finished;
  return spent.commit();
}

}  // namespace veldrane
