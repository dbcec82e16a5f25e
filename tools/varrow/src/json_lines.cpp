#include "json_lines.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <iterator>
#include <mutex>
#include <vextral/core/json.hpp>
#include <vextral/core/text.hpp>

namespace varrow {

namespace {

class ObjectWriter {
public:
    explicit ObjectWriter(std::string_view type) {
        out_.append(R"({"type":)");
        vextral::core::append_json_string(out_, type);
    }

    ObjectWriter& text(std::string_view key, std::string_view value) {
        name(key);
        vextral::core::append_json_string(out_, value);
        return *this;
    }
    ObjectWriter& null(std::string_view key) {
        name(key);
        out_.append("null");
        return *this;
    }
    ObjectWriter& optional_text(std::string_view key, const std::optional<std::string>& value) {
        return value ? text(key, *value) : null(key);
    }
    // Ids travel as decimal text: JSON readers commonly hold numbers as doubles, which lose
    // 64-bit ids.
    ObjectWriter& id(std::string_view key, std::uint64_t value) {
        return text(key, fmt::format("{}", value));
    }
    ObjectWriter& number(std::string_view key, std::uint64_t value) {
        name(key);
        fmt::format_to(std::back_inserter(out_), "{}", value);
        return *this;
    }
    ObjectWriter& boolean(std::string_view key, bool value) {
        name(key);
        out_.append(value ? "true" : "false");
        return *this;
    }
    std::string finish() {
        out_.push_back('}');
        return std::move(out_);
    }

private:
    void name(std::string_view key) {
        out_.push_back(',');
        vextral::core::append_json_string(out_, key);
        out_.push_back(':');
    }

    std::string out_;
};

struct Serializer {
    std::string operator()(const ReadyLine& l) const {
        return ObjectWriter("ready").id("steamId", l.steam_id).text("persona", l.persona).finish();
    }
    std::string operator()(const StateLine& l) const {
        ObjectWriter w("state");
        w.id("workshopId", l.workshop_id)
            .boolean("subscribed", l.subscribed)
            .boolean("installed", l.installed)
            .boolean("needsUpdate", l.needs_update)
            .boolean("downloading", l.downloading);
        if (l.install) {
            w.text("folder", l.install->folder)
                .number("sizeOnDisk", l.install->size_on_disk)
                .number("timestamp", l.install->timestamp);
        } else {
            w.null("folder").number("sizeOnDisk", 0).number("timestamp", 0);
        }
        return w.finish();
    }
    std::string operator()(const ProgressLine& l) const {
        return ObjectWriter("progress")
            .id("workshopId", l.workshop_id)
            .number("bytesDone", l.bytes_done)
            .number("bytesTotal", l.bytes_total)
            .finish();
    }
    std::string operator()(const InstalledLine& l) const {
        return ObjectWriter("installed").id("workshopId", l.workshop_id).text("folder", l.folder).finish();
    }
    std::string operator()(const DoneLine&) const { return ObjectWriter("done").finish(); }
    std::string operator()(const ErrorLine& l) const {
        return ObjectWriter("error")
            .text("code", code_token(l.code))
            .text("message", l.message)
            .optional_text("workshopId", l.workshop_id)
            .finish();
    }
};

} // namespace

std::string_view code_token(HelperErrorCode code) {
    switch (code) {
    case HelperErrorCode::steam_not_running:
        return "steam_not_running";
    case HelperErrorCode::not_owned:
        return "not_owned";
    case HelperErrorCode::timeout:
        return "timeout";
    case HelperErrorCode::item_invalid:
        return "item_invalid";
    case HelperErrorCode::unknown:
        return "unknown";
    }
    return "unknown";
}

std::string serialize_line(const Line& line) {
    return std::visit(Serializer{}, line);
}

std::string utf8_lossy(std::string_view bytes) {
    return vextral::core::to_valid_utf8(bytes);
}

void StdoutEmitter::emit(const Line& line) {
    std::string text = serialize_line(line);
    text.push_back('\n');
    // Recursive like the standard-output lock it stands for; one fwrite keeps the line whole.
    static std::recursive_mutex stdout_lock;
    const std::lock_guard guard(stdout_lock);
    if (channel_ == nullptr) {
        return;
    }
    // A reader that went away must not end the run: failures are dropped on purpose.
    (void)std::fwrite(text.data(), 1, text.size(), channel_);
    (void)std::fflush(channel_);
}

} // namespace varrow
