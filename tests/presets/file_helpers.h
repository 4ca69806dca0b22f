#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/app_error.h"
#include "platform/paths.h"

namespace veldrane {

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The full text of a failed result, or "ok".
template <class T>
std::string outcome(const tl::expected<T, AppError>& result) {
  return result ? std::string("ok") : result.error().full_text();
}

inline void PrintTo(const AppError& error, std::ostream* out) { *out << error.full_text(); }

// Whether links can be planted here: Windows keeps them to privileged accounts.
inline bool links_can_be_made() { return native_path_syntax() == PathSyntax::Posix; }

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
// Makes this process's files unable to grow past `bytes`, as a full disk would: a write beyond
// fails with EFBIG. For death-test children only; Windows has no such limit.
inline void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}
#endif

}  // namespace veldrane
