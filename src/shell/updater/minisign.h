#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/updater/update_error.h"

namespace veldrane::shell::updater {

using KeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  KeyId key_id;
  std::array<unsigned char, 32> key;
};

enum class SignatureAlgorithm {
  Ed25519,           // "Ed": the signature covers the file itself
  PrehashedEd25519,  // "ED": the signature covers the file's BLAKE2b-512 hash
};

struct MinisignSignature {
  SignatureAlgorithm algorithm;
  KeyId key_id;
  std::array<unsigned char, 64> signature;
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature;  // over signature + trusted comment
};

// `text` is the base64 of a minisign public key file (or the key line alone).
UpdateResult<MinisignPublicKey> parse_public_key(std::string_view text);
// `text` is the base64 of a minisign signature file.
UpdateResult<MinisignSignature> parse_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

// The version a release's signature vouches for: its trusted comment is tab-separated fields,
// one of them "version:{version}" ("timestamp:1740830400\tfile:veldrane\tversion:1.2.0").
// Nothing when no field, or more than one, names a version. Read it only from a signature that
// verify_release has checked: the global signature covers the trusted comment.
std::optional<std::string> signed_version(const MinisignSignature& signature);

// Checks that `signature` was made by `key` (key id first) over exactly `release`, and that its
// trusted comment is the signer's.
UpdateResult<void> verify_release(const MinisignPublicKey& key, const MinisignSignature& signature,
                                  std::string_view release);

}  // namespace veldrane::shell::updater
