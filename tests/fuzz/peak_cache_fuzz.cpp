// A peak cache file. The key and channel are taken from the input itself, so inputs reach past the
// header checks into the levels.
#include <cstring>

#include "peak_cache/peak_cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t key = 0;
  std::uint32_t channel = 0;
  if (size >= 20) {
    std::memcpy(&key, data + 8, sizeof key);
    std::memcpy(&channel, data + 16, sizeof channel);
  }
  veldrane::MemorySource source({data, size});
  (void)veldrane::load_peak_cache(source, key, channel);
  return 0;
}
