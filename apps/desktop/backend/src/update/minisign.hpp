#pragma once

// Verification of minisign signatures (the format of the minisign tool): a public key file and a
// signature file, both handed over as the base64 text of the whole file, checked with libsodium's
// Ed25519 and BLAKE2b.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vextral::desktop {

enum class SignatureError {
    bad_public_key,      // the key setting is not the base64 of a minisign public key file
    bad_signature_file,  // the signature is not the base64 of a minisign signature file
    key_mismatch,        // signed by another key (the key ids differ)
    bad_signature,       // the file's bytes do not match the signature
    bad_trusted_comment, // the global signature over the trusted comment does not verify
    signed_version,      // the trusted comment carries no, several or another version
    unavailable,         // the crypto library could not start
};

[[nodiscard]] std::string_view describe(SignatureError error);

// Verifies `data` against the signature and the public key, both prehashed ("ED", BLAKE2b-512 of
// the data) and legacy ("Ed") signatures, the key id, and the global signature over the trusted
// comment. When `signed_version` is not empty the trusted comment must hold exactly one field
// "version:<signed_version>" (fields are separated by tabs or spaces): a signature alone would
// let an older signed package be installed again.
[[nodiscard]] std::expected<void, SignatureError> verify_minisign(std::span<const unsigned char> data,
                                                                  std::string_view signature_base64,
                                                                  std::string_view public_key_base64,
                                                                  std::string_view signed_version);

} // namespace vextral::desktop
