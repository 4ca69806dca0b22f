/*
 * Reads minisign public keys and signature files and verifies a release with libsodium. A public
 * key may come as the bare base64 key or as the base64 of a whole key file. A signature is the
 * base64 of a four-line file whose second and fourth lines are base64 in turn. verify_release
 * checks the key id, then the signature over the release bytes (or over their BLAKE2b hash in the
 * prehashed form). Last it checks the global signature over that signature plus the trusted
 * comment, so the comment that signed_version reads is covered by the key.
 */
#include "shell/updater/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace veldrane::shell::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A decoded key is laid out as two algorithm bytes, an eight-byte key id and the 32-byte Ed25519
// key, as the copies in parse_public_key read it.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// A decoded signature line is laid out as two algorithm bytes, the eight-byte key id and a 64-byte
// signature.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// sodium_init returns 0 on first setup and 1 when already set up, so both count as ready; it runs
// before each verification.
bool sodium_ready() { return sodium_init() >= 0; }

// Standard base64 with padding; whitespace and line breaks are skipped.
std::optional<std::string> decode_base64(std::string_view text) {
  // Base64 never decodes to more bytes than its text has characters, so this buffer is big enough;
  // it is cut to the decoded size afterwards.
  std::string bytes(text.size(), '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        " \t\r\n", &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    // end must reach the end of the text, so trailing characters that are not base64 reject the
    // input instead of being ignored.
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// Splits on line feeds, drops a trailing carriage return from each line and removes empty lines at
// the end, so a file ending in a line break of either style gives the same line count.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!result.empty() && result.back().empty()) result.pop_back();
  return result;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  // Callers pass a view of at least N bytes, which the size checks before each call ensure.
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

UpdateResult<MinisignPublicKey> parse_public_key(std::string_view text) {
  auto file = decode_base64(text);
  if (!file) return tl::unexpected(public_key_error());
  std::optional<std::string> key;
  // A decoded size of exactly 42 bytes is taken as the bare key; anything else is read as a key
  // file of an untrusted comment line followed by the base64 key line.
  if (file->size() == kPublicKeyBytes) {
    key = std::move(file);
  } else {
    const auto file_lines = lines(*file);
    if (file_lines.size() != 2 || !file_lines[0].starts_with(kUntrustedPrefix)) {
      return tl::unexpected(public_key_error());
    }
    key = decode_base64(file_lines[1]);
  }
  // Both forms end in the same check: 42 bytes that begin with the algorithm bytes "Ed".
  if (!key || key->size() != kPublicKeyBytes || key->substr(0, 2) != "Ed") return tl::unexpected(public_key_error());
  MinisignPublicKey parsed;
  copy_bytes(parsed.key_id, std::string_view(*key).substr(2, 8));
  copy_bytes(parsed.key, std::string_view(*key).substr(10, 32));
  return parsed;
}

UpdateResult<MinisignSignature> parse_signature(std::string_view text) {
  auto file = decode_base64(text);
  if (!file) return tl::unexpected(signature_format_error());
  // The lines must be, in order: untrusted comment, base64 signature, trusted comment, base64
  // global signature.
  const auto file_lines = lines(*file);
  if (file_lines.size() != 4 || !file_lines[0].starts_with(kUntrustedPrefix) ||
      !file_lines[2].starts_with(kTrustedPrefix)) {
    return tl::unexpected(signature_format_error());
  }
  auto signature = decode_base64(file_lines[1]);
  auto global = decode_base64(file_lines[3]);
  if (!signature || signature->size() != kSignatureBytes || !global || global->size() != 64) {
    return tl::unexpected(signature_format_error());
  }
  MinisignSignature parsed;
  const auto algorithm = signature->substr(0, 2);
  // "Ed" signs the release bytes directly and "ED" signs their hash; verify_release follows this
  // choice.
  if (algorithm == "Ed") {
    parsed.algorithm = SignatureAlgorithm::Ed25519;
  } else if (algorithm == "ED") {
    parsed.algorithm = SignatureAlgorithm::PrehashedEd25519;
  } else {
    return tl::unexpected(signature_format_error());
  }
  copy_bytes(parsed.key_id, std::string_view(*signature).substr(2, 8));
  copy_bytes(parsed.signature, std::string_view(*signature).substr(10, 64));
  // Keeps the comment text after the prefix, which is the exact text the global signature covers.
  parsed.trusted_comment = std::string(file_lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(parsed.global_signature, *global);
  return parsed;
}

// Writes the eight bytes from last to first, each as two uppercase hex digits; e.g. bytes 01 02 03
// 04 05 06 07 08 give 0807060504030201.
std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Stored little-endian; minisign prints it as a 64-bit number.
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kHex[*byte >> 4];
    text += kHex[*byte & 0xf];
  }
  return text;
}

// Splits the trusted comment on tabs and returns what follows "version:" in the one field that
// starts with it. No such field gives nullopt, and so do two such fields, so a comment cannot
// carry conflicting versions; e.g. "timestamp:1\tversion:1.2.0" gives "1.2.0".
std::optional<std::string> signed_version(const MinisignSignature& signature) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> version;
  std::string_view rest = signature.trusted_comment;
  for (;;) {
    const auto end = rest.find('\t');
    const auto field = rest.substr(0, end);
    if (field.starts_with(kField)) {
      if (version) return std::nullopt;
      version = std::string(field.substr(kField.size()));
    }
    if (end == std::string_view::npos) return version;
    rest.remove_prefix(end + 1);
  }
}

UpdateResult<void> verify_release(const MinisignPublicKey& key, const MinisignSignature& signature,
                                  std::string_view release) {
  // Compared first, so a release signed with another key is reported with both ids rather than as
  // a bad signature.
  if (signature.key_id != key.key_id) {
    return tl::unexpected(wrong_key_error(key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  if (!sodium_ready()) return tl::unexpected(bad_signature_error());

  const auto* bytes = reinterpret_cast<const unsigned char*>(release.data());
  int verified = -1;
  if (signature.algorithm == SignatureAlgorithm::PrehashedEd25519) {
    // In the prehashed form the signature covers the 64-byte, unkeyed BLAKE2b hash of the whole
    // release rather than the release itself.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), bytes, release.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes, release.size(), key.key.data());
  }
  if (verified != 0) return tl::unexpected(bad_signature_error());

  // The global signature covers the 64 signature bytes followed by the trusted comment, so a
  // changed comment fails here even when the release signature is good.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return tl::unexpected(bad_trusted_comment_error());
  }
  return {};
}

}  // namespace veldrane::shell::updater
