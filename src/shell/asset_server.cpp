/*
 * Serves the application's files from an embedded table of brotli-compressed entries. serve_asset
 * maps a request path to a table entry by trying candidate paths in order, then decompresses it
 * with brotli_decompress and picks a content type from the extension. For HTML pages it also
 * builds a policy by appending the table's global and per-page hash sources to the configured
 * policy's script-src and style-src directives. Lookups are linear scans, and failures come back
 * as text in tl::expected.
 */
#include "shell/asset_server.h"

#include <array>
#include <vector>

#include <brotli/decode.h>

namespace veldrane::shell {

namespace {

// The first entry whose path matches exactly wins, so a duplicate path later in the table is never
// served.
const config::EmbeddedAsset* find_asset(const config::AssetTable& table, std::string_view path) {
  for (const auto& file : table.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// An empty span when the page has no entry, so only the global hashes are added then.
std::span<const config::CspScriptHash> page_hashes_for(const config::AssetTable& table, std::string_view page) {
  for (const auto& entry : table.page_hashes) {
    if (entry.page == page) return entry.hashes;
  }
  return {};
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The directive's name in "name source source".
std::string_view directive_name(std::string_view directive) {
  // With no space, find gives npos and substr keeps the whole directive, e.g. "script-src" alone.
  return directive.substr(0, directive.find(' '));
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Type, 9> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  // Suffixes are tried in table order; a path ending in none of them gets
  // application/octet-stream.
  for (const auto& type : kTypes) {
    if (ends_with(path, type.extension)) return type.type;
  }
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, std::span<const config::CspScriptHash> global_hashes,
                               std::span<const config::CspScriptHash> page_hashes) {
  std::string result;
  std::string_view rest = policy;
  // Splits only on "; ", so "default-src 'self'; script-src 'self'" gives two directives, rejoined
  // with the same separator. A script-src directive gets every Script hash, global ones before
  // page ones. A style-src directive gets every Style hash, and other directives are copied
  // unchanged.
  while (!rest.empty()) {
    auto end = rest.find("; ");
    std::string_view directive = rest.substr(0, end);
    // npos means this was the last directive; emptying rest ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (!result.empty()) result += "; ";
    result += directive;
    auto name = directive_name(directive);
    std::optional<config::CspHashKind> kind;
    if (name == "script-src") kind = config::CspHashKind::Script;
    if (name == "style-src") kind = config::CspHashKind::Style;
    if (!kind) continue;
    for (auto list : {global_hashes, page_hashes}) {
      for (const auto& hash : list) {
        if (hash.kind != *kind) continue;
        result += ' ';
        result += hash.source;
      }
    }
  }
  return result;
}

tl::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return tl::unexpected(std::string("brotli decoder could not be created"));
  std::string output;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass gives the decoder the whole 64 KiB buffer again and appends the part it filled; the
  // loop repeats only while the decoder reports that output space ran out.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  std::string error;
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    error = result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                ? std::string("truncated brotli stream")
                : std::string("corrupt brotli stream: ") +
                      BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (available_in != 0) {
    // Success with input still left means more bytes followed the complete stream, and that is
    // rejected as well.
    error = "trailing bytes after the brotli stream";
  }
  // The state is destroyed only after its error code has been read into the message, on every
  // path.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return tl::unexpected(std::move(error));
  return output;
}

tl::expected<AssetResponse, std::string> serve_asset(const config::AssetTable& table, std::string_view policy,
                                                     std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (ends_with(trimmed, "/")) trimmed.remove_suffix(1);
  std::string name;
  if (trimmed.empty()) {
    name = "index.html";
  } else {
    name = trimmed.front() == '/' ? trimmed.substr(1) : trimmed;
  }
  // Example: "/docs/" loses its slash to become "docs", so "/docs", "/docs.html",
  // "/docs/index.html" and then "/index.html" are tried. An empty path or "/" becomes
  // "index.html". Any unmatched path therefore gets the start page.
  const std::array<std::string, 4> candidates{"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                              "/index.html"};
  const config::EmbeddedAsset* asset = nullptr;
  for (const auto& candidate : candidates) {
    asset = find_asset(table, candidate);
    if (asset != nullptr) break;
  }
  // Reached only when even "/index.html" is absent from the table.
  if (asset == nullptr) return tl::unexpected(std::string("the embedded files hold no start page"));

  auto content = brotli_decompress(asset->compressed);
  if (!content) return tl::unexpected(std::string(asset->path) + ": " + content.error());

  AssetResponse response{std::string(asset->path), std::move(*content), std::string(content_type_for(asset->path)),
                         std::nullopt};
  if (ends_with(asset->path, ".html")) {
    response.csp = policy_with_hashes(policy, table.global_hashes, page_hashes_for(table, asset->path));
  }
  return response;
}

}  // namespace veldrane::shell
