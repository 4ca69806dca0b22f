#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app_version.h"
#include "update_settings.h"

// The application's configuration, fixed at build time. Nothing here is read from a file at
// run time.
namespace veldrane::config {

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};

inline constexpr std::string_view kProductName = "Veldrane";
inline constexpr SemanticVersion kVersion{kVersionMajor, kVersionMinor, kVersionPatch};
inline constexpr std::string_view kIdentifier = "com.veldrane.app";

struct PackageIdentity {
  std::string_view name;
  SemanticVersion version;
  std::string_view package_name;
  std::string_view authors;
  std::string_view description;
};

inline constexpr PackageIdentity kPackageIdentity{kProductName, kVersion, "veldrane", "", ""};

// The one window. Sizes are logical pixels of the inner (content) area.
struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view start_page;
  double width;
  double height;
  double min_width;
  double min_height;
};

inline constexpr WindowConfig kMainWindow{"main", "Veldrane", "index.html", 1360.0, 860.0, 1200.0, 720.0};

// Values of the maker's own services. The update endpoint and key are build settings
// (update_settings.h).
inline constexpr std::string_view kCodeHostWeb = "https://github.com";
inline constexpr std::string_view kCodeHostApi = "https://api.github.com";

// Sources the policy names for facilities the page may reach besides its own origin.
inline constexpr std::string_view kLocalFileScheme = "asset:";
inline constexpr std::string_view kLocalFileOrigin = "https://asset.localhost";
inline constexpr std::string_view kBridgeScheme = "ipc:";
inline constexpr std::string_view kBridgeOrigin = "http://ipc.localhost";

// The update host: the endpoint's scheme and host, without its path; empty without an endpoint.
std::string_view update_host();

struct CspDirective {
  std::string_view name;
  std::span<const std::string_view> sources;
};

// The content security policy's directives, in the order they are written.
std::span<const CspDirective> csp_directives();
// The policy as one text: directives joined by "; ", each "name source source...".
std::string csp_text();

inline constexpr std::array<std::string_view, 6> kBundleIcons{
    "icons/icon.icns", "icons/icon.ico",     "icons/icon.png",
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
};

// The updater's settings as the plugin receives them: {"endpoints": [...], "pubkey": "..."},
// with no endpoint in a build without one.
std::string updater_settings_json();

// The 256 x 256 window icon, PNG bytes carried in the executable.
std::span<const unsigned char> window_icon_png();
inline constexpr int kWindowIconSize = 256;

}  // namespace veldrane::config
