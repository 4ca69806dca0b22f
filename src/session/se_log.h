#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/byte_source.h"
#include "session/session.h"

namespace veldrane {

inline constexpr std::size_t kSeLogMinSize = 0x628;

struct SeLog {
  std::vector<Tag> tags;
  std::uint32_t sample_rate = 0;
  std::uint32_t file_count = 0;
  RecordingMode recording_mode = RecordingMode::SingleSd;
};

// Reads "SE_LOG.BIN" of a folder; nothing when it is missing, unreadable or too short.
std::optional<SeLog> read_se_log(const std::filesystem::path& folder);
// The same from the log's bytes.
std::optional<SeLog> read_se_log(ByteSource& source);

}  // namespace veldrane
