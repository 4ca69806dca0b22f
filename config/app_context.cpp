/*
 * Fills one AppContext from the build-time constants, the generated policy text, updater settings,
 * icon bytes and grant table, and the asset table the caller passes.
 */
#include "app_context.h"

namespace veldrane::config {

AppContext build_app_context(const AssetTable& assets) {
  return AppContext{
      .product_name = kProductName,
      .version_text = kVersionText,
      .identifier = kIdentifier,
      .package = kPackageIdentity,
      .window = kMainWindow,
      .csp = csp_text(),
      .updater_settings = updater_settings_json(),
      .window_icon_png = window_icon_png(),
      .grants = grant_table(),
      .assets = assets,
  };
}

}  // namespace veldrane::config
