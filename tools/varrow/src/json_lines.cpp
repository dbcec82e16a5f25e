#include "json_lines.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <iterator>
#include <mutex>

namespace varrow {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `pos`, or the length of the maximal invalid
// subpart to replace (at least 1) with `valid` false.
struct SequenceScan {
    std::size_t length;
    bool valid;
};

SequenceScan scan_sequence(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t needed = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) {
            second_low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            second_high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
            second_high = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return {1, false};
    }
    std::size_t length = 1;
    for (std::size_t i = 0; i < needed; ++i) {
        if (pos + length >= bytes.size()) {
            return {length, false};
        }
        const auto byte = static_cast<unsigned char>(bytes[pos + length]);
        const unsigned char low = i == 0 ? second_low : 0x80;
        const unsigned char high = i == 0 ? second_high : 0xBF;
        if (byte < low || byte > high) {
            return {length, false};
        }
        ++length;
    }
    return {length, true};
}

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto scan = scan_sequence(text, pos);
        if (!scan.valid) {
            out.append(replacement_character);
            pos += scan.length;
            continue;
        }
        if (scan.length > 1) {
            out.append(text.substr(pos, scan.length));
            pos += scan.length;
            continue;
        }
        const char c = text[pos++];
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

class ObjectWriter {
public:
    explicit ObjectWriter(std::string_view type) {
        out_.append(R"({"type":)");
        append_json_string(out_, type);
    }

    ObjectWriter& text(std::string_view key, std::string_view value) {
        name(key);
        append_json_string(out_, value);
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
        append_json_string(out_, key);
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
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto scan = scan_sequence(bytes, pos);
        if (scan.valid) {
            out.append(bytes.substr(pos, scan.length));
        } else {
            out.append(replacement_character);
        }
        pos += scan.length;
    }
    return out;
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
