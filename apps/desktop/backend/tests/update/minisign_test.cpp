/*
 * Checks verify_minisign in two ways: against signatures made by the minisign tool and stored as
 * fixtures, and against signatures from a test signer that each change one part of a good one.
 * Each case expects either success or one specific SignatureError. The local verify helper turns
 * text into the byte span the verifier takes, and it defaults the running version to 0.2.0, which
 * the signed trusted comment must name exactly. A last test keeps the public key built into the
 * program apart from the test key.
 */
#include "config/build_identity.hpp"
#include "support/temp_dir.hpp"
#include "support/test_signer.hpp"
#include "update/minisign.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace vextral::desktop {
namespace {

// Signing options with one change from the defaults.
template <class F> testing::TestSigner::Options options(F change) {
    // Starts from the signer's default options, so each case differs from a good signature only in
    // the one field its lambda sets.
    testing::TestSigner::Options chosen;
    change(chosen);
    return chosen;
}

using testing::TestSigner;

// Reads a fixture whole and in binary mode from the folder named by VEXTRAL_MINISIGN_FIXTURES. A
// file that cannot be opened yields an empty string rather than an error, and the cases then fail
// on it.
std::string fixture(const char* name) {
    std::ifstream in(std::string(VEXTRAL_MINISIGN_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Views the text's characters as unsigned bytes without copying. The span is only valid while the
// viewed text lives, which holds here because each call passes it on at once.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Every case goes through this wrapper. The version is what the trusted comment must name, so a
// signature made for 0.2.0 passes only while this argument stays 0.2.0.
std::expected<void, SignatureError> verify(std::string_view data, std::string_view signature,
                                           std::string_view key, std::string_view version = "0.2.0") {
    return verify_minisign(bytes_of(data), signature, key, version);
}

// Signatures of the minisign tool itself, so the verifier is checked against an independent signer.
TEST(Minisign, VerifiesSignaturesMadeByTheMinisignTool) {
    const auto data = fixture("package.bin");
    // Keys and signatures alike are handed to the verifier as base64 text, so the raw key fixture
    // is encoded first.
    const auto key = TestSigner::base64(fixture("minisign.pub"));
    struct Case {
        const char* signature_file;
        std::string_view data;
        std::string_view version;
        std::expected<void, SignatureError> result;
    } cases[] = {
        {"prehashed.minisig", data, "0.2.0", {}},
        {"legacy.minisig", data, "0.2.0", {}},
        {"prehashed.minisig", data, "0.2.1", std::unexpected(SignatureError::signed_version)},
        {"no-version.minisig", data, "0.2.0", std::unexpected(SignatureError::signed_version)},
        {"prehashed.minisig", "A small package body signed by the minisign tool!\n", "0.2.0",
         std::unexpected(SignatureError::bad_signature)},
    };
    // The body mismatch gives bad_signature. The 0.2.1 case and the fixture without a version give
    // signed_version, although their signatures themselves are intact.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature_file);
        EXPECT_EQ(verify(c.data, TestSigner::base64(fixture(c.signature_file)), key, c.version), c.result);
    }
}

TEST(Minisign, RefusesEveryTamperedPart) {
    const TestSigner signer;
    const TestSigner other;
    const std::string data = "package bytes";
    const std::string good = signer.sign(data, {});
    // Cutting the last seven base64 characters leaves a signature file that must be refused as
    // bad_signature_file, not reported as a bad signature.
    std::string truncated = good.substr(0, good.size() - 7);
    std::string garbled = good;
    // '*' is outside the base64 alphabet, so the text can no longer be decoded.
    garbled[10] = '*';
    std::string tampered = data;
    // Flipping the low bit of the fourth byte changes the signed data while the signature stays
    // well formed: the case for bad_signature.
    tampered[3] ^= 0x01;
    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        std::string key;
        std::string version;
        std::expected<void, SignatureError> result;
    } cases[] = {
        {"good, prehashed", data, good, signer.public_key_base64(), "0.2.0", {}},
        {"good, legacy",
         data,
         signer.sign(data, options([](auto& o) { o.prehashed = false; })),
         signer.public_key_base64(),
         "0.2.0",
         {}},
        {"one byte changed", tampered, good, signer.public_key_base64(), "0.2.0",
         std::unexpected(SignatureError::bad_signature)},
        {"edited trusted comment", data,
         signer.sign(data, options([](auto& o) { o.shown_comment = "version:0.2.0 file:other"; })),
         signer.public_key_base64(), "0.2.0", std::unexpected(SignatureError::bad_trusted_comment)},
        {"wrong key id", data, signer.sign(data, options([](auto& o) { o.other_key_id = true; })),
         signer.public_key_base64(), "0.2.0", std::unexpected(SignatureError::key_mismatch)},
        {"another key", data, other.sign(data, {}), signer.public_key_base64(), "0.2.0",
         std::unexpected(SignatureError::key_mismatch)},
        {"no signed version", data,
         signer.sign(data, options([](auto& o) { o.trusted_comment = "file:skelvane-0.2.0.tar.gz"; })),
         signer.public_key_base64(), "0.2.0", std::unexpected(SignatureError::signed_version)},
        {"older signed version", data,
         signer.sign(data, options([](auto& o) { o.trusted_comment = "version:0.1.9"; })),
         signer.public_key_base64(), "0.2.0", std::unexpected(SignatureError::signed_version)},
        {"newer signed version", data,
         signer.sign(data, options([](auto& o) { o.trusted_comment = "version:0.3.0"; })),
         signer.public_key_base64(), "0.2.0", std::unexpected(SignatureError::signed_version)},
        {"version given twice", data,
         signer.sign(data, options([](auto& o) { o.trusted_comment = "version:0.2.0\tversion:0.2.0"; })),
         signer.public_key_base64(), "0.2.0", std::unexpected(SignatureError::signed_version)},
        {"version only as a prefix", data,
         signer.sign(data, options([](auto& o) { o.trusted_comment = "version:0.2.0.1"; })),
         signer.public_key_base64(), "0.2.0", std::unexpected(SignatureError::signed_version)},
        {"truncated base64", data, truncated, signer.public_key_base64(), "0.2.0",
         std::unexpected(SignatureError::bad_signature_file)},
        {"garbled base64", data, garbled, signer.public_key_base64(), "0.2.0",
         std::unexpected(SignatureError::bad_signature_file)},
        {"empty signature", data, "", signer.public_key_base64(), "0.2.0",
         std::unexpected(SignatureError::bad_signature_file)},
        {"key is not a key file", data, good, TestSigner::base64("not a key"), "0.2.0",
         std::unexpected(SignatureError::bad_public_key)},
        {"empty key", data, good, "", "0.2.0", std::unexpected(SignatureError::bad_public_key)},
    };
    // The version cases show what the trusted comment must hold: exactly one version field equal
    // to the running version. A version given twice, or one with more text after it, is refused
    // like a missing one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(c.data, c.signature, c.key, c.version), c.result);
    }
}

// The key built into the program must never be the one these tests sign with.
TEST(Minisign, ShippedPublicKeyIsNotTheTestKey) {
    // The shipped key must differ from the fixture key. Neither the fixture signature nor a fresh
    // test signer's signature may verify under it, so a build carrying a test key fails here.
    const std::string shipped(build_identity::updater_pubkey());
    EXPECT_NE(shipped, TestSigner::base64(fixture("minisign.pub")));
    const auto package = fixture("package.bin");
    const auto signature = TestSigner::base64(fixture("prehashed.minisig"));
    // Only failure is checked here, not which error it is.
    EXPECT_FALSE(verify(package, signature, shipped));
    const TestSigner signer;
    EXPECT_FALSE(verify("x", signer.sign("x", {}), shipped));
}

} // namespace
} // namespace vextral::desktop
