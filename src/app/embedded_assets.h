#pragma once

#include "asset_table.h"

namespace veldrane {

// The front end's build output, compressed into the executable by the build.
const config::AssetTable& embedded_asset_table();

}  // namespace veldrane
