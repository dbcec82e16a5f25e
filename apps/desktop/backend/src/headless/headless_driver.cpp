#include "headless/headless_driver.hpp"

#include "app/application.hpp"
#include "app/dispatcher.hpp"
#include "app/setup_hook.hpp"
#include "app/startup.hpp"
#include "assets/embedded_asset.hpp"
#include "base/app_handle.hpp"
#include "config/app_config.hpp"
#include "platform/single_instance.hpp"
#include "platform/update_installer.hpp"
#include "runtime/runtime.hpp"
#include "sessions/session_watcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <new>
#include <optional>
#include <spdlog/spdlog.h>
#include <string>
#include <thread>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

// {"event":name,"payload":...}, the payload as the event carries it.
struct EventLine {
    std::string event;
    std::string payload_json;
};

// {"id":...,"ok":true,"value":...} or {"id":...,"ok":false,"error":...}; the id as the request
// gave it, left out when it gave none.
struct AnswerLine {
    std::optional<std::string> id_json;
    bool ok = false;
    std::optional<std::string> value;
    std::optional<std::string> error;
};

// A request line's members; `cmd` is judged after reading so that any value there gets the same
// message. The arguments are not among them: a command gets their text exactly as the line holds
// it (request_args_text).
struct RequestLine {
    std::optional<std::string> id_json;
    core::JsonValue command;
};

constexpr std::string_view request_args_key = "args";

} // namespace
} // namespace vextral::desktop

namespace vextral::core {

template <> struct JsonRecord<desktop::EventLine> {
    using T = desktop::EventLine;
    static constexpr std::string_view name = "EventLine";
    static constexpr auto fields = std::make_tuple(json_required<&T::event>("event"),
                                                   json_required<&T::payload_json, JsonRawText>("payload"));
};

template <> struct JsonRecord<desktop::AnswerLine> {
    using T = desktop::AnswerLine;
    static constexpr std::string_view name = "AnswerLine";
    static constexpr auto fields = std::make_tuple(
        json_optional<&T::id_json, JsonRawText>("id", JsonOmit::omit_none), json_required<&T::ok>("ok"),
        json_optional<&T::value, JsonRawText>("value", JsonOmit::omit_none),
        json_optional<&T::error, JsonRawText>("error", JsonOmit::omit_none));
};

template <> struct JsonRecord<desktop::RequestLine> {
    using T = desktop::RequestLine;
    static constexpr std::string_view name = "RequestLine";
    static constexpr auto fields =
        std::make_tuple(json_optional<&T::id_json, JsonRawText>("id"), json_optional<&T::command>("cmd"));
};

} // namespace vextral::core

namespace vextral::desktop {
namespace {

constexpr std::chrono::milliseconds game_poll_limit{100};
// No request of the page comes near this (the largest, an import of 1 MiB of pasted text, takes at
// most six times that escaped); a longer line is refused before it is read whole.
constexpr std::size_t mebibyte = std::size_t{1024} * 1024;
constexpr std::size_t max_request_line_bytes = 16 * mebibyte;
// Answers still owed when the input ends get this long; with the runtime's shutdown_grace after
// it, the driver ends within about a second of its input, as the window does once it closes,
// whatever a command still waits for.
constexpr std::chrono::milliseconds owed_answers_grace{700};

// Serialises whole lines on the output: answers come from the reading thread and from runtime
// workers, events from any thread.
class LineWriter {
public:
    explicit LineWriter(std::FILE* output) : output_(output) {}

    void write(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), output_);
        std::fputc('\n', output_);
        std::fflush(output_);
    }

private:
    std::mutex mutex_;
    std::FILE* output_;
};

class LineEventSink final : public EventSink {
public:
    explicit LineEventSink(LineWriter& writer) : writer_(writer) {}

    void emit(std::string_view event_name, std::string payload_json) override {
        writer_.write(core::write_json(EventLine{std::string(event_name), std::move(payload_json)}));
    }

private:
    LineWriter& writer_;
};

std::string answer_line(const std::optional<std::string>& id_json, bool ok, const std::string& json) {
    AnswerLine line;
    line.id_json = id_json;
    line.ok = ok;
    (ok ? line.value : line.error) = json;
    return core::write_json(line);
}

// Counts answers still owed, so the end of input gives the asynchronous ones their grace.
class PendingAnswers {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        --pending_;
        changed_.notify_all();
    }
    // Until every answer is given or `limit` has passed.
    void wait_all(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return pending_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long pending_ = 0;
};

struct Request {
    std::optional<std::string> id_json;
    std::string command;
    std::string args_json;
};

// The text of the request's arguments exactly as the line holds it (of the last "args" member,
// as the parsed line keeps the last), or "{}" when there are none. The window hands a command the
// text the page sent; a text written again from the parsed value would lose a key given twice,
// which the command must refuse. `line` has been read whole as a JSON object already.
std::string request_args_text(std::string_view line) {
    core::JsonReader reader(line);
    std::string text = "{}";
    if (!reader.begin_object("a request")) {
        return text;
    }
    for (;;) {
        const auto key = reader.next_key();
        if (!key || !*key) {
            return text;
        }
        const bool args = **key == request_args_key;
        // Past the ':' and white space, the offset is where the value starts.
        if (!reader.peek_kind()) {
            return text;
        }
        const std::size_t start = reader.offset();
        if (!reader.skip_value()) {
            return text;
        }
        if (args) {
            text = line.substr(start, reader.offset() - start);
        }
    }
}

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t after_white_space(std::string_view line, std::size_t i) {
    while (i < line.size() && is_json_white_space(line[i])) {
        ++i;
    }
    return i;
}

// After the closing quote of the text whose opening quote is at `i`; npos when it never closes.
std::size_t text_end(std::string_view line, std::size_t i) {
    for (++i; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Where the value starting at `i` ends, judging nothing but where its texts end and how its
// brackets nest; npos when it runs off the line.
std::size_t value_end(std::string_view line, std::size_t i) {
    std::size_t depth = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '"') {
            i = text_end(line, i);
            if (i == std::string_view::npos || depth == 0) {
                return i;
            }
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                return i;
            }
            if (--depth == 0) {
                return i + 1;
            }
        } else if (depth == 0 && (c == ',' || is_json_white_space(c))) {
            return i;
        }
        ++i;
    }
    return depth == 0 ? i : std::string_view::npos;
}

// The id of a line that is no request, when it can be read, so that a caller matching answers by
// id gets this answer too: the last member of the line's object whose key reads as "id" and whose
// value reads whole, found past members whose values are not judged (a number out of range, a
// text that is not UTF-8, nesting deeper than the reader goes). None when the line is no object,
// or breaks off before such a member.
std::optional<std::string> readable_request_id(std::string_view line) {
    constexpr std::string_view id_key = std::get<0>(core::JsonRecord<RequestLine>::fields).key;
    std::optional<std::string> id;
    std::size_t i = after_white_space(line, 0);
    if (i >= line.size() || line[i] != '{') {
        return id;
    }
    i = after_white_space(line, i + 1);
    while (i < line.size() && line[i] == '"') {
        const std::size_t key_end = text_end(line, i);
        if (key_end == std::string_view::npos) {
            return id;
        }
        const auto key = core::parse_json_value(line.substr(i, key_end - i));
        i = after_white_space(line, key_end);
        if (i >= line.size() || line[i] != ':') {
            return id;
        }
        const std::size_t start = after_white_space(line, i + 1);
        const std::size_t end = value_end(line, start);
        if (end == std::string_view::npos || end == start) {
            return id;
        }
        if (key && key->as_string() != nullptr && *key->as_string() == id_key) {
            if (const auto value = core::parse_json_value(line.substr(start, end - start))) {
                id = core::to_json(*value);
            }
        }
        i = after_white_space(line, end);
        if (i >= line.size() || line[i] != ',') {
            return id;
        }
        i = after_white_space(line, i + 1);
    }
    return id;
}

std::expected<Request, std::string> parse_request(std::string_view line,
                                                  std::optional<std::string>& id_json) {
    // Parsed whole first: a key given twice keeps its last value, and only an object is a request.
    auto value = core::parse_json_value(line);
    if (!value) {
        id_json = readable_request_id(line);
        return std::unexpected(core::describe(value.error()));
    }
    if (value->as_object() == nullptr) {
        return std::unexpected("a request is a JSON object");
    }
    auto fields = core::decode_json_value<RequestLine>(*value);
    if (!fields) {
        return std::unexpected(core::describe(fields.error()));
    }
    id_json = fields->id_json;
    const std::string* command = fields->command.as_string();
    if (command == nullptr) {
        return std::unexpected("\"cmd\" must be a text");
    }
    return Request{std::move(fields->id_json), *command, request_args_text(line)};
}

// One line of input. Past `max_request_line_bytes` only its beginning is kept (to find its id)
// and the rest is read and dropped up to the line feed, so no line makes the driver hold more.
struct InputLine {
    std::string text;
    bool too_long = false;
    // Its memory could not be had (the process's memory is capped): it was dropped unread.
    bool out_of_memory = false;
};

std::optional<InputLine> read_line(std::FILE* input) {
    InputLine line;
    bool any = false;
    int c = 0;
    // One reader: the stream's lock is taken once for the line, not once per byte.
    flockfile(input);
    while ((c = getc_unlocked(input)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (line.too_long || line.out_of_memory) {
            continue;
        }
        if (line.text.size() == max_request_line_bytes) {
            line.too_long = true;
            continue;
        }
        try {
            line.text.push_back(static_cast<char>(c));
        } catch (const std::bad_alloc&) {
            line.out_of_memory = true;
            line.text = std::string();
        }
    }
    funlockfile(input);
    if (!any) {
        return std::nullopt;
    }
    return line;
}

std::string error_json(const CommandError& error) {
    return CommandAnswer::failure(error).json;
}

std::string too_long_json() {
    return error_json(CommandError{
        "request_too_large",
        fmt::format(
            "This request is larger than the {} MiB Skelvane takes in one request, so it was not read.",
            max_request_line_bytes / mebibyte),
        false});
}

} // namespace

int run_headless_driver(const Environment& environment, std::FILE* input, std::FILE* output,
                        const HeadlessLaunch& launch) {
    LineWriter writer(output);
    LineEventSink events(writer);
    JoinTimings join_timings = shipped_join_timings;
    if (launch.game_wait) {
        join_timings = JoinTimings{*launch.game_wait, std::min(*launch.game_wait, game_poll_limit)};
    }
    const auto application = assemble_application(
        {environment, LogStream::standard_error, launch.sponsorship, join_timings}, events);
    AppHandle& app = application->app();

    auto config = build_generated_context(AssetTable{}, platform::update_target());
    if (!config) {
        fatal_startup_error(describe(config.error()));
    }
    std::unique_ptr<platform::SingleInstanceGuard> guard;
    if (launch.single_instance) {
        auto claim = claim_instance(*application, *config, launch.args);
        if (claim.handed_over) {
            application->shutdown();
            return 0;
        }
        guard = std::move(claim.guard);
    }
    SetupOptions setup = setup_options(*config, launch.args);
    setup.start_refresh_loop = false;
    setup.start_session_watcher = false;
    setup.start_mod_verification = false;
    application->setup(setup);
    // Unlike the program's, this watcher ends (before the state it reads) when the input does.
    std::jthread watcher;
    if (launch.session_watch) {
        const Host& host = application->host();
        watcher = std::jthread([&app, &host, interval = *launch.session_watch](const std::stop_token& stop) {
            watch_sessions(app, host, interval, stop);
        });
    }
    spdlog::info("headless driver ready");

    PendingAnswers pending;
    while (auto line = read_line(input)) {
        if (line->too_long || line->out_of_memory) {
            const auto id_json = line->too_long ? readable_request_id(line->text) : std::nullopt;
            line->text = std::string();
            writer.write(
                answer_line(id_json, false, line->too_long ? too_long_json() : error_json(internal_error())));
            continue;
        }
        if (line->text.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        std::optional<std::string> id_json;
        // A line the driver cannot take (its memory capped) is answered, and the next one read.
        try {
            auto request = parse_request(line->text, id_json);
            if (!request) {
                std::string error;
                core::append_json_string(error, "invalid request line: " + request.error());
                writer.write(answer_line(id_json, false, error));
                continue;
            }
            CommandReply reply(request->command,
                               [&writer, &pending, id = request->id_json](bool ok, const std::string& json) {
                                   writer.write(answer_line(id, ok, json));
                                   pending.done();
                               });
            pending.add();
            try {
                if (!application->invoke(request->command, std::move(request->args_json), reply)) {
                    reply.reject(CommandAnswer::plain_error(command_not_found(request->command)).json);
                }
            } catch (const std::bad_alloc&) {
                // A reply already given stays the answer: the first one wins.
                reply.reject(error_json(internal_error()));
            }
        } catch (const std::bad_alloc&) {
            spdlog::error("a request line of {} bytes could not be read: out of memory", line->text.size());
            try {
                // The id alone takes little: a caller matching answers by id gets this one too.
                id_json = readable_request_id(line->text);
            } catch (const std::bad_alloc&) {
                id_json.reset();
            }
            line->text = std::string();
            writer.write(answer_line(id_json, false, error_json(internal_error())));
        }
    }
    pending.wait_all(owed_answers_grace);
    watcher = {};
    end_process(*application, guard);
}

} // namespace vextral::desktop
