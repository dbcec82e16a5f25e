// The input is the argument list, arguments separated by zero bytes (which argv cannot contain).
#include "command_line.hpp"
#include "json_lines.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Every line must stay one line of valid JSON text: no raw control byte may reach the output.
void require_one_clean_line(const varrow::Line& line) {
    const std::string text = varrow::serialize_line(line);
    for (const char c : text) {
        require(static_cast<unsigned char>(c) >= 0x20);
    }
    require(varrow::utf8_lossy(text) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args;
    if (!input.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = input.find('\0', start);
            args.push_back(
                input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }

    const auto parsed = varrow::parse_command_line(args);
    if (!parsed) {
        require_one_clean_line(parsed.error());
        return 0;
    }
    require(parsed->timeout_secs >= 1);
    const bool takes_ids = parsed->kind != varrow::CommandKind::whoami;
    require(takes_ids == !parsed->workshop_ids.empty());
    for (std::size_t i = 0; i < parsed->workshop_ids.size(); ++i) {
        require(parsed->workshop_ids[i] != 0);
        require(i == 0 || parsed->workshop_ids[i] != parsed->workshop_ids[i - 1]);
    }
    return 0;
}
