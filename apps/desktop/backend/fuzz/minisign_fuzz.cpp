// Signature and public-key texts as they arrive in the manifest and the build setting: read and
// checked against a fixed package. Nobody can forge a signature, so nothing may verify.

#include "update/minisign.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral::desktop;
    // A public key file of the minisign tool (tests/fixtures/minisign/minisign.pub), in base64.
    static constexpr std::string_view key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0RGMDc2NjZGMDM4NkIzOQpSV1E1YXpqd1puYnd6V3hVWDE3"
        "OU9LMFhrR202Tk9lOTZaRXFqdHI1TGlma3cwS2NSOTFNMFYxUAo=";
    static constexpr unsigned char package[] = {'p', 'a', 'c', 'k', 'a', 'g', 'e'};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (verify_minisign(package, text, key, "0.2.0")) {
        std::abort();
    }
    (void)verify_minisign(package, key, text, "0.2.0");
    return 0;
}
