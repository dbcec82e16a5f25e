/*
 * Checks a minisign signature over a byte span. The key and the signature each arrive as the
 * base64 of a whole file, which is decoded and split into lines; the line after the untrusted
 * comment is decoded again into an algorithm tag, a key id and the key or signature bytes.
 * verify_minisign starts libsodium, parses the key and then the signature, and requires their key
 * ids to match. It then verifies the data, hashing it first when the tag says prehashed, then the
 * global signature over the signature and trusted comment, and last the comment's version field.
 * Each step that fails returns its own SignatureError, and the steps after it are skipped.
 */
#include "update/minisign.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <sodium.h>
#include <vector>

namespace vextral::desktop {
namespace {

// In each decoded line the key id sits between the two-byte algorithm tag and the key or signature
// bytes.
constexpr std::size_t key_id_bytes = 8;
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The function-local static makes sodium_init run once per process and keeps its result, so a
// failed start answers unavailable on every later call without another try.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict standard base64 with padding; white space is not allowed inside.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // The buffer holds three bytes per four characters plus three spare, and length later trims
    // it; 8 characters give a 9-byte buffer cut to at most 6 decoded bytes.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are passed as ignorable, so white space stops decoding early. end then stops
    // short of the text's end and the input is refused, as it is on a nonzero return.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The file's lines without their ends; a final line end is optional, "\r\n" is accepted.
std::vector<std::string_view> lines_of(std::string_view text) {
    // An empty text gives no lines, and a final "\n" adds no empty last line because the loop
    // stops once the rest is empty. So "a\nb\n" gives two lines and "a\n\nb" gives three with an
    // empty middle one.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Filled from the key file's decoded line, which holds the two tag bytes, then the key id, then
// the Ed25519 public key.
struct PublicKey {
    std::array<unsigned char, key_id_bytes> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

std::optional<PublicKey> read_public_key(std::string_view base64) {
    const auto file = decode_base64(base64);
    if (!file) {
        return std::nullopt;
    }
    // The file must be exactly two lines, so a trailing blank line, as in "...\nKEY\n\n", makes
    // three and is refused.
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
        return std::nullopt;
    }
    // Keys accept only the "Ed" tag, and the length check pins the decoded line at 2 + 8 + 32 = 42
    // bytes.
    const auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 2 + key_id_bytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' ||
        (*raw)[1] != 'd') {
        return std::nullopt;
    }
    PublicKey key;
    std::copy_n(raw->begin() + 2, key_id_bytes, key.key_id.begin());
    std::copy_n(raw->begin() + 2 + key_id_bytes, crypto_sign_PUBLICKEYBYTES, key.key.begin());
    return key;
}

// prehashed records the "ED" tag. global_signature signs the signature bytes followed by the
// trusted comment text.
struct Signature {
    bool prehashed = false;
    std::array<unsigned char, key_id_bytes> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::optional<Signature> read_signature(std::string_view base64) {
    const auto file = decode_base64(base64);
    if (!file) {
        return std::nullopt;
    }
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    // The lines must be, in order, the untrusted comment, the signature, the trusted comment and
    // the global signature. The untrusted comment is checked only for its prefix and enters no
    // signature check.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return std::nullopt;
    }
    const auto raw = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    if (!raw || raw->size() != 2 + key_id_bytes + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES) {
        return std::nullopt;
    }
    Signature signature;
    // "ED" marks a signature over the BLAKE2b digest of the data and "Ed" one over the data
    // itself. Any other tag is refused even when every length fits.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        signature.prehashed = true;
    } else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd')) {
        return std::nullopt;
    }
    std::copy_n(raw->begin() + 2, key_id_bytes, signature.key_id.begin());
    std::copy_n(raw->begin() + 2 + key_id_bytes, crypto_sign_BYTES, signature.signature.begin());
    // Everything after the prefix is kept as it stands, because the global signature is checked
    // over exactly these bytes.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::copy_n(global->begin(), crypto_sign_BYTES, signature.global_signature.begin());
    return signature;
}

// Splits on each single space or tab, so runs of separators give empty tokens, which never start
// with the field name. Examples with version "2.0.0": "timestamp:1 version:2.0.0" passes;
// "version:2.0.0 version:2.0.0" counts two and fails; "version:2.0.0-rc" fails the text compare.
bool carries_version(std::string_view comment, std::string_view version) {
    constexpr std::string_view field = "version:";
    int found = 0;
    bool matches = false;
    while (!comment.empty()) {
        const auto end = comment.find_first_of(" \t");
        const auto token = comment.substr(0, end);
        if (token.starts_with(field)) {
            ++found;
            matches = token.substr(field.size()) == version;
        }
        if (end == std::string_view::npos) {
            break;
        }
        comment.remove_prefix(end + 1);
    }
    return found == 1 && matches;
}

} // namespace

// Every listed case returns inside the switch. The final return answers values outside the enum,
// such as ones cast from an integer.
std::string_view describe(SignatureError error) {
    switch (error) {
    case SignatureError::bad_public_key:
        return "the update key is not a minisign public key";
    case SignatureError::bad_signature_file:
        return "the signature is not a minisign signature";
    case SignatureError::key_mismatch:
        return "the package was signed with another key";
    case SignatureError::bad_signature:
        return "the package does not match its signature";
    case SignatureError::bad_trusted_comment:
        return "the signature's trusted comment was altered";
    case SignatureError::signed_version:
        return "the signature does not carry the release version";
    case SignatureError::unavailable:
        return "the signature library could not start";
    }
    return "unknown signature error";
}

std::expected<void, SignatureError> verify_minisign(std::span<const unsigned char> data,
                                                    std::string_view signature_base64,
                                                    std::string_view public_key_base64,
                                                    std::string_view signed_version) {
    if (!sodium_ready()) {
        return std::unexpected(SignatureError::unavailable);
    }
    const auto key = read_public_key(public_key_base64);
    if (!key) {
        return std::unexpected(SignatureError::bad_public_key);
    }
    const auto signature = read_signature(signature_base64);
    if (!signature) {
        return std::unexpected(SignatureError::bad_signature_file);
    }
    // sodium_memcmp compares in constant time. A mismatch is reported before any signature is
    // checked.
    if (sodium_memcmp(signature->key_id.data(), key->key_id.data(), key_id_bytes) != 0) {
        return std::unexpected(SignatureError::key_mismatch);
    }
    bool valid = false;
    if (signature->prehashed) {
        // The data is hashed with unkeyed BLAKE2b at its largest output, 64 bytes, and the Ed25519
        // signature is checked over that digest.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        valid = crypto_sign_verify_detached(signature->signature.data(), digest.data(), digest.size(),
                                            key->key.data()) == 0;
    } else {
        valid = crypto_sign_verify_detached(signature->signature.data(), data.data(), data.size(),
                                            key->key.data()) == 0;
    }
    if (!valid) {
        return std::unexpected(SignatureError::bad_signature);
    }
    // The global signature covers the file signature and the trusted comment together.
    std::vector<unsigned char> global_message(signature->signature.begin(), signature->signature.end());
    global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                          signature->trusted_comment.end());
    if (crypto_sign_verify_detached(signature->global_signature.data(), global_message.data(),
                                    global_message.size(), key->key.data()) != 0) {
        return std::unexpected(SignatureError::bad_trusted_comment);
    }
    // An empty signed_version skips this check, and the result then rests only on the key id and
    // both signatures.
    if (!signed_version.empty() && !carries_version(signature->trusted_comment, signed_version)) {
        return std::unexpected(SignatureError::signed_version);
    }
    return {};
}

} // namespace vextral::desktop
