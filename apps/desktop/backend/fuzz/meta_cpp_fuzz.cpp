// Arbitrary meta.cpp texts through parse_meta_cpp.
//
// Properties: a name never holds a line break and never starts or ends with a double quote; a
// name or time stamp is found only when the text has a line with "=".

#include "mods/meta_cpp.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto meta = vextral::desktop::parse_meta_cpp(text);
    if (meta.name) {
        check(meta.name->find('\n') == std::string::npos);
        check(!meta.name->starts_with('"') && !meta.name->ends_with('"'));
    }
    if (meta.name || meta.timestamp) {
        check(text.find('=') != std::string_view::npos);
    }
    return 0;
}
