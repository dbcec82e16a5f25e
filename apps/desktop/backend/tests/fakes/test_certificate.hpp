#pragma once

#include <expected>
#include <string>
#include <vector>

namespace vextral::desktop::testing {

// A self-signed certificate for 127.0.0.1 and ::1 ("localhost" too, and any `extra_dns_names`,
// so a client that maps a production host name to the loopback server can verify it), made fresh
// for each test run so no key is ever committed and nothing expires. Trusted only where a test
// hands the PEM to a client explicitly.
struct TestCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

// Fails with OpenSSL's error text.
[[nodiscard]] std::expected<TestCertificate, std::string>
make_test_certificate(const std::vector<std::string>& extra_dns_names = {});

} // namespace vextral::desktop::testing
