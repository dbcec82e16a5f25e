/*
 * Turns each protocol line into one JSON object and writes it to the output channel. Serializer
 * maps each Line alternative to a wire struct whose first member is a constant type tag. The
 * JsonRecord specializations list the members and their JSON names in output order, and write_json
 * produces the text. Steam and workshop ids go through the shared id codec, and error codes go
 * through the JsonEnum table. StdoutEmitter appends a newline and writes each line under a
 * process-wide lock with one fwrite and a flush.
 */
#include "json_lines.hpp"

#include <cstdio>
#include <mutex>
#include <vextral/core/json_record.hpp>
#include <vextral/core/snapshot.hpp>
#include <vextral/core/text.hpp>

namespace varrow {
namespace {

// Each line as written: `type` first, then its members in protocol order. Ids travel as decimal
// text: JSON readers commonly hold numbers as doubles, which lose 64-bit ids.
struct ReadyWire {
    std::string_view type = "ready";
    std::uint64_t steam_id = 0;
    std::string persona;
};

struct StateWire {
    std::string_view type = "state";
    std::uint64_t workshop_id = 0;
    bool subscribed = false;
    bool installed = false;
    bool needs_update = false;
    bool downloading = false;
    std::optional<std::string> folder;
    std::uint64_t size_on_disk = 0;
    std::uint32_t timestamp = 0;
};

struct ProgressWire {
    std::string_view type = "progress";
    std::uint64_t workshop_id = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

struct InstalledWire {
    std::string_view type = "installed";
    std::uint64_t workshop_id = 0;
    std::string folder;
};

struct DoneWire {
    std::string_view type = "done";
};

struct ErrorWire {
    std::string_view type = "error";
    HelperErrorCode code = HelperErrorCode::unknown;
    std::string message;
    std::optional<std::string> workshop_id; // written as null for a failure of the whole run
};

// The helper only writes its lines; the desktop program reads them with its own tables.
struct TagCodec {
    // Only write is given, which is all the serializer needs.
    static void write(vextral::core::JsonWriter& writer, std::string_view type) { writer.string(type); }
};

using IdCodec = vextral::core::WorkshopIdCodec;

} // namespace
} // namespace varrow

namespace vextral::core {

template <> struct JsonEnum<varrow::HelperErrorCode> {
    using E = varrow::HelperErrorCode;
    // Token written for each error code. code_token also reads its names from this table.
    static constexpr std::array<std::pair<E, std::string_view>, 5> values{{
        {E::steam_not_running, "steam_not_running"},
        {E::not_owned, "not_owned"},
        {E::timeout, "timeout"},
        {E::item_invalid, "item_invalid"},
        {E::unknown, "unknown"},
    }};
};

template <> struct JsonRecord<varrow::ReadyWire> {
    using T = varrow::ReadyWire;
    static constexpr std::string_view name = "Ready";
    // Member order here is the order in the written object. The fuzzer's prefix check relies on
    // type, steamId and persona appearing in that order, with the id as the string "1".
    static constexpr auto fields = std::make_tuple(json_required<&T::type, varrow::TagCodec>("type"),
                                                   json_required<&T::steam_id, varrow::IdCodec>("steamId"),
                                                   json_required<&T::persona>("persona"));
};

template <> struct JsonRecord<varrow::StateWire> {
    using T = varrow::StateWire;
    static constexpr std::string_view name = "State";
    // Every member is required, so each state line carries the same keys. folder appears as null
    // rather than being left out.
    static constexpr auto fields = std::make_tuple(
        json_required<&T::type, varrow::TagCodec>("type"),
        json_required<&T::workshop_id, varrow::IdCodec>("workshopId"),
        json_required<&T::subscribed>("subscribed"), json_required<&T::installed>("installed"),
        json_required<&T::needs_update>("needsUpdate"), json_required<&T::downloading>("downloading"),
        json_required<&T::folder>("folder"), json_required<&T::size_on_disk>("sizeOnDisk"),
        json_required<&T::timestamp>("timestamp"));
};

template <> struct JsonRecord<varrow::ProgressWire> {
    using T = varrow::ProgressWire;
    static constexpr std::string_view name = "Progress";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::type, varrow::TagCodec>("type"),
        json_required<&T::workshop_id, varrow::IdCodec>("workshopId"),
        json_required<&T::bytes_done>("bytesDone"), json_required<&T::bytes_total>("bytesTotal"));
};

template <> struct JsonRecord<varrow::InstalledWire> {
    using T = varrow::InstalledWire;
    static constexpr std::string_view name = "Installed";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::type, varrow::TagCodec>("type"),
        json_required<&T::workshop_id, varrow::IdCodec>("workshopId"), json_required<&T::folder>("folder"));
};

template <> struct JsonRecord<varrow::DoneWire> {
    static constexpr std::string_view name = "Done";
    static constexpr auto fields =
        std::make_tuple(json_required<&varrow::DoneWire::type, varrow::TagCodec>("type"));
};

template <> struct JsonRecord<varrow::ErrorWire> {
    using T = varrow::ErrorWire;
    static constexpr std::string_view name = "Error";
    // workshopId is required, so a whole-run error still writes the key, with null as its value.
    static constexpr auto fields =
        std::make_tuple(json_required<&T::type, varrow::TagCodec>("type"), json_required<&T::code>("code"),
                        json_required<&T::message>("message"), json_required<&T::workshop_id>("workshopId"));
};

} // namespace vextral::core

namespace varrow {
namespace {

using vextral::core::write_json;

struct Serializer {
    std::string operator()(const ReadyLine& l) const {
        return write_json(ReadyWire{.steam_id = l.steam_id, .persona = l.persona});
    }
    std::string operator()(const StateLine& l) const {
        // Not installed: folder null with zero size and timestamp.
        const auto& install = l.install;
        return write_json(StateWire{.workshop_id = l.workshop_id,
                                    .subscribed = l.subscribed,
                                    .installed = l.installed,
                                    .needs_update = l.needs_update,
                                    .downloading = l.downloading,
                                    .folder = install ? std::optional(install->folder) : std::nullopt,
                                    .size_on_disk = install ? install->size_on_disk : 0,
                                    .timestamp = install ? install->timestamp : 0});
    }
    std::string operator()(const ProgressLine& l) const {
        return write_json(ProgressWire{
            .workshop_id = l.workshop_id, .bytes_done = l.bytes_done, .bytes_total = l.bytes_total});
    }
    std::string operator()(const InstalledLine& l) const {
        return write_json(InstalledWire{.workshop_id = l.workshop_id, .folder = l.folder});
    }
    std::string operator()(const DoneLine&) const { return write_json(DoneWire{}); }
    std::string operator()(const ErrorLine& l) const {
        return write_json(ErrorWire{.code = l.code, .message = l.message, .workshop_id = l.workshop_id});
    }
};

} // namespace

// If json_enum_name yields an empty name, the token falls back to "unknown".
std::string_view code_token(HelperErrorCode code) {
    const std::string_view token = vextral::core::json_enum_name(code);
    return token.empty() ? "unknown" : token;
}

// std::visit selects the Serializer overload for whichever line type the variant holds.
std::string serialize_line(const Line& line) {
    return std::visit(Serializer{}, line);
}

// Delegates to the shared converter. The fuzzer checks that its output maps to itself and is at
// most three times the input length.
std::string utf8_lossy(std::string_view bytes) {
    return vextral::core::to_valid_utf8(bytes);
}

void StdoutEmitter::emit(const Line& line) {
    // The text and newline are built before taking the lock, so the lock covers only the write and
    // flush.
    std::string text = serialize_line(line);
    text.push_back('\n');
    // Recursive like the standard-output lock it stands for; one fwrite keeps the line whole.
    static std::recursive_mutex stdout_lock;
    const std::lock_guard guard(stdout_lock);
    // A null channel discards the line; it is still serialized first.
    if (channel_ == nullptr) {
        return;
    }
    // A reader that went away must not end the run: failures are dropped on purpose.
    (void)std::fwrite(text.data(), 1, text.size(), channel_);
    (void)std::fflush(channel_);
}

} // namespace varrow
