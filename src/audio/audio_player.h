#pragma once

#include "commands/app_error.h"

namespace veldrane {

// Handle of the playback thread.
class AudioPlayer {};

Result<AudioPlayer> start_audio_player();

}  // namespace veldrane
