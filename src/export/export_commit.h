#pragma once

#include <vector>

#include "base/app_error.h"
#include "wav/writer/track_writer.h"

namespace veldrane {

// Moves every finished file to its name, one after the other, each in one rename over the file
// there, so that each name holds its old file or its complete new one at every moment, a kill
// included. A rename that fails ends the commit: the files moved before it hold their new takes,
// the others keep their old files, and the error names the files already replaced.
VoidResult commit_files(std::vector<TrackWriter>& writers);

}  // namespace veldrane
