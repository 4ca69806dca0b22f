// A CSV track-name list.
#include "fuzz_support.h"
#include "presets/csv_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)veldrane::import_csv_names_body(veldrane::fuzz::write_input("names.csv", data, size));
  return 0;
}
