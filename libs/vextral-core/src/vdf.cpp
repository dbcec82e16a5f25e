#include "vextral/core/vdf.hpp"

namespace vextral::core {

namespace {

constexpr std::string_view path_key = "\"path\"";

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Steam writes every backslash of a Windows path doubled; only that pair is an escape here, so
// a `\"` inside the value survives unchanged.
std::string undouble_backslashes(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        out += value[i];
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') {
            ++i;
        }
    }
    return out;
}

} // namespace

std::vector<std::string> tokenize_vdf(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{' || c == '}') {
            tokens.emplace_back(1, c);
            ++i;
            continue;
        }
        if (c != '"') {
            ++i;
            continue;
        }
        std::string token;
        ++i;
        bool escaped = false;
        while (i < text.size()) {
            const char t = text[i++];
            if (escaped) {
                token += t;
                escaped = false;
            } else if (t == '\\') {
                escaped = true;
            } else if (t == '"') {
                break;
            } else {
                token += t;
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::vector<std::filesystem::path> read_library_folders(std::string_view text) {
    std::vector<std::filesystem::path> folders;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        line = trim(line);
        if (!line.starts_with(path_key)) {
            continue;
        }
        const std::string_view value = trim(line.substr(path_key.size()));
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            continue;
        }
        folders.emplace_back(undouble_backslashes(value.substr(1, value.size() - 2)));
    }
    return folders;
}

} // namespace vextral::core
