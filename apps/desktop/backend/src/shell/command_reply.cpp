/*
 * Each CommandReply copy shares one Channel holding the command, the sink and an answered flag.
 * The atomic exchange on that flag lets the first answer win whichever thread sends it. When the
 * last copy drops the Channel, its destructor rejects a still-unanswered call with a text naming
 * the command.
 */
#include "shell/command_reply.hpp"

#include "shell/js_string.hpp"

#include <atomic>
#include <fmt/format.h>

namespace vextral::desktop {

struct CommandReply::Channel {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    Channel(std::string name, Sink target) : command(std::move(name)), sink(std::move(target)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    ~Channel() {
        // The same exchange as an answer, so a rejection here can never follow an answer already
        // sent.
        if (!answered.exchange(true) && sink) {
            sink(false, plain_error_json(fmt::format("Command {} ended without an answer", command)));
        }
    }
};

CommandReply::CommandReply(std::string command, Sink sink)
    : channel_(std::make_shared<Channel>(std::move(command), std::move(sink))) {}

void CommandReply::operator()(bool ok, std::string json_text) const {
    // Once a call is answered, later answers are dropped; with no sink the flag is still set.
    if (channel_->answered.exchange(true) || !channel_->sink) {
        return;
    }
    channel_->sink(ok, std::move(json_text));
}

const std::string& CommandReply::command() const {
    return channel_->command;
}

std::string plain_error_json(std::string_view text) {
    return js_string_literal(text);
}

} // namespace vextral::desktop
