/*
 * Turns join links of the two schemes below into the address text of a server and routes them into
 * the running app. A second launch goes through deliver_second_launch: it notices an update
 * rollback, and start_links picks a single URL argument whose scheme is listed. That URL reaches
 * handle_deep_link through on_deep_link_event, then on_second_instance scans the arguments itself.
 * handle_deep_link brings the window forward, stores the server id as AppState's pending deep link
 * and emits a deep_link_join event.
 */
#include "app/deep_links.hpp"

#include "base/app_state.hpp"
#include "bridge/events.hpp"
#include "update/updates.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <vextral/core/address.hpp>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>
#include <vextral/core/url.hpp>

namespace vextral::desktop {
namespace {

constexpr std::string_view join_prefixes[] = {"skelvane://join/", "skelvane-preview://join/"};

// Accepts an optional '+' and then decimal digits only. For example "+02302" becomes "2302" and
// then 2302, while "0", "" and "70000" give nullopt.
std::optional<std::uint16_t> parse_link_port(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Leading zeros are allowed, so skip them before the width check of from_chars.
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    // A uint32 is wide enough to hold values just above 65535 so that the range check can reject
    // them; a longer digit run makes from_chars report an error instead.
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Does nothing unless a MainWindow is registered in the store and its present callback is set.
void bring_main_window_forward(AppHandle& app) {
    if (auto* window = app.store().find<MainWindow>(); window != nullptr && window->present) {
        window->present();
    }
}

bool scheme_listed(std::string_view scheme, std::span<const std::string> schemes) {
    return std::ranges::any_of(schemes, [&](const std::string& listed) { return listed == scheme; });
}

} // namespace

std::optional<std::string> parse_join_link(std::string_view link) {
    std::optional<std::string_view> rest;
    for (const auto prefix : join_prefixes) {
        if (link.starts_with(prefix)) {
            rest = link.substr(prefix.size());
            break;
        }
    }
    if (!rest) {
        return std::nullopt;
    }
    while (rest->ends_with('/')) {
        rest->remove_suffix(1);
    }
    const auto colon = rest->rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto host = rest->substr(0, colon);
    while (host.starts_with('[')) {
        host.remove_prefix(1);
    }
    while (host.ends_with(']')) {
        host.remove_suffix(1);
    }
    const auto address = core::parse_ip(host);
    if (!address) {
        return std::nullopt;
    }
    const auto port = parse_link_port(rest->substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    return core::socket_address_text(*address, *port);
}

// Quotes and backslashes are escaped and other bytes outside printable ASCII become \xNN. The
// output is cut at max_bytes, and the full length is appended when the link was cut.
std::string link_for_log(std::string_view link, std::size_t max_bytes) {
    std::string out;
    for (const char c : link.substr(0, std::min(link.size(), max_bytes))) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    if (link.size() > max_bytes) {
        out += fmt::format("... ({} bytes)", link.size());
    }
    return out;
}

void handle_deep_link(AppHandle& app, std::string_view link) {
    auto server_id = parse_join_link(link);
    if (!server_id) {
        spdlog::warn("ignoring malformed deep link url=\"{}\"", link_for_log(link));
        return;
    }
    // The server id is stored before the event is emitted, so a page that misses the event can
    // still take it from the state.
    bring_main_window_forward(app);
    require_app_state(app).set_pending_deep_link(*server_id);
    app.emit<events::deep_link_join>(DeepLinkJoin{std::move(*server_id)});
}

// This is all or nothing: if the payload is not a JSON array of strings, or any entry fails to
// parse as a URL, no link is handled. Links that do pass are normalised to their href.
void on_deep_link_event(AppHandle& app, std::string_view payload_json) {
    const auto texts = core::read_json<std::vector<std::string>>(payload_json);
    if (!texts) {
        return;
    }
    std::vector<std::string> links;
    for (const auto& text : *texts) {
        auto url = core::parse_url(text);
        if (!url) {
            return;
        }
        links.push_back(url->href());
    }
    for (const auto& link : links) {
        handle_deep_link(app, link);
    }
}

// Only the first argument that parses as a join link is handled. Without one, the window is only
// brought forward.
void on_second_instance(AppHandle& app, const platform::SecondLaunch& launch) {
    for (const auto& arg : launch.args) {
        if (parse_join_link(arg)) {
            handle_deep_link(app, arg);
            return;
        }
    }
    bring_main_window_forward(app);
}

std::vector<std::string> start_links(std::span<const std::string> args,
                                     std::span<const std::string> schemes) {
    // Only a launch with exactly one argument after the program path counts.
    if (args.size() != 2) {
        return {};
    }
    auto url = core::parse_url(args[1]);
    if (!url || !scheme_listed(url->scheme(), schemes)) {
        return {};
    }
    return {url->href()};
}

void deliver_second_launch(AppHandle& app, const platform::SecondLaunch& launch,
                           std::span<const std::string> schemes) {
    // An update's way back starts the version in use again; when that version already runs, the
    // start ends here, and this is where the running version learns what the way back recorded.
    if (auto* updates = app.store().find<Updates>()) {
        if (const auto* state = app.store().find<AppState>()) {
            notice_update_rollback(*updates, state->data_dir);
        }
    }
    const auto links = start_links(launch.args, schemes);
    if (!links.empty()) {
        on_deep_link_event(app, core::write_json(std::vector<std::string>{links.front()}));
    }
    on_second_instance(app, launch);
}

} // namespace vextral::desktop
