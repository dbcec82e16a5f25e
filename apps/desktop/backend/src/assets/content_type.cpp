#include "assets/content_type.hpp"

#include <array>
#include <cstddef>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

struct TypeByExtension {
    std::string_view extension;
    std::string_view content_type;
};

// Module scripts must come with a JavaScript MIME type: WebKit refuses to run a module served as
// anything else (HTML Living Standard, "fetch a single module script": a response whose MIME type
// is not a JavaScript MIME type is not a module script).
constexpr std::array<TypeByExtension, 18> types{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
}};

} // namespace

std::string_view content_type_for_path(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return "application/octet-stream";
    }
    const auto extension = name.substr(dot + 1);
    for (const auto& entry : types) {
        if (core::equals_ignoring_ascii_case(entry.extension, extension)) {
            return entry.content_type;
        }
    }
    return "application/octet-stream";
}

bool is_html_content_type(std::string_view content_type) {
    return content_type.starts_with("text/html");
}

} // namespace vextral::desktop
