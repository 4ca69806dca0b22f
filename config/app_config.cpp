/*
 * Builds, at compile time, the Content Security Policy lists for the web view and the update host
 * cut from the update endpoint. csp_text joins the lists into one policy string, and
 * updater_settings_json gives the updater its endpoints and key. Everything is constant, so the
 * functions share no changing state and may be called in any order.
 */
#include "app_config.h"

#include <nlohmann/json.hpp>

namespace veldrane::config {

namespace {

// The update host is the endpoint up to the first "/" after "https://".
constexpr std::string_view kHttpsPrefix = "https://";
// With no "/" after the scheme, find gives npos and the host is the whole endpoint. An empty
// endpoint gives an empty host.
constexpr std::string_view kUpdateHost =
    kUpdateEndpoint.substr(0, kUpdateEndpoint.find('/', kHttpsPrefix.size()));

constexpr std::array<std::string_view, 1> kDefaultSrc{"'self'"};
constexpr std::array<std::string_view, 5> kImgSrc{"'self'", "data:", "blob:", kLocalFileScheme, kLocalFileOrigin};
constexpr std::array<std::string_view, 4> kMediaSrc{"'self'", "blob:", kLocalFileScheme, kLocalFileOrigin};
constexpr std::array<std::string_view, 2> kStyleSrc{"'self'", "'unsafe-inline'"};
constexpr std::array<std::string_view, 1> kScriptSrc{"'self'"};
// The update host last, when the build has one.
constexpr std::array<std::string_view, 6> kConnectSources{"'self'",     kBridgeScheme, kBridgeOrigin,
                                                          kCodeHostWeb, kCodeHostApi,  kUpdateHost};
// An empty update host is dropped, so connect-src then lists only the first five sources.
constexpr auto kConnectSrc = std::span(kConnectSources).first(kUpdateHost.empty() ? 5 : 6);

constexpr std::array<CspDirective, 6> kDirectives{{
    {"default-src", kDefaultSrc},
    {"img-src", kImgSrc},
    {"media-src", kMediaSrc},
    {"style-src", kStyleSrc},
    {"script-src", kScriptSrc},
    {"connect-src", kConnectSrc},
}};

}  // namespace

std::string_view update_host() { return kUpdateHost; }

std::span<const CspDirective> csp_directives() { return kDirectives; }

std::string csp_text() {
  std::string text;
  for (const auto& directive : kDirectives) {
    // Directives are separated by "; ", and each source follows its name after a space, as in
    // "default-src 'self'; img-src 'self' data: blob: ...".
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (auto source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

std::string updater_settings_json() {
  nlohmann::ordered_json settings;
  settings["endpoints"] = nlohmann::ordered_json::array();
  // An empty endpoint leaves "endpoints" as an empty array rather than missing. ordered_json keeps
  // it ahead of "pubkey".
  if (!kUpdateEndpoint.empty()) settings["endpoints"].push_back(std::string(kUpdateEndpoint));
  settings["pubkey"] = std::string(kUpdatePublicKey);
  return settings.dump();
}

}  // namespace veldrane::config
