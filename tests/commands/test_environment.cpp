#include "platform/process.h"

namespace {

// Set before any test runs, and inherited by the harness processes the tests start: the playback
// thread that loading a session starts finds no output device, so no test depends on the machine's
// audio setup.
[[maybe_unused]] const bool kNoOutputDevice = [] {
  veldrane::set_environment("ALSA_CONFIG_PATH", NO_OUTPUT_DEVICE_CONF);
  return true;
}();

}  // namespace
