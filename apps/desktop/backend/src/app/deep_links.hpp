#pragma once

#include "base/app_handle.hpp"
#include "platform/single_instance.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

// The payload of deep-link-join.
struct DeepLinkJoin {
    std::string server_id;
};

// The window "main", as far as links need it. Whoever owns the window registers one in the
// shared-state store; without it links are still stored and announced.
struct MainWindow {
    // Un-minimises the window and gives it the focus; failures are the shell's to swallow.
    std::function<void()> present;
};

// The server id ("1.2.3.4:2302", "[2001:db8::1]:2302") of a join link
// ("skelvane://join/<ip>:<port>" or "skelvane-preview://join/<ip>:<port>", trailing "/" allowed),
// or none for any other text. Host names are refused: a link must not make the program resolve
// names of someone else's choosing.
[[nodiscard]] std::optional<std::string> parse_join_link(std::string_view link);

// A link as it may appear in a log line: at most `max_bytes` of it, control characters, quotes,
// backslashes and bytes outside ASCII escaped, and the length noted when cut. A link comes from
// outside the program and must not forge log lines or flood the log.
[[nodiscard]] std::string link_for_log(std::string_view link, std::size_t max_bytes = 120);

// A join link's server id becomes the pending deep link, the main window comes forward and
// `deep-link-join` goes out; any other text only logs a warning.
void handle_deep_link(AppHandle& app, std::string_view link);

// The deep-link component's "deep-link://new-url" payload: a JSON array of absolute URLs, each
// handled in order in the URL parser's normal form. Anything else is ignored silently.
void on_deep_link_event(AppHandle& app, std::string_view payload_json);

// The single-instance guard's callback: the first argument (program path included) that is a join
// link is handled; with none the main window only comes forward.
void on_second_instance(AppHandle& app, const platform::SecondLaunch& launch);

// A second launch as the program receives it: the record of an update's way back read again
// (notice_update_rollback), the deep-link component (a lone argument that is a URL of one of
// `schemes` is delivered as "deep-link://new-url"), then on_second_instance.
void deliver_second_launch(AppHandle& app, const platform::SecondLaunch& launch,
                           std::span<const std::string> schemes);

// The links the program was started with, as the deep-link component reports them: the lone
// argument after the program path when it is a URL of one of `schemes`, in the URL parser's
// normal form; otherwise none.
[[nodiscard]] std::vector<std::string> start_links(std::span<const std::string> args,
                                                   std::span<const std::string> schemes);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::DeepLinkJoin> {
    static constexpr std::string_view name = "DeepLinkJoin";
    static constexpr auto fields =
        std::make_tuple(json_required<&vextral::desktop::DeepLinkJoin::server_id>("serverId"));
};
