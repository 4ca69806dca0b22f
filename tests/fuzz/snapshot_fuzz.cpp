// A snapshot file as the snapshot commands read it, and a snapshot as a command's argument.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "presets/snapshot_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldrane;
  fuzz::write_input(".veldrane-snapshots.json", data, size);
  (void)load_snapshots(fuzz::scratch_folder());
  const auto value = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
  if (!value.is_discarded()) (void)snapshot_spec().read(value);
  return 0;
}
