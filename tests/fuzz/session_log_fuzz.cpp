// The session log "SE_LOG.BIN" of a card folder.
#include "session/se_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veldrane::MemorySource source({data, size});
  (void)veldrane::read_se_log(source);
  return 0;
}
