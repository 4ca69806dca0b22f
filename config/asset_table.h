#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The front end's files as the build embeds them: brotli streams with the policy hash sources
// that belong to them.
namespace veldrane::config {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"; matched exactly, case included
  std::span<const std::uint8_t> compressed;
};

enum class CspHashKind { Script, Style };

// A policy source of the form "'sha256-<base64 digest>'".
struct CspScriptHash {
  CspHashKind kind;
  std::string_view source;
};

struct PageHashes {
  std::string_view page;
  std::span<const CspScriptHash> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> files;
  // Hash sources added to the policy of every HTML page.
  std::span<const CspScriptHash> global_hashes;
  // Hash sources added to one page's policy only.
  std::span<const PageHashes> page_hashes;
};

}  // namespace veldrane::config
