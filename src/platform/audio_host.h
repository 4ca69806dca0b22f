#pragma once

namespace veldrane {

// Readies the system's sound libraries before PortAudio starts: keeps their own diagnostics off
// standard error and their start-up to the host API that plays. Idempotent.
void prepare_audio_host();

}  // namespace veldrane
