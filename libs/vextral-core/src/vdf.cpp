#include "vextral/core/vdf.hpp"

namespace vextral::core {

namespace {

constexpr std::string_view path_key = "\"path\"";
constexpr std::string_view comment_start = "//";

// White space as Steam's reader skips it (ASCII only: a byte of a UTF-8 sequence is never space).
bool is_vdf_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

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

// The quoted token starting after the opening quote at `i`; `i` ends past its closing quote.
std::string quoted_token(std::string_view text, std::size_t& i) {
    std::string token;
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
    return token;
}

// The bare token starting at `i`; `i` ends at the character that ended it.
std::string_view bare_token(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size()) {
        const char c = text[i];
        if (is_vdf_space(c) || c == '"' || c == '{' || c == '}') {
            break;
        }
        ++i;
    }
    return text.substr(start, i - start);
}

bool is_conditional(std::string_view bare) {
    const auto open = bare.find('[');
    return open != std::string_view::npos && bare.find(']', open + 1) != std::string_view::npos;
}

} // namespace

std::vector<VdfToken> tokenize_vdf(std::string_view text) {
    std::vector<VdfToken> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_vdf_space(c)) {
            ++i;
        } else if (text.substr(i).starts_with(comment_start)) {
            const auto end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (c == '{' || c == '}') {
            tokens.push_back(
                VdfToken{c == '{' ? VdfToken::Kind::open : VdfToken::Kind::close, std::string(1, c)});
            ++i;
        } else if (c == '"') {
            ++i;
            tokens.push_back(VdfToken{VdfToken::Kind::text, quoted_token(text, i)});
        } else if (const auto bare = bare_token(text, i); !is_conditional(bare)) {
            tokens.push_back(VdfToken{VdfToken::Kind::text, std::string(bare)});
        }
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
        if (value.empty() || value.front() != '"') {
            continue;
        }
        // The closing quote: a backslash pair, `\"` included, is passed over whole.
        std::size_t close = 1;
        while (close < value.size() && value[close] != '"') {
            close += value[close] == '\\' ? 2 : 1;
        }
        if (close >= value.size()) {
            continue;
        }
        // Steam's reader skips a comment after the value; anything else makes the line no entry.
        const std::string_view rest = trim(value.substr(close + 1));
        if (!rest.empty() && !rest.starts_with(comment_start)) {
            continue;
        }
        folders.emplace_back(undouble_backslashes(value.substr(1, close - 1)));
    }
    return folders;
}

} // namespace vextral::core
