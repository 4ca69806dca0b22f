// A preset file as text, and the same text as a command's record argument.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "presets/preset_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldrane;
  (void)read_preset_file(fuzz::write_input("p.json", data, size));
  const auto value = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
  if (!value.is_discarded()) (void)preset_spec().read(value);
  return 0;
}
