// One export as the application runs it, in a process of its own, so that a test can kill it at
// any moment, over files that may exist already. Reads four lines from its input: the recording's
// folder, the output folder, the first and the end frame ("1000 2000"), and the channels to
// export, each as a mono track named "Channel {n}" ("0,1,2"). Prints "exported {files}", or
// "error {text}" and ends with 1.
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "session/session.h"
#include "export/export_job.h"

namespace {

bool parse(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main() {
  using namespace veldrane;
  std::string recording, output, range, channels;
  if (!std::getline(std::cin, recording) || !std::getline(std::cin, output) || !std::getline(std::cin, range) ||
      !std::getline(std::cin, channels)) {
    return 2;
  }
  const auto space = range.find(' ');
  std::uint64_t start = 0, end = 0;
  if (space == std::string::npos || !parse(std::string_view(range).substr(0, space), start) ||
      !parse(std::string_view(range).substr(space + 1), end)) {
    return 2;
  }
  auto session = load_session_folders(path_from_utf8(recording), std::nullopt);
  if (!session) {
    std::cout << "error " << session.error().full_text() << std::endl;
    return 1;
  }
  ExportSource source;
  for (std::string_view rest = channels; !rest.empty();) {
    const auto comma = rest.find(',');
    std::uint64_t channel = 0;
    if (!parse(rest.substr(0, comma), channel)) return 2;
    source.tracks.push_back({channel, "Channel " + std::to_string(channel), TrackMode::Mono, true});
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  source.sd1_files = session->sd1_files;
  source.format = session->format;
  source.sd1_total_frames = session->sd1_total_frames;
  source.sd1_file_frames = session->sd1_file_frames;
  const ExportRequest request{path_from_utf8(output), start, end, std::nullopt, OutputFormat::Int24};
  auto result = run_export_job(source, request, {});
  if (!result) {
    std::cout << "error " << result.error().full_text() << std::endl;
    return 1;
  }
  std::cout << "exported " << result->total_files << std::endl;
  return 0;
}
