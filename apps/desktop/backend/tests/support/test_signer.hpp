/*
 * Each instance makes a fresh Ed25519 key pair and a random 8-byte key id, and turns them into
 * minisign public key and signature files, each returned as the base64 of the whole file text.
 * Options sign the raw data instead of its BLAKE2b hash, show a trusted comment other than the
 * signed one, or announce a key id that is not the key's.
 */
#pragma once

#include <array>
#include <sodium.h>
#include <string>
#include <string_view>

namespace vextral::desktop::testing {

// A minisign signer on libsodium, for signatures made at test run time: the same file formats as
// the minisign tool, with every part open to tampering.
class TestSigner {
public:
    TestSigner() {
        // sodium_init returns 1 when already initialised, which is accepted; only a negative
        // result means the library cannot be used.
        if (sodium_init() < 0) {
            std::abort();
        }
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // The base64 of a minisign public key file.
    [[nodiscard]] std::string public_key_base64() const {
        // The key payload is the algorithm tag, key id and public key: 2 + 8 + 32 = 42 bytes, or
        // 56 base64 characters.
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
        raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
        return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }

    struct Options {
        bool prehashed = true;
        std::string trusted_comment = "version:0.2.0 file:skelvane-0.2.0.tar.gz";
        // A different trusted comment under the same global signature (an edited comment).
        std::string shown_comment;
        bool other_key_id = false;
    };

    // The base64 of a minisign signature file over `data`.
    [[nodiscard]] std::string sign(std::string_view data, const Options& options) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        if (options.prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
            // Unkeyed BLAKE2b with a 64-byte digest; the prehashed form signs this digest instead
            // of the data.
            crypto_generichash(digest.data(), digest.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
        } else {
            crypto_sign_detached(signature.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                 secret_key_.data());
        }
        // The global signature covers the data signature followed by the trusted comment, so a
        // different comment shown in the file no longer matches it.
        std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
        global_message += options.trusted_comment;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), secret_key_.data());
        // ED marks a prehashed signature and Ed one over the raw data.
        std::string raw = options.prehashed ? "ED" : "Ed";
        auto key_id = key_id_;
        if (options.other_key_id) {
            // Flipping the low bit of the first byte gives a key id that differs from the key's
            // own.
            key_id[0] ^= 0x01;
        }
        raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
        raw.append(reinterpret_cast<const char*>(signature.data()), signature.size());
        const std::string comment =
            options.shown_comment.empty() ? options.trusted_comment : options.shown_comment;
        return base64("untrusted comment: signature from a test key\n" + base64(raw) +
                      "\ntrusted comment: " + comment + "\n" +
                      base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) +
                      "\n");
    }

    [[nodiscard]] static std::string base64(std::string_view bytes) {
        // The length counts the NUL that sodium_bin2base64 writes: 3 bytes give 5, leaving a
        // 4-character result once the NUL is cut.
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1); // the terminating NUL
        return out;
    }

private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<unsigned char, 8> key_id_{};
};

} // namespace vextral::desktop::testing
