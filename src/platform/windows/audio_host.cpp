#include "platform/audio_host.h"

namespace veldrane {

// PortAudio's Windows host APIs need nothing before they start.
void prepare_audio_host() {}

}  // namespace veldrane
