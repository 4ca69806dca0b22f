#pragma once

#include <filesystem>
#include <fstream>

namespace veldrane {

// Gives `target` the bytes of `source` in place, as a recorder rewriting a file would. (The
// runtime's copy_file cannot overwrite on Windows, and a file a reader holds open cannot be
// replaced by another there.)
inline void replace_contents(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

}  // namespace veldrane
