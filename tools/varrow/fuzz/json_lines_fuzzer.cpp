// Steam's texts (persona, install folder, start-up message) are arbitrary bytes; whatever they hold,
// the line written must be one line of valid UTF-8 JSON.
#include "json_lines.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string decoded = varrow::utf8_lossy(bytes);
    require(varrow::utf8_lossy(decoded) == decoded);
    require(decoded.size() <= bytes.size() * 3);

    const std::string line = varrow::serialize_line(varrow::ReadyLine{1, bytes});
    require(line.starts_with(R"({"type":"ready","steamId":"1","persona":")"));
    require(line.ends_with("\"}"));
    for (const char c : line) {
        require(static_cast<unsigned char>(c) >= 0x20);
    }
    require(varrow::utf8_lossy(line) == line);
    return 0;
}
