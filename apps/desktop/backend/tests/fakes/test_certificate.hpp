#pragma once

#include <expected>
#include <string>

namespace vextral::desktop::testing {

// A self-signed certificate for 127.0.0.1 and ::1 ("localhost" too), made fresh for each test
// run so no key is ever committed and nothing expires. Trusted only where a test hands the PEM
// to a client explicitly.
struct TestCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

// Fails with OpenSSL's error text.
[[nodiscard]] std::expected<TestCertificate, std::string> make_test_certificate();

} // namespace vextral::desktop::testing
