// The strict readers of state.json and settings.json. Every accepted record must write back to
// bytes that read as the same record, and writing that again must give the same bytes: a record
// the program accepts at start is one it can save and read again.

#include "base/records.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral::desktop;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto persisted = parse_persisted(input)) {
        const auto written = vextral::core::write_json(*persisted);
        auto again = parse_persisted(written);
        if (!again || !(*again == *persisted) || vextral::core::write_json(*again) != written) {
            std::abort();
        }
    }
    if (auto stored = parse_settings(input)) {
        const auto written = vextral::core::write_json(*stored);
        auto again = parse_settings(written);
        if (!again || !(*again == *stored) || vextral::core::write_json(*again) != written) {
            std::abort();
        }
    }
    return 0;
}
