#include "fakes/test_certificate.hpp"

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vextral::desktop::testing {
namespace {

// Turns an OpenSSL free function, given as a template argument, into a unique_ptr deleter.
template <auto Free> struct Deleter {
    template <class T> void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

std::string openssl_error(const char* what) {
    std::string text = what;
    // Takes the oldest queued error; when the queue is empty, only the step name is returned.
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    return text;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // Points into the memory BIO's own storage; the string copies the bytes before the BIO is
    // freed.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace

std::expected<TestCertificate, std::string>
make_test_certificate(const std::vector<std::string>& extra_dns_names) {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        return std::unexpected(openssl_error("EVP_EC_gen"));
    }
    Certificate cert(X509_new());
    if (!cert) {
        return std::unexpected(openssl_error("X509_new"));
    }
    // The value 2 selects X.509 version 3, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from one hour before now until 24 hours after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600L);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer and subject are the same name, so the certificate is self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::string names = "IP:127.0.0.1,IP:::1,DNS:localhost";
    for (const auto& dns_name : extra_dns_names) {
        names += ",DNS:" + dns_name;
    }
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, names.c_str()},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1) {
            return std::unexpected(openssl_error("X509V3_EXT_conf_nid"));
        }
    }
    // Signed with its own key using SHA-256.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        return std::unexpected(openssl_error("X509_sign"));
    }
    Bio cert_bio(BIO_new(BIO_s_mem()));
    Bio key_bio(BIO_new(BIO_s_mem()));
    if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected(openssl_error("PEM_write_bio"));
    }
    return TestCertificate{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

} // namespace vextral::desktop::testing
