#pragma once

#include <span>
#include <string>

#include "app_config.h"
#include "asset_table.h"
#include "grants.h"

namespace veldrane::config {

// Everything the shell takes from the configuration when the application is built. Immutable
// once built; lives as long as the application.
struct AppContext {
  std::string_view product_name;
  std::string_view version_text;
  std::string_view identifier;
  PackageIdentity package;
  WindowConfig window;
  std::string csp;  // without the hash sources of the embedded pages
  std::string updater_settings;
  std::span<const unsigned char> window_icon_png;
  std::span<const GrantEntry> grants;
  AssetTable assets;
};

// Assembles the context around the embedded files.
AppContext build_app_context(const AssetTable& assets);

}  // namespace veldrane::config
