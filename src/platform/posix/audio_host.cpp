#include "platform/audio_host.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <mutex>

namespace veldrane {

namespace {

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// Probing the devices makes ALSA print dozens of lines about devices that are absent; standard
// error is kept for the program's own lines.
void prepare_audio_host() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_message); });
}

}  // namespace veldrane

// Sound goes to ALSA's default device. PortAudio also starts JACK's host API, whose client library
// opens a lock database in /dev/shm shared by every process of the user: two start-ups at once, or
// one ended at the wrong moment, leave it locked, and every later start-up waits forever. Refusing
// every JACK client here (this definition takes the library's place) keeps start-up to ALSA.
extern "C" jack_client_t* jack_client_open(const char*, jack_options_t, jack_status_t* status, ...) {
  if (status != nullptr) *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
  return nullptr;
}
