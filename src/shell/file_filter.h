#pragma once

#include <string>
#include <string_view>

namespace veldrane::shell {

// The file-name pattern of a dialog filter for one extension (without its dot), matching it in
// any letter case: "csv" gives "*.[cC][sS][vV]", so NAMES.CSV is listed beside names.csv.
std::string extension_pattern(std::string_view extension);

}  // namespace veldrane::shell
