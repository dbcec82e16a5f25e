// Arbitrary helper output through the line splitter and the protocol checks, cut into reads of a
// size the first byte chooses, as a pipe would deliver it.
//
// Properties: no complete line is longer than the line limit or invalid UTF-8; a line the checker
// accepted also decodes on its own; an accepted progress report names a requested id.

#include "mods/helper_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vextral/core/text.hpp>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral::desktop;
    if (size == 0) {
        return 0;
    }
    const std::size_t read_size = std::size_t{data[0]} + 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::uint64_t ids[] = {5, 1000};
    HelperLineSplitter splitter;
    HelperLineChecker checker(ids);

    const auto take = [&](const std::string& line) {
        check(line.size() <= max_helper_line_bytes);
        check(vextral::core::is_valid_utf8(line));
        auto accepted = checker.accept(line);
        if (!accepted) {
            return false;
        }
        if (*accepted) {
            check((*accepted)->workshop_id == "5" || (*accepted)->workshop_id == "1000");
        }
        check(parse_helper_line(line).has_value());
        return true;
    };

    while (!rest.empty()) {
        std::string_view chunk = rest.substr(0, std::min(read_size, rest.size()));
        rest.remove_prefix(chunk.size());
        while (!chunk.empty()) {
            auto line = splitter.feed(chunk);
            if (!line) {
                return 0;
            }
            if (*line && !take(**line)) {
                return 0;
            }
        }
    }
    auto last = splitter.finish();
    if (last && *last && take(**last)) {
        (void)checker.finish();
        (void)checker.take_output();
    }
    return 0;
}
