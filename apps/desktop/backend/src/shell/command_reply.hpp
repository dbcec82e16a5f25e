#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vextral::desktop {

// The one-shot answer channel of one command call. Callable from any thread; copies share the
// channel. The first answer wins and later ones are dropped. When the last copy goes away without
// an answer, the call is rejected with a plain text naming the command, so a lost answer never
// leaves the page's promise pending for ever.
class CommandReply {
public:
    // Receives exactly one answer: ok and a JSON text, or not ok and the error value's JSON text.
    using Sink = std::function<void(bool ok, std::string json_text)>;

    CommandReply(std::string command, Sink sink);

    void operator()(bool ok, std::string json_text) const;
    void resolve(std::string json_text) const { (*this)(true, std::move(json_text)); }
    void reject(std::string json_text) const { (*this)(false, std::move(json_text)); }

    // The command this reply answers.
    [[nodiscard]] const std::string& command() const;

private:
    struct Channel;
    std::shared_ptr<Channel> channel_;
};

// The error value of a plain-text failure, as JSON: a string.
[[nodiscard]] std::string plain_error_json(std::string_view text);

} // namespace vextral::desktop
