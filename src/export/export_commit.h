#pragma once

#include <vector>

#include "base/app_error.h"
#include "wav/writer/track_writer.h"

namespace veldrane {

// Moves every finished file to its name. Each name leads to its old file or its new one at every
// moment, a kill included. The files they replace get a second name first where the file system
// allows one; when a move fails, the files moved so far are taken away again and those replaced
// put back, so a failed export leaves the folder as it found it. A file that could get no second
// name (FAT, exFAT) is replaced where it stands, and a failure after its move leaves it new.
VoidResult commit_files(std::vector<TrackWriter>& writers);

}  // namespace veldrane
