/*
 * Pins the build's configuration constants: product identity and version, the main window's sizes,
 * the content security policy, the updater settings, the window icon and the bundle icon list. It
 * then checks that build_app_context carries them together with the asset table it is given. The
 * policy test splits csp_text() at "; " into directives and takes each one's first word as its
 * name. The updater checks branch on whether the build has an update endpoint, so builds with and
 * without one both pass.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "app_context.h"

namespace veldrane::config {
namespace {

TEST(Configuration, IdentityAndWindow) {
  EXPECT_EQ(kProductName, "Veldrane");
  // The version text must be the three numbers joined with dots; for example, major 1, minor 4 and
  // patch 2 give "1.4.2".
  EXPECT_EQ(std::to_string(kVersion.major) + "." + std::to_string(kVersion.minor) + "." +
                std::to_string(kVersion.patch),
            kVersionText);
  EXPECT_EQ(kIdentifier, "com.veldrane.app");
  EXPECT_EQ(kPackageIdentity.package_name, "veldrane");
  EXPECT_EQ(kMainWindow.label, "main");
  EXPECT_EQ(kMainWindow.title, "Veldrane");
  EXPECT_EQ(kMainWindow.start_page, "index.html");
  EXPECT_EQ(kMainWindow.width, 1360.0);
  EXPECT_EQ(kMainWindow.height, 860.0);
  EXPECT_EQ(kMainWindow.min_width, 1200.0);
  EXPECT_EQ(kMainWindow.min_height, 720.0);
}

TEST(Configuration, PolicyHasSixDirectivesInOrder) {
  const auto text = csp_text();
  std::vector<std::string> names;
  std::size_t start = 0;
  // Each pass takes the text up to the next "; " as a directive and its text up to the first space
  // as its name, so "default-src 'self'; img-src data:" gives default-src and img-src. After the
  // last directive find gives npos, and the loop stops.
  while (start <= text.size()) {
    auto end = text.find("; ", start);
    auto directive = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(directive.substr(0, directive.find(' ')));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  // 304 characters with the maker's update host, "https://downloads.veldrane.app"; a build of
  // another host is as much longer or shorter, and one without an endpoint has no update host.
  const std::size_t update_source = update_host().empty() ? 0 : update_host().size() + 1;
  EXPECT_EQ(text.size(), 273u + update_source) << text;
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "img-src", "media-src", "style-src", "script-src",
                                             "connect-src"}));
  EXPECT_NE(text.find("default-src 'self'; img-src 'self' data: blob: "), std::string::npos);
  EXPECT_NE(text.find("; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' "),
            std::string::npos);
  // connect-src ends with the update host, without the endpoint's path.
  if (update_host().empty()) {
    EXPECT_TRUE(text.ends_with(" https://api.github.com")) << text;
  } else {
    EXPECT_TRUE(text.ends_with(" " + std::string(update_host()))) << text;
    EXPECT_EQ(update_host().find('/', 8), std::string_view::npos);
  }
  // Every host source is a scheme and a host with no path.
  for (const auto& directive : csp_directives()) {
    for (auto source : directive.sources) {
      auto scheme_end = source.find("://");
      // Keyword and scheme-only sources such as 'self' or data: have no "://", so they are
      // skipped.
      if (scheme_end == std::string_view::npos) continue;
      EXPECT_EQ(source.find('/', scheme_end + 3), std::string_view::npos) << source;
    }
  }
}

// The endpoint and key are build settings (UPDATE_ENDPOINT, UPDATE_PUBKEY); a build without an
// endpoint gives the updater none, so it checks nothing.
TEST(Configuration, UpdaterSettings) {
  // parse throws on text that is not JSON, which fails the test.
  const auto settings = nlohmann::json::parse(updater_settings_json());
  EXPECT_EQ(settings["pubkey"], std::string(kUpdatePublicKey));
  // Without an endpoint the list is empty and no update host is derived, and the endpoint checks
  // below do not run.
  if (kUpdateEndpoint.empty()) {
    EXPECT_EQ(settings["endpoints"], nlohmann::json::array());
    EXPECT_TRUE(update_host().empty());
    return;
  }
  EXPECT_EQ(settings["endpoints"], nlohmann::json::array({std::string(kUpdateEndpoint)}));
  // The endpoint must use https, and update_host() must be its leading scheme-and-host part.
  EXPECT_EQ(kUpdateEndpoint.substr(0, 8), "https://");
  EXPECT_EQ(kUpdateEndpoint.substr(0, update_host().size()), update_host());
  // sodium_init returns a negative value on failure; the base64 helper is used only after it
  // succeeds.
  ASSERT_GE(sodium_init(), 0);
  // The encoded length is enough room, because base64 text is longer than the bytes it encodes.
  std::vector<unsigned char> decoded(kUpdatePublicKey.size());
  std::size_t decoded_size = 0;
  // A zero result means the key decodes as standard base64; its decoded length is not checked.
  EXPECT_EQ(sodium_base642bin(decoded.data(), decoded.size(), kUpdatePublicKey.data(), kUpdatePublicKey.size(),
                              nullptr, &decoded_size, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
}

TEST(Configuration, WindowIconIsA256PixelRgbaPng) {
  const auto png = window_icon_png();
  // 33 bytes are the 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data and 4 CRC
  // bytes), so every header byte read below lies inside the data.
  ASSERT_GT(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // Reads the four bytes at `at` as a big-endian number, the byte order of PNG header fields.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  // Offset 16 follows the 8-byte signature, the 4-byte chunk length and the "IHDR" type; the width
  // starts there.
  EXPECT_EQ(be32(16), 256u);  // IHDR width
  EXPECT_EQ(be32(20), 256u);  // IHDR height
  EXPECT_EQ(png[24], 8);      // bit depth
  EXPECT_EQ(png[25], 6);      // colour type RGBA
}

TEST(Configuration, BundleIconsInOrder) {
  EXPECT_EQ(kBundleIcons[0], "icons/icon.icns");
  EXPECT_EQ(kBundleIcons[1], "icons/icon.ico");
  EXPECT_EQ(kBundleIcons[2], "icons/icon.png");
  EXPECT_EQ(kBundleIcons[3], "icons/32x32.png");
  EXPECT_EQ(kBundleIcons[4], "icons/128x128.png");
  EXPECT_EQ(kBundleIcons[5], "icons/128x128@2x.png");
}

TEST(AppContext, CarriesTheConfigurationAndTheGivenFiles) {
  // A table with a single one-byte file; the table's two other members are left empty.
  const std::array<std::uint8_t, 1> bytes{0};
  const std::array<EmbeddedAsset, 1> files{{{"/index.html", bytes}}};
  const AssetTable table{files, {}, {}};
  const auto context = build_app_context(table);
  EXPECT_EQ(context.version_text, kVersionText);
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.csp, csp_text());
  // The count is fixed here, so adding or removing a grant means changing this number.
  EXPECT_EQ(context.grants.size(), 98u);
  EXPECT_EQ(context.assets.files.size(), 1u);
  EXPECT_EQ(context.assets.files[0].path, "/index.html");
  EXPECT_EQ(context.window_icon_png.size(), window_icon_png().size());
}

}  // namespace
}  // namespace veldrane::config
