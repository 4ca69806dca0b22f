// A CSV track-name list.
#include "presets/csv_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parse result is discarded; the target only needs read_csv_names to return for any input
  // bytes.
  veldrane::MemorySource source({data, size});
  (void)veldrane::read_csv_names(source);
  return 0;
}
