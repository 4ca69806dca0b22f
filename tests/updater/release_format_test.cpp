// Semantic versions, release manifests, minisign keys and signatures, updater settings: the
// parts of the updater that need no network.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "app_config.h"
#include "shell/updater/manifest.h"
#include "shell/updater/minisign.h"
#include "shell/updater/semver.h"
#include "shell/updater/updater.h"

namespace veldrane::shell::updater {
namespace {

// Each version ranks below the next, which tests the precedence rules one pair at a time. Numeric
// prerelease identifiers compare as numbers, so beta.2 comes before beta.11. A shorter identifier
// list ranks below a longer one it begins, so alpha comes before alpha.1. A numeric identifier
// ranks below an alphanumeric one, so alpha.1 comes before alpha.beta. A prerelease ranks below
// its release, so 1.0.0-rc.1 comes before 1.0.0. The last entry is 2^64 - 1, which is accepted
// while 2^64 is refused below.
TEST(SemVer, OrdersBySemanticVersionPrecedence) {
  // Each version is lower than the next.
  const std::vector<std::string> ascending{
      "0.9.9",         "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",  "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",            "1.1.1-rc.1",
      "1.1.1",         "1.1.2",            "1.2.0",         "1.10.0",           "2.0.0",
      "10.0.0",        "18446744073709551615.0.0",
  };
  // Only neighbouring pairs are compared, and the i + 1 bound keeps the loop inside the vector.
  // Each pair is checked both ways, so a comparison that answers nonzero in the same direction for
  // both orders is caught.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_semver(ascending[i]);
    auto higher = parse_semver(ascending[i + 1]);
    // ASSERT rather than EXPECT, because the two dereferences below would be invalid after a
    // failed parse.
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

// The parser accepts a leading v and build metadata after +, but neither takes part in precedence,
// so each spelling compares equal to 1.2.3.
TEST(SemVer, BuildMetadataAndALeadingVDoNotChangeTheVersion) {
  const auto plain = parse_semver("1.2.3");
  for (std::string text : {"v1.2.3", "1.2.3+build.7", "v1.2.3+20250301"}) {
    auto parsed = parse_semver(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_TRUE(compare_semver(*parsed, *plain) == 0) << text;
  }
}

// These are refused: fewer or more than three numbers, and leading zeros in a number or in a
// numeric prerelease identifier. So are an empty prerelease, identifier or build part, an
// underscore, and surrounding spaces. Letters or a sign where numbers belong are refused too, as
// is 2^64, one past what a 64-bit number holds.
TEST(SemVer, RefusesMalformedVersions) {
  for (std::string text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "a.b.c", "-1.2.3", "1.2.x",
                           "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

// The entry under the given platform is the one returned. Other platforms and unknown keys such as
// "extra" are ignored rather than refused.
TEST(Manifest, ReadsTheReleaseOfThisPlatform) {
  auto manifest = parse_manifest(
      R"({"version":"1.2.0","notes":"Faster export","pub_date":"2025-03-01T12:00:00Z","extra":1,
          "platforms":{"windows-x86_64":{"url":"https://h/w.exe","signature":"c2ln"},
                       "linux-x86_64":{"url":"https://h/veldrane","signature":"c2ln"}}})",
      "linux-x86_64");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "1.2.0");
  EXPECT_EQ(manifest->notes, "Faster export");
  EXPECT_EQ(manifest->pub_date, "2025-03-01T12:00:00Z");
  EXPECT_EQ(manifest->url, "https://h/veldrane");
  EXPECT_EQ(manifest->signature, "c2ln");

  // A null notes and an absent pub_date both come back as empty optionals. Only a value of the
  // wrong type, as in the cases below, is an error.
  auto bare = parse_manifest(R"({"version":"1.2.0","notes":null,
      "platforms":{"linux-x86_64":{"url":"https://h/v","signature":"s"}}})",
                             "linux-x86_64");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(Manifest, NamesWhatIsWrong) {
  const std::string release = R"("linux-x86_64":{"url":"https://h/v","signature":"s"})";
  // Each text has one defect. The check is the error kind plus a fragment of the message, since
  // messages may carry a prefix. A manifest without this platform is NoRelease rather than
  // Manifest, so a caller can tell a missing release from a broken file.
  const std::vector<std::tuple<std::string, UpdateErrorKind, std::string>> cases{
      {"not json", UpdateErrorKind::Manifest, "Invalid release manifest: not JSON"},
      {"[]", UpdateErrorKind::Manifest, "Invalid release manifest: not a JSON object"},
      {R"({"platforms":{)" + release + "}}", UpdateErrorKind::Manifest, "\"version\" is missing"},
      {R"({"version":120,"platforms":{)" + release + "}}", UpdateErrorKind::Manifest, "\"version\" must be a text"},
      {R"({"version":"1.2","platforms":{)" + release + "}}", UpdateErrorKind::Manifest,
       "\"1.2\" is not a semantic version"},
      {R"({"version":"1.2.0","notes":5,"platforms":{)" + release + "}}", UpdateErrorKind::Manifest,
       "\"notes\" must be a text"},
      {R"({"version":"1.2.0"})", UpdateErrorKind::Manifest, "\"platforms\" must be an object"},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://h/v","signature":"s"}}})",
       UpdateErrorKind::NoRelease, "The release manifest has no release for linux-x86_64"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", UpdateErrorKind::Manifest,
       "linux-x86_64: \"url\" is missing"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://h/v","signature":null}}})",
       UpdateErrorKind::Manifest, "linux-x86_64: \"signature\" must be a text"},
      // The header shows the version in a button: 65 bytes, or 900 KB, are refused unread.
      {R"({"version":"1.2.0-)" + std::string(59, 'a') + R"(","platforms":{)" + release + "}}",
       UpdateErrorKind::Manifest, "Invalid release manifest: the version is longer than 64 bytes"},
      {R"({"version":"1.2.0-)" + std::string(900'000, 'a') + R"(","platforms":{)" + release + "}}",
       UpdateErrorKind::Manifest, "Invalid release manifest: the version is longer than 64 bytes"},
  };
  for (const auto& [text, kind, message] : cases) {
    auto manifest = parse_manifest(text, "linux-x86_64");
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error().kind, kind) << text;
    EXPECT_NE(manifest.error().message.find(message), std::string::npos) << manifest.error().message;
    // No message may reach 200 bytes, so even the 900,000-byte version is never echoed back in
    // full.
    EXPECT_LT(manifest.error().message.size(), 200u);
  }
  // 64 bytes are still a version.
  const std::string longest = "1.2.0-" + std::string(58, 'a');
  auto manifest = parse_manifest(R"({"version":")" + longest + R"(","platforms":{)" + release + "}}", "linux-x86_64");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, longest);
}

// sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so the
// string is one byte longer than the text. pop_back drops that NUL: 3 input bytes give 5
// characters, then 4.
std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

TEST(Minisign, ReadsAKeyFileWithItsKeyId) {
  // sodium_init gives 0, or 1 when libsodium is already set up, so >= 0 accepts both.
  ASSERT_GE(sodium_init(), 0);
  // A minisign .pub file in base64, as UPDATE_PUBKEY may give it.
  auto key = parse_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDdENUEwOEEyRUI4OUREQkMKUldTODNZbnJvZ2hhZlht"
      "MDBseTNySG1yVG5xcHZMNmdubStOaWhoQVpKVEEwUUJQMllvRkRGenkK");
  ASSERT_TRUE(key) << key.error().message;
  // The key id is printed as 16 uppercase hexadecimal digits.
  EXPECT_EQ(key_id_text(key->key_id), "7D5A08A2EB89DDBC");
  // The key line alone, as minisign -P takes it, is the same key.
  auto line = parse_public_key("RWS83YnroghafXm00ly3rHmrTnqpvL6gnm+NihhAZJTA0QBP2YoFDFzy");
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(line->key, key->key);
}

TEST(Minisign, RefusesWhatIsNotAKeyOrASignature) {
  ASSERT_GE(sodium_init(), 0);
  const std::string key_line = "RWS83YnroghafXm00ly3rHmrTnqpvL6gnm+NihhAZJTA0QBP2YoFDFzy";
  // These keys are refused: empty text, text that is not base64, and a comment with no key line.
  // So are a key line cut short, a first line that is not an untrusted comment, and an extra line
  // after the key. Each is reported as PublicKey.
  for (std::string text : {std::string(""), std::string("not base64!"), base64("untrusted comment: x\n"),
                           base64("untrusted comment: x\nRWS83Ynrogha\n"), base64("comment\n" + key_line + "\n"),
                           base64("untrusted comment: x\n" + key_line + "\nextra\n")}) {
    auto key = parse_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error().kind, UpdateErrorKind::PublicKey);
  }
  // In minisign's layout the signature line decodes to a 2-byte algorithm tag, an 8-byte key id
  // and a 64-byte signature. "ED" plus 72 bytes is exactly that size, and the global signature is
  // 64 bytes.
  const std::string signature_line = base64("ED" + std::string(72, 'x'));
  const std::string global = base64(std::string(64, 'g'));
  // Builds the four newline-ended lines of a signature file and encodes the whole in base64, as a
  // manifest carries it. The lines are the untrusted comment, the signature, the trusted comment
  // and the global signature.
  const auto file = [&](std::string first, std::string line, std::string third, std::string last) {
    return base64(first + "\n" + line + "\n" + third + "\n" + last + "\n");
  };
  // The bytes are filler, yet this parses, because parse_signature checks layout only. This
  // passing case shows that each refusal below comes from its one changed part.
  ASSERT_TRUE(parse_signature(file("untrusted comment: s", signature_line, "trusted comment: t", global)));
  // These signatures are refused: text that is not base64, a third line without "trusted
  // comment:", and a first line without "untrusted comment:". So are an unknown algorithm tag, a
  // signature line one byte short, and a global signature that is not 64 bytes.
  for (std::string text : {std::string("%%%"), file("untrusted comment: s", signature_line, "trusted: t", global),
                           file("comment: s", signature_line, "trusted comment: t", global),
                           file("untrusted comment: s", base64("Ex" + std::string(72, 'x')), "trusted comment: t",
                                global),
                           file("untrusted comment: s", base64("ED" + std::string(71, 'x')), "trusted comment: t",
                                global),
                           file("untrusted comment: s", signature_line, "trusted comment: t", base64("short"))}) {
    auto signature = parse_signature(text);
    ASSERT_FALSE(signature) << text;
    EXPECT_EQ(signature.error().kind, UpdateErrorKind::SignatureFormat);
  }
}

TEST(UpdaterSettings, TestVariablesCountOnlyUnderAutomation) {
  const auto json = config::updater_settings_json();
  const std::map<std::string, std::string> variables{{"VELDRANE_UPDATE_ENDPOINT", "https://127.0.0.1:4443/latest.json"},
                                                     {"VELDRANE_UPDATE_PUBKEY", "dGVzdA=="},
                                                     {"VELDRANE_UPDATE_CA_FILE", "/tmp/ca.pem"}};
  // Answers read_updater_settings from the map, and with nullptr, as for an unset variable, for
  // any name the map lacks.
  const auto environment = [&](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };

  // Without automation the three variables are set yet ignored.
  auto normal = read_updater_settings(json, false, environment);
  ASSERT_TRUE(normal) << normal.error().message;
  // The build's own settings: a build without an endpoint has no endpoint to check.
  EXPECT_EQ(normal->endpoints, config::kUpdateEndpoint.empty()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{std::string(config::kUpdateEndpoint)});
  EXPECT_EQ(normal->public_key, config::kUpdatePublicKey);
  // Only a build that carries a key checks that the key parses; a build with an empty key skips
  // the check.
  if (!config::kUpdatePublicKey.empty()) {
    ASSERT_GE(sodium_init(), 0);
    EXPECT_TRUE(parse_public_key(config::kUpdatePublicKey)) << "the build's key is not a minisign public key";
  }
  EXPECT_FALSE(normal->ca_file);

  // Under automation each variable replaces its setting, and the single endpoint replaces the
  // whole list.
  auto automated = read_updater_settings(json, true, environment);
  ASSERT_TRUE(automated) << automated.error().message;
  EXPECT_EQ(automated->endpoints, std::vector<std::string>{"https://127.0.0.1:4443/latest.json"});
  EXPECT_EQ(automated->public_key, "dGVzdA==");
  EXPECT_EQ(automated->ca_file, "/tmp/ca.pem");

  // Under automation with no variables set, the build's own endpoints and key stand.
  auto unset = read_updater_settings(json, true, [](const char*) -> const char* { return nullptr; });
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->endpoints, normal->endpoints);
  EXPECT_EQ(unset->public_key, normal->public_key);
}

TEST(UpdaterSettings, RefusesMalformedSettings) {
  // These settings are refused: empty text, a non-object, no endpoints, endpoints given as a
  // string, a non-string endpoint, and no pubkey.
  for (std::string text : {"", "[]", R"({"pubkey":"k"})", R"({"endpoints":"https://h/l.json","pubkey":"k"})",
                           R"({"endpoints":[1],"pubkey":"k"})", R"({"endpoints":["https://h/l.json"]})"}) {
    auto settings = read_updater_settings(text, false);
    ASSERT_FALSE(settings) << text;
    EXPECT_EQ(settings.error().kind, UpdateErrorKind::Settings);
  }
  // An empty endpoint list and an empty key are accepted and give no endpoints.
  auto none = read_updater_settings(R"({"endpoints":[],"pubkey":""})", false);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->endpoints.empty());
}

}  // namespace
}  // namespace veldrane::shell::updater
