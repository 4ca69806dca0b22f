#include "audio/audio_player.h"

namespace veldrane {

Result<AudioPlayer> start_audio_player() { return AudioPlayer{}; }

}  // namespace veldrane
