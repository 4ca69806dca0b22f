// The session log "SE_LOG.BIN" of a card folder.
#include "fuzz_support.h"
#include "session/se_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veldrane::fuzz::write_input("SE_LOG.BIN", data, size);
  (void)veldrane::read_se_log(veldrane::fuzz::scratch_folder());
  return 0;
}
