// A WAV file's header and frames: the header parser over the input's bytes, then, when the header
// is good, the frame reader over two files holding the input, read to the end in odd-sized blocks
// and from a seek.
#include <vector>

#include "fuzz_support.h"
#include "wav/reader/multi_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldrane;
  MemorySource source({data, size});
  if (!parse_wav_header(source)) return 0;
  const auto first = fuzz::write_input("00000001.WAV", data, size);
  const auto second = fuzz::write_input("00000002.WAV", data, size);
  auto reader = MultiFileReader::open({first, second});
  if (!reader) return 0;
  const std::uint64_t block_align = reader->format().block_align;
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(block_align * 97, 1 << 20));
  const std::uint64_t frames = block_align == 0 ? 0 : buffer.size() / block_align;
  for (int reads = 0; reads < 64; ++reads) {
    auto n = reader->read_frames(buffer.data(), buffer.size(), frames);
    if (!n || *n == 0) break;
  }
  if (reader->total_frames() > 0 && reader->seek(reader->total_frames() / 2)) {
    (void)reader->read_frames(buffer.data(), buffer.size(), frames);
  }
  return 0;
}
