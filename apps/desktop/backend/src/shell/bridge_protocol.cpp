#include "shell/bridge_protocol.hpp"

#include "shell/js_string.hpp"

#include <charconv>
#include <fmt/format.h>
#include <random>

namespace vextral::desktop {
namespace {

// The page's JavaScript counts call ids in a double: beyond 2^53 they would stop being exact.
constexpr std::uint64_t max_call_id = (std::uint64_t{1} << 53);

// Frozen, non-writable globals: the page can use the bridge but not replace it or the channel it
// captured at document start. Failures of the bridge itself reject with plain texts, as the
// dispatcher's own plain-text errors do.
constexpr std::string_view script = R"js((() => {
  "use strict";
  if (window.__SKELVANE__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.skelvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = @TOKEN@;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== "string" || cmd.length === 0 || cmd.includes("\n")) {
        reject("invalid command name");
        return;
      }
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(`invalid args for command ${cmd}: ${error}`);
        return;
      }
      if (typeof text !== "string") {
        reject(`invalid args for command ${cmd}: not serialisable`);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post(`${token}\n${id}\n${cmd}\n${text}`);
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function listen(event, cb) {
    if (typeof event !== "string" || typeof cb !== "function") {
      throw new TypeError("listen(event: string, cb: function)");
    }
    const entry = { cb };
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(entry);
    return () => {
      const current = listeners.get(event);
      if (current) current.delete(entry);
    };
  }

  function pickFolder(options) {
    const hints = options && typeof options === "object" ? options : {};
    const args = { directory: true, multiple: false };
    if (typeof hints.title === "string") args.title = hints.title;
    if (typeof hints.defaultPath === "string") args.defaultPath = hints.defaultPath;
    return invoke("plugin:dialog|open", args).then((value) => (typeof value === "string" ? value : null));
  }

  function settle(id, ok, text) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      call.reject(`malformed answer from the back end: ${error}`);
      return;
    }
    (ok ? call.resolve : call.reject)(value);
  }

  function emit(event, text) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(text);
    } catch (error) {
      console.error(`malformed payload of event ${event}: ${error}`);
      return;
    }
    for (const entry of Array.from(set)) {
      try {
        entry.cb(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__skelvane_ipc", fixed(Object.freeze({ settle, emit })));
  Object.defineProperty(window, "__SKELVANE__", fixed(Object.freeze({ invoke, listen, pickFolder })));
})();
)js";

} // namespace

std::string new_bridge_token() {
    std::random_device source;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        token += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
    }
    return token;
}

std::string bridge_script(std::string_view token) {
    constexpr std::string_view placeholder = "@TOKEN@";
    std::string text(script);
    text.replace(text.find(placeholder), placeholder.size(), js_string_literal(token));
    return text;
}

std::string_view describe(BridgeMessageError error) {
    switch (error) {
    case BridgeMessageError::malformed:
        return "The bridge message does not have the form token, id, command, arguments.";
    case BridgeMessageError::wrong_token:
        return "The bridge message does not carry this run's token.";
    case BridgeMessageError::bad_id:
        return "The bridge message's call id is not a positive decimal number.";
    case BridgeMessageError::empty_command:
        return "The bridge message names no command.";
    }
    return "Unknown bridge message error.";
}

std::expected<BridgeCall, BridgeMessageError> parse_bridge_message(std::string_view message,
                                                                   std::string_view token) {
    const auto token_end = message.find('\n');
    if (token_end == std::string_view::npos) {
        return std::unexpected(BridgeMessageError::malformed);
    }
    if (token.empty() || message.substr(0, token_end) != token) {
        return std::unexpected(BridgeMessageError::wrong_token);
    }
    message.remove_prefix(token_end + 1);
    const auto first = message.find('\n');
    if (first == std::string_view::npos) {
        return std::unexpected(BridgeMessageError::malformed);
    }
    const auto second = message.find('\n', first + 1);
    if (second == std::string_view::npos) {
        return std::unexpected(BridgeMessageError::malformed);
    }
    const auto id_text = message.substr(0, first);
    BridgeCall call;
    const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), call.id);
    // The page writes ids as plain decimals; a leading zero means the message was not built by it.
    if (id_text.empty() || id_text.front() == '0' || ec != std::errc{} ||
        end != id_text.data() + id_text.size() || call.id > max_call_id) {
        return std::unexpected(BridgeMessageError::bad_id);
    }
    call.command = std::string(message.substr(first + 1, second - first - 1));
    if (call.command.empty()) {
        return std::unexpected(BridgeMessageError::empty_command);
    }
    call.args_json = std::string(message.substr(second + 1));
    return call;
}

std::string settle_script(std::uint64_t id, bool ok, std::string_view json_text) {
    return fmt::format("window.__skelvane_ipc.settle({},{},{});", id, ok ? "true" : "false",
                       js_string_literal(json_text));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    // An event may be sent before the page's document (and with it the bridge) exists; there is
    // nobody to tell then, so it is dropped without an error.
    return fmt::format("window.__skelvane_ipc&&window.__skelvane_ipc.emit({},{});", js_string_literal(event),
                       js_string_literal(payload_json));
}

} // namespace vextral::desktop
