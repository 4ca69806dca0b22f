#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "base/app_error.h"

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

}  // namespace veldrane
