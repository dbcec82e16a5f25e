// Link schemes on a freedesktop.org desktop: a .desktop file in $XDG_DATA_HOME/applications that
// declares MimeType=x-scheme-handler/<scheme>, and that file made the user's default for the type
// in $XDG_CONFIG_HOME/mimeapps.list (Association between MIME types and applications, "Default
// Application"). The list is written directly rather than through xdg-mime, which is often not
// installed.

#include "platform/linux/link_scheme.hpp"

#include "platform/atomic_file.hpp"
#include "platform/link_scheme.hpp"

#include <fmt/format.h>
#include <optional>
#include <system_error>
#include <vector>

namespace vextral::desktop::platform {
namespace {

// This is the section header that set_default_application compares against each trimmed line, and
// the header it appends when the list has none.
constexpr std::string_view default_section = "[Default Applications]";

// Any one of these characters in an Exec argument makes quote_exec_argument wrap the whole
// argument in double quotes.
bool is_reserved(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// The XDG folder, else its place under HOME; none when neither is an absolute path (a relative
// one would put the user's files into whatever folder the program was started from).
std::optional<std::filesystem::path> user_folder(const Environment& environment, std::string_view variable,
                                                 std::string_view fallback_under_home) {
    // A value that is set but relative is skipped like an unset one. For example,
    // XDG_DATA_HOME=data with HOME=/home/u gives /home/u/.local/share.
    if (auto value = environment.get(variable); value && std::filesystem::path(*value).is_absolute()) {
        return std::filesystem::path(*value);
    }
    if (auto home = environment.get("HOME"); home && std::filesystem::path(*home).is_absolute()) {
        return std::filesystem::path(*home) / fallback_under_home;
    }
    return std::nullopt;
}

// Where mimeapps.list is written: through a link to the file it names (users keep their dot files
// in a repository and link them), so the link stays a link.
std::expected<std::filesystem::path, LinkSchemeError> write_target_of(const std::filesystem::path& file) {
    // The error code keeps symlink_status from throwing. A file that does not exist is not a link,
    // so the plain path is returned and later created there.
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, error))) {
        return file;
    }
    // canonical follows the whole chain of links and needs its end to exist, so a dangling link
    // fails here and the list is not written at all.
    auto target = std::filesystem::canonical(file, error);
    if (error) {
        return std::unexpected(LinkSchemeError{fmt::format(
            "{} is a link that cannot be followed ({}); left it alone", file.string(), error.message())});
    }
    return target;
}

// Only lowercase letters, digits, '+', '-' and '.' are accepted. "myapp" passes; "MyApp" and "my
// app" are refused, and so is the empty string.
bool valid_scheme(std::string_view scheme) {
    if (scheme.empty()) {
        return false;
    }
    for (const char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Texts in the key file may not hold line breaks; the product name is ours, but stay safe.
std::string key_file_text(std::string_view text) {
    // Every byte below 0x20 is dropped, including tab and newline, so a name cannot start a new
    // key line. Bytes from 0x80 up pass unchanged, so UTF-8 names survive.
    std::string out;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20) {
            out.push_back(c);
        }
    }
    return out;
}

// Error messages take the form "<path>: <io text>", so the user sees which of the two files
// failed.
LinkSchemeError failure(const std::filesystem::path& path, const IoError& error) {
    return LinkSchemeError{fmt::format("{}: {}", path.string(), error.text)};
}

class XdgLinkSchemeRegistrar final : public LinkSchemeRegistrar {
public:
    // When either folder cannot be resolved, both paths stay empty, and register_scheme reports
    // that and writes nothing.
    XdgLinkSchemeRegistrar(const Environment& environment, std::filesystem::path program,
                           std::string product_name)
        : program_(std::move(program)), product_name_(std::move(product_name)) {
        auto data = user_folder(environment, "XDG_DATA_HOME", ".local/share");
        auto config = user_folder(environment, "XDG_CONFIG_HOME", ".config");
        if (data && config) {
            applications_ = *data / "applications";
            mimeapps_ = *config / "mimeapps.list";
        }
    }

    // The steps are: check that the folders are known, validate the scheme, quote the program
    // path, write the .desktop file, then read, edit and write mimeapps.list. Each failure returns
    // before any later file is touched.
    std::expected<void, LinkSchemeError> register_scheme(std::string_view scheme) override {
        if (applications_.empty() || mimeapps_.empty()) {
            return std::unexpected(LinkSchemeError{
                "HOME is not an absolute path, so the user's folders are unknown; nothing written"});
        }
        if (!valid_scheme(scheme)) {
            return std::unexpected(LinkSchemeError{fmt::format("\"{}\" is not a link scheme", scheme)});
        }
        // The program path becomes a single quoted Exec argument. A path holding a control
        // character cannot be written, and registration stops before any file is created.
        const auto exec = quote_exec_argument(program_.string());
        if (!exec) {
            return std::unexpected(LinkSchemeError{
                fmt::format("the program path {} cannot be written in a .desktop file", program_.string())});
        }
        // For scheme "myapp", the file is myapp-handler.desktop and the type is
        // x-scheme-handler/myapp; the same names go into the .desktop file and the default line.
        const std::string desktop_file = fmt::format("{}-handler.desktop", scheme);
        const std::string mime_type = fmt::format("x-scheme-handler/{}", scheme);
        // The %u field code makes the launcher pass the opened link as one argument after the
        // program. NoDisplay keeps the entry out of application menus.
        const std::string entry = fmt::format("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name={}\n"
                                              "Exec={} %u\n"
                                              "Terminal=false\n"
                                              "NoDisplay=true\n"
                                              "MimeType={};\n",
                                              key_file_text(product_name_), *exec, mime_type);
        // The .desktop file is written before the list, so the default line is only written after
        // the file it names exists.
        if (auto written = write_file_atomic(applications_ / desktop_file, entry); !written) {
            return std::unexpected(failure(applications_ / desktop_file, written.error()));
        }
        const auto target = write_target_of(mimeapps_);
        if (!target) {
            return std::unexpected(target.error());
        }
        // A missing mimeapps.list is not an error: editing starts from empty content, and the
        // result is a new [Default Applications] section. Any other read error stops here.
        std::string current;
        if (auto read = read_whole_file(*target)) {
            current = std::move(*read);
        } else if (!read.error().not_found()) {
            return std::unexpected(failure(*target, read.error()));
        }
        // The edited text is written to the resolved target rather than to the path of the link,
        // so a linked mimeapps.list keeps its link.
        if (auto written =
                write_file_atomic(*target, set_default_application(current, mime_type, desktop_file));
            !written) {
            return std::unexpected(failure(*target, written.error()));
        }
        return {};
    }

private:
    // These two stay empty when the user's folders are unknown; register_scheme tests for that.
    std::filesystem::path applications_;
    std::filesystem::path mimeapps_;
    std::filesystem::path program_;
    std::string product_name_;
};

// A trailing '\r' is stripped as well, so lines of a CRLF file still match the section header and
// keys.
std::string_view trim_blanks(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

} // namespace

// Two passes build the result. The first quotes by Exec rules and doubles '%'; the second doubles
// every backslash for the key file. For example, /opt/a b becomes "/opt/a b" with quotes; /a$b
// becomes "/a\\$b" (two backslashes); /a%b becomes /a%%b.
std::optional<std::string> quote_exec_argument(std::string_view argument) {
    // An empty argument still needs quotes, so it becomes "" rather than vanishing from the Exec
    // line.
    bool needs_quotes = argument.empty();
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        // A control byte or DEL makes the whole argument refused, rather than silently dropped.
        if (byte < 0x20 || byte == 0x7f) {
            return std::nullopt;
        }
        needs_quotes = needs_quotes || is_reserved(c);
    }
    std::string quoted;
    if (needs_quotes) {
        quoted.push_back('"');
    }
    for (const char c : argument) {
        // These four characters are only escaped inside quotes. An argument without reserved
        // characters gets no quotes, so it has nothing to escape.
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
        // '%' is doubled whether quoted or not, because the Exec line would otherwise read it as a
        // field code.
        if (c == '%') {
            quoted.push_back('%');
        }
    }
    if (needs_quotes) {
        quoted.push_back('"');
    }
    std::string escaped;
    // The backslashes added for quoting are doubled here too, so a backslash-escaped '$' ends up
    // preceded by two backslashes in the file.
    for (const char c : quoted) {
        escaped.push_back(c);
        if (c == '\\') {
            escaped.push_back('\\');
        }
    }
    return escaped;
}

// The text is split into lines, and the first [Default Applications] line for `mime_type` is
// replaced; later lines for that type in the section are dropped. When the section has no such
// line, the setting is added at the section's end. When there is no section, one is appended.
// Every other line keeps its order and gets a trailing newline.
std::string set_default_application(std::string_view mimeapps, std::string_view mime_type,
                                    std::string_view desktop_file) {
    std::vector<std::string_view> lines;
    // A final newline produces no empty last line, since the loop stops when the text runs out; a
    // last line without a newline gets one on output.
    while (!mimeapps.empty()) {
        const auto end = mimeapps.find('\n');
        lines.push_back(mimeapps.substr(0, end));
        mimeapps.remove_prefix(end == std::string_view::npos ? mimeapps.size() : end + 1);
    }
    const std::string setting = fmt::format("{}={}", mime_type, desktop_file);
    std::string out;
    bool in_defaults = false;
    bool written = false;
    for (const auto line : lines) {
        const auto trimmed = trim_blanks(line);
        // A new header closes the defaults section. If the type was not found there, the setting
        // is inserted at the end of that section, before this header.
        if (trimmed.starts_with('[')) {
            if (in_defaults && !written) {
                out += setting + "\n";
                written = true;
            }
            // A second [Default Applications] section is entered again, but `written` keeps it
            // from getting a second setting line; only duplicates of the type are removed there.
            in_defaults = trimmed == default_section;
        } else if (in_defaults && !written) {
            const auto equals = trimmed.find('=');
            if (equals != std::string_view::npos && trim_blanks(trimmed.substr(0, equals)) == mime_type) {
                out += setting + "\n";
                written = true;
                continue;
            }
        } else if (in_defaults && written) {
            // A second line for the same type would be ambiguous; keep only ours.
            const auto equals = trimmed.find('=');
            if (equals != std::string_view::npos && trim_blanks(trimmed.substr(0, equals)) == mime_type) {
                continue;
            }
        }
        out.append(line);
        out.push_back('\n');
    }
    // There are two cases. If the defaults section ran to the end of the file, the setting is
    // appended to it. Otherwise a new section is appended after a blank line. For example, "[Added
    // Associations]\n" becomes "[Added Associations]\n\n[Default
    // Applications]\nx-scheme-handler/myapp=myapp-handler.desktop\n".
    if (!written) {
        if (!in_defaults) {
            // Empty input gets no leading blank line, and output that already ends in a blank line
            // gets no second one.
            if (!out.empty() && !out.ends_with("\n\n")) {
                out.push_back('\n');
            }
            out += std::string(default_section) + "\n";
        }
        out += setting + "\n";
    }
    return out;
}

// Nothing is read or written here beyond the environment lookups in the constructor; files change
// only when register_scheme is called.
std::unique_ptr<LinkSchemeRegistrar> open_link_scheme_registrar(const Environment& environment,
                                                                std::filesystem::path program,
                                                                std::string product_name) {
    return std::make_unique<XdgLinkSchemeRegistrar>(environment, std::move(program), std::move(product_name));
}

} // namespace vextral::desktop::platform
