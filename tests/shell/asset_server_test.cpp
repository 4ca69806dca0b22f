/*
 * Tests serve_asset, which maps a request path to one file in a table of Brotli-compressed
 * embedded assets, decompresses it and returns its path, content and content type. For HTML pages
 * it also returns a Content-Security-Policy built from a base policy plus the table's global
 * hashes and that page's own hashes. The fixture compresses known strings in SetUp and builds the
 * table from its members, so tests compare served bytes with the originals. The last tests feed
 * broken streams and a table without a start page, and check brotli_decompress on its own with a
 * large input.
 */
#include <array>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "app_config.h"
#include "shell/asset_server.h"

namespace veldrane::shell {
namespace {

std::vector<std::uint8_t> compress(std::string_view content) {
  // Sized to Brotli's worst-case output for this input plus 64 bytes of slack. size goes in as the
  // buffer's capacity and comes back as the bytes written, which is why the vector is shrunk
  // afterwards.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
  std::size_t size = out.size();
  // Quality 5 in text mode. EXPECT rather than ASSERT because gtest's ASSERT macros need a
  // function returning void.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, content.size(),
                                    reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Returns a CSP source expression: the SHA-256 digest of the content in padded standard base64,
// wrapped as 'sha256-…'. A 32-byte digest gives 44 base64 characters, so the result is 53
// characters long.
std::string sha256_source(std::string_view content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // The encoded-length macro counts the terminating null, so the buffer can be concatenated as a C
  // string.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

constexpr std::string_view kIndex = "<!doctype html><title>start</title>";
constexpr std::string_view kScript = "console.log('bundle');";
constexpr std::string_view kStyle = "body{color:red}";
constexpr std::string_view kAbout = "<!doctype html><title>about</title>";
constexpr std::string_view kGuide = "<!doctype html><title>guide</title>";

// A small table like the build's: the start page, a script and a style sheet, plus two pages
// that exercise the ".html" and "/index.html" fallbacks.
class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libsodium must be initialised before hashing. It returns 0, or 1 if already initialised, and
    // -1 only on failure.
    ASSERT_GE(sodium_init(), 0);
    bytes_ = {compress(kIndex), compress(kScript), compress(kStyle), compress(kAbout), compress(kGuide)};
    // "/about.html" is reached only through the ".html" fallback and "/guide/index.html" only
    // through the "/index.html" fallback.
    files_ = {{
        {"/index.html", bytes_[0]},
        {"/assets/index-A1.js", bytes_[1]},
        {"/assets/index-B2.css", bytes_[2]},
        {"/about.html", bytes_[3]},
        {"/guide/index.html", bytes_[4]},
    }};
    // The global script hash is the real digest of kScript, so a test can recompute it from served
    // bytes.
    script_hash_ = sha256_source(kScript);
    global_ = {{{config::CspHashKind::Script, script_hash_}}};
    // This style hash is checked only by its text, to show that page hashes reach that page's
    // style-src and no other page.
    about_hashes_ = {{{config::CspHashKind::Style, "'sha256-about'"}}};
    // The start page has an entry with no hashes, and the guide page has no entry at all.
    pages_ = {{{"/index.html", {}}, {"/about.html", about_hashes_}}};
    table_ = {files_, global_, pages_};
  }

  std::vector<std::vector<std::uint8_t>> bytes_;
  std::array<config::EmbeddedAsset, 5> files_;
  std::string script_hash_;
  std::array<config::CspScriptHash, 1> global_;
  std::array<config::CspScriptHash, 1> about_hashes_;
  std::array<config::PageHashes, 2> pages_;
  config::AssetTable table_;
  // script-src is the last directive here, so an appended script hash lands at the end of the
  // string.
  const std::string policy_ = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
};

TEST_F(AssetServerTest, RequestPathsResolveByTheServingRules) {
  struct Case {
    std::string_view request;
    std::string_view served;
  };
  // A trailing slash is dropped, "" and "/" mean the start page, and a bare name tries ".html" and
  // then "/index.html". Anything unmatched, including a path differing only in case, falls back to
  // the start page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-A1.js", "/assets/index-A1.js"},
      {"/assets/index-B2.css", "/assets/index-B2.css"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/picture.png", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/INDEX.HTML", "/index.html"},
      {"/Assets/index-A1.js", "/index.html"},
      {"/assets/index-A1.js/", "/assets/index-A1.js"},
      {"//", "/index.html"},
  };
  for (const auto& c : cases) {
    auto response = serve_asset(table_, policy_, c.request);
    // ASSERT stops at the first unresolved request and prints the error text returned for it.
    ASSERT_TRUE(response) << c.request << ": " << response.error();
    EXPECT_EQ(response->path, c.served) << c.request;
  }
}

TEST_F(AssetServerTest, ContentIsServedByteForByteWithItsType) {
  struct Case {
    std::string_view request;
    std::string_view content;
    std::string_view type;
  };
  const Case cases[] = {
      {"/", kIndex, "text/html"},
      {"/assets/index-A1.js", kScript, "text/javascript"},
      {"/assets/index-B2.css", kStyle, "text/css"},
  };
  for (const auto& c : cases) {
    auto response = serve_asset(table_, policy_, c.request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content, c.content);
    EXPECT_EQ(response->content_type, c.type);
  }
}

TEST_F(AssetServerTest, HtmlPagesCarryThePolicyWithTheScriptHash) {
  // The fallback for an unknown file is served as the start page and carries the same policy.
  for (auto request : {"/", "/index.html", "/unknown/picture.png"}) {
    auto response = serve_asset(table_, policy_, request);
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->csp) << request;
    // The start page has no hashes of its own, so only the global script hash is appended, after
    // one space.
    EXPECT_EQ(*response->csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " + script_hash_);
  }
  // The hash in the table is the digest of what is served.
  auto script = serve_asset(table_, policy_, "/assets/index-A1.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(sha256_source(script->content), script_hash_);
  // Only HTML responses carry a policy; scripts and style sheets come back with an empty csp.
  EXPECT_FALSE(script->csp);
  EXPECT_FALSE(serve_asset(table_, policy_, "/assets/index-B2.css")->csp);
}

TEST_F(AssetServerTest, PageHashesGoToTheirOwnPageOnlyAndStyleHashesToStyleSrc) {
  auto about = serve_asset(table_, policy_, "/about");
  ASSERT_TRUE(about && about->csp);
  // The page's style hash goes right after the existing style-src sources, while the script hash
  // still ends script-src.
  EXPECT_EQ(*about->csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-about'; script-src 'self' " + script_hash_);
  auto guide = serve_asset(table_, policy_, "/guide");
  ASSERT_TRUE(guide && guide->csp);
  // The guide page has no entry in pages_, so it gets only the global hashes.
  EXPECT_EQ(guide->csp->find("sha256-about"), std::string::npos);
}

TEST_F(AssetServerTest, TheConfiguredPolicyGetsTheHashInItsScriptSrc) {
  const auto policy = config::csp_text();
  auto response = serve_asset(table_, policy, "/");
  ASSERT_TRUE(response && response->csp);
  // The configured policy has connect-src after script-src, so the hash must be inserted inside
  // the directive, not appended at the end.
  const auto script_src = response->csp->find("script-src 'self' " + script_hash_ + "; connect-src");
  EXPECT_NE(script_src, std::string::npos) << *response->csp;
  // Insertion adds exactly one space and the hash, 1 + 53 = 54 characters, and changes nothing
  // else in the policy.
  EXPECT_EQ(response->csp->size(), policy.size() + 1 + script_hash_.size());
}

TEST_F(AssetServerTest, CorruptOrTruncatedStreamsAreErrorsNotContent) {
  // Three streams that must not decode: arbitrary bytes, the first half of a valid stream, and a
  // valid stream followed by one extra zero byte. The last shows that data after the end of the
  // stream is rejected too.
  std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  std::vector<std::uint8_t> truncated = bytes_[0];
  truncated.resize(truncated.size() / 2);
  std::vector<std::uint8_t> trailing = bytes_[0];
  trailing.push_back(0x00);
  for (const auto* stream : {&garbage, &truncated, &trailing}) {
    const std::array<config::EmbeddedAsset, 1> files{{{"/index.html", *stream}}};
    const config::AssetTable table{files, {}, {}};
    auto response = serve_asset(table, policy_, "/");
    ASSERT_FALSE(response);
    // rfind at position 0 tests for a prefix: the error must start with the stored path and ": ".
    EXPECT_EQ(response.error().rfind("/index.html: ", 0), 0u) << response.error();
  }
}

TEST_F(AssetServerTest, ATableWithoutAStartPageAnswersAnError) {
  const std::array<config::EmbeddedAsset, 1> files{{{"/assets/index-A1.js", bytes_[1]}}};
  const config::AssetTable table{files, {}, {}};
  // An exact match still serves without a start page. A miss, which would fall back to
  // "/index.html", comes back as an error.
  EXPECT_TRUE(serve_asset(table, policy_, "/assets/index-A1.js"));
  EXPECT_FALSE(serve_asset(table, policy_, "/other"));
}

TEST(BrotliDecompress, LargeContentSpanningManyOutputBuffers) {
  std::string content;
  // About 50,000 comma-separated numbers, roughly a quarter of a megabyte, so decompression must
  // keep going over many output chunks.
  for (int i = 0; i < 50000; ++i) content += std::to_string(i * 7919 % 10007) + ",";
  auto round_trip = brotli_decompress(compress(content));
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, content);
}

}  // namespace
}  // namespace veldrane::shell
