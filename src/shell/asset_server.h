#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "asset_table.h"

namespace veldrane::shell {

// One answer of the embedded file server.
struct AssetResponse {
  std::string path;          // the table path served, e.g. "/index.html"
  std::string content;       // decompressed bytes
  std::string content_type;  // from the extension
  std::optional<std::string> csp;  // the page's policy; HTML pages only
};

// Serves a request path of the application's origin from the embedded files: one trailing "/"
// is dropped, then the name, the name + ".html", the name + "/index.html" and finally the start
// page are tried. `policy` is the configured policy, to which every HTML page's hash sources are
// added. Fails only when a stored stream cannot be decompressed.
tl::expected<AssetResponse, std::string> serve_asset(const config::AssetTable& table, std::string_view policy,
                                                     std::string_view request_path);

// `policy` with `hashes` appended to "script-src" (script hashes) or "style-src" (style hashes).
std::string policy_with_hashes(std::string_view policy, std::span<const config::CspScriptHash> global_hashes,
                               std::span<const config::CspScriptHash> page_hashes);

// The content type for a served path's extension.
std::string_view content_type_for(std::string_view path);

// Decompresses a whole brotli stream.
tl::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace veldrane::shell
