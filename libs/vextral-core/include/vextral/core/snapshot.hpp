#pragma once

#include "vextral/core/json.hpp"
#include "vextral/core/json_record.hpp"
#include "vextral/core/shared_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vextral::core {

// Coverage of the list as the snapshot service states it.
enum class Scope { all, populated };

// The service's rating of one server.
enum class Trust { ok, suspect, unknown };

// One required Steam Workshop mod. The name is shared by every list naming the mod.
struct ModRef {
    std::uint64_t workshop_id = 0;
    SharedText name;

    bool operator==(const ModRef&) const = default;
};

// A server's required mods, immutable and shared: many servers of a list name the same mods, and
// the reader hands each of them the one list. Reads like a const std::vector<ModRef>; a change is
// an assignment of a whole new list.
class SharedModList {
public:
    using value_type = ModRef;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using const_reference = const ModRef&;
    using reference = const ModRef&;
    using const_pointer = const ModRef*;
    using const_iterator = const ModRef*;
    using iterator = const_iterator;

    SharedModList() = default;
    SharedModList(std::vector<ModRef> mods) // NOLINT(google-explicit-constructor): stands for the vector
        : mods_(mods.empty() ? nullptr : shared(std::move(mods))) {}
    SharedModList(std::initializer_list<ModRef> mods) : SharedModList(std::vector<ModRef>(mods)) {}

    [[nodiscard]] const ModRef* data() const noexcept { return mods_ ? mods_->data() : nullptr; }
    [[nodiscard]] std::size_t size() const noexcept { return mods_ ? mods_->size() : 0; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] const ModRef* begin() const noexcept { return data(); }
    [[nodiscard]] const ModRef* end() const noexcept { return data() + size(); }
    [[nodiscard]] const ModRef& operator[](std::size_t i) const noexcept { return (*mods_)[i]; }
    [[nodiscard]] const ModRef& front() const noexcept { return mods_->front(); }
    [[nodiscard]] const ModRef& back() const noexcept { return mods_->back(); }
    // The list as a vector (an empty one when there are no mods).
    [[nodiscard]] const std::vector<ModRef>& vector() const noexcept { return mods_ ? *mods_ : empty_list(); }
    // Whether both hold the very same list (not only equal mods).
    [[nodiscard]] bool shares(const SharedModList& other) const noexcept { return mods_ == other.mods_; }
    void clear() noexcept { mods_.reset(); }

    friend bool operator==(const SharedModList& a, const SharedModList& b) {
        return a.mods_ == b.mods_ || a.vector() == b.vector();
    }
    friend bool operator==(const SharedModList& a, const std::vector<ModRef>& b) { return a.vector() == b; }

private:
    // Kept for the list's whole life: a list read element by element has room for up to twice
    // its mods, which a list held by thousands of servers should not carry.
    static std::shared_ptr<const std::vector<ModRef>> shared(std::vector<ModRef> mods) {
        mods.shrink_to_fit();
        return std::make_shared<const std::vector<ModRef>>(std::move(mods));
    }
    static const std::vector<ModRef>& empty_list() noexcept {
        static const std::vector<ModRef> none;
        return none;
    }
    std::shared_ptr<const std::vector<ModRef>> mods_;
};

// One game server of the snapshot, exactly the nineteen fields of the wire record.
struct Server {
    std::string ip;
    std::uint16_t game_port = 0;
    std::uint16_t query_port = 0;
    std::string name;
    std::string map;
    std::uint16_t players = 0;
    std::uint16_t max_players = 0;
    std::uint16_t queue = 0;
    std::string version;
    bool first_person_only = false;
    bool battl_eye = false;
    bool password = false;
    std::string time_of_day;
    std::optional<std::string> country;
    SharedModList mods;
    bool mods_complete = true;
    Trust trust = Trust::unknown;
    std::optional<std::uint32_t> ping_ms;
    bool ping_estimated = false;

    bool operator==(const Server&) const = default;
};

using ModList = std::vector<ModRef>;

// The snapshot document. parse_wire always returns the expanded form: schema 1, every server with
// its own full mod list, and neither compact list.
struct Wire {
    std::uint32_t schema = 1;
    Scope scope = Scope::all;
    std::uint64_t generated_at = 0;
    std::vector<Server> servers;
    std::optional<std::vector<ModList>> mod_sets;
    std::optional<std::vector<std::uint64_t>> server_mod_sets;

    bool operator==(const Wire&) const = default;
};

// Estimated bytes that expanding the compact mod lists of one document may take; a total equal to
// the limit is accepted.
inline constexpr std::uint64_t max_mod_expansion_bytes = 268'435'456;
// Estimated cost of one expanded mod reference, added to the byte length of its name.
inline constexpr std::uint64_t mod_ref_cost_bytes = 32;

enum class ModSetError {
    mismatched,        // entry count differs from the server count, or a server has its own mods
    invalid_reference, // an entry is not an index into the mod lists
    over_limit,        // the expansion estimate exceeds max_mod_expansion_bytes
};

[[nodiscard]] std::string_view describe(ModSetError error);

// Decides whether the compact lists may be expanded, before anything is copied. Fails with the
// first fault in this order: counts and own mods, then per server the index and the running
// estimate. Changes nothing.
[[nodiscard]] std::expected<void, ModSetError>
expand_mod_sets(std::span<const Server> servers, std::span<const ModList> mod_sets,
                std::span<const std::uint64_t> server_mod_sets);

// The reference and estimate rules of expand_mod_sets alone, for compact lists about to be written.
[[nodiscard]] std::expected<void, ModSetError>
check_mod_expansion(std::span<const SharedModList> mod_sets, std::span<const std::uint64_t> server_mod_sets);

// Estimated memory of one expanded mod list, saturating at the largest 64-bit value.
[[nodiscard]] std::uint64_t mod_list_cost(std::span<const ModRef> mods);

// A mod reference as read, before it is kept: the name still points into the text it came from.
struct ModRefView {
    std::uint64_t workshop_id = 0;
    std::string_view name;
};

// Mod lists a document being read shares instead of holding equal lists of its own. A refresh
// offers the lists of the list it replaces: the two lists, side by side until the new one is in,
// then hold one copy of the mods they have in common.
class ModListPool {
public:
    ModListPool() = default;
    // Offers every distinct one of `lists` (a list's servers' mods, say).
    explicit ModListPool(std::span<const SharedModList> lists);

    // The pool's list equal to `mods`, or a new list of them, which the pool then offers too.
    // `mods` is left empty, its room kept for the next list.
    [[nodiscard]] SharedModList share(std::vector<ModRef>& mods);
    // The same for references still being read: a list the pool holds costs no copy of a name, and
    // a new one takes its names through the thread's SharedTextInterning.
    [[nodiscard]] SharedModList share(std::span<const ModRefView> mods);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::span<const ModRef> mods) const noexcept;
        std::size_t operator()(std::span<const ModRefView> mods) const noexcept;
        std::size_t operator()(const SharedModList& mods) const noexcept {
            return (*this)(std::span<const ModRef>(mods.data(), mods.size()));
        }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::span<const ModRef> a, const SharedModList& b) const noexcept {
            return std::equal(a.begin(), a.end(), b.begin(), b.end());
        }
        bool operator()(const SharedModList& a, std::span<const ModRef> b) const noexcept {
            return (*this)(b, a);
        }
        bool operator()(const SharedModList& a, const SharedModList& b) const noexcept { return a == b; }
        bool operator()(std::span<const ModRefView> a, const SharedModList& b) const noexcept {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [](const ModRefView& x, const ModRef& y) {
                                  return x.workshop_id == y.workshop_id && x.name == y.name.view();
                              });
        }
        bool operator()(const SharedModList& a, std::span<const ModRefView> b) const noexcept {
            return (*this)(b, a);
        }
    };
    // Open addressing with linear probing over slots that keep each list's hash, so growing moves
    // slots without hashing a list again and a probe compares lists only when the hashes agree. An
    // empty list marks a free slot (the pool never holds an empty list).
    struct Slot {
        std::size_t hash = 0;
        SharedModList list;
    };
    // The slot holding a list equal to `mods`, or the free slot where it belongs.
    template <class Mods> [[nodiscard]] Slot& slot_for(std::size_t hash, const Mods& mods);
    void insert(Slot& free_slot, std::size_t hash, SharedModList list);

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// A Workshop id as a JSON integer or as a string of decimal digits with one optional leading "+".
// A value of neither form, or a text that is no such number, fails without a position of its own
// (the enclosing record gives it one, see JsonReader::settle_error).
[[nodiscard]] JsonResult<std::uint64_t> parse_workshop_id(JsonReader& reader);

// Writes the id as a JSON string of its plain decimal digits ("0" for zero).
void write_workshop_id(JsonWriter& writer, std::uint64_t id);

struct WorkshopIdCodec {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::uint64_t& out);
    static void write(JsonWriter& writer, std::uint64_t id) { write_workshop_id(writer, id); }
};

// One server in the form the snapshot service writes it (every key in table order, no white
// space, plain texts and integers, `mods` empty), read in one pass: what the Server table's reader
// would read, and true. Any other form gives false with the reader unmoved and `out` a new Server;
// the table's reader then reads it from its first byte. parse_wire reads servers this way.
[[nodiscard]] bool try_read_usual_server(JsonReader& reader, Server& out);

// Reads exactly one JSON value at the reader's position as a snapshot document of schema 1 or 2
// and returns it in expanded form; what follows the value is not looked at. Errors met while
// reading carry the reader's position; the schema and compact-list errors, found after the whole
// value was read, carry none (line 0), so a record that embeds a snapshot can add its own.
// The compact lists of the second schema come from `pool` when it holds equal ones.
[[nodiscard]] JsonResult<Wire> parse_wire(JsonReader& reader, ModListPool* pool = nullptr);

// One whole document: parse_wire, then only JSON white space may follow ("trailing characters").
[[nodiscard]] JsonResult<Wire> parse_wire_document(std::string_view bytes, ModListPool* pool = nullptr);

// A snapshot embedded as a field of another record (the offline cache): read with parse_wire, so
// the field holds the expanded form, and the schema errors take the enclosing record's position.
// Written through the Wire field table, which writes the compact lists when the Wire holds them.
struct ExpandedWireCodec {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, Wire& out);
    static void write(JsonWriter& writer, const Wire& wire);
};

template <> struct JsonEnum<Scope> {
    static constexpr std::array<std::pair<Scope, std::string_view>, 2> values{{
        {Scope::all, "all"},
        {Scope::populated, "populated"},
    }};
};

template <> struct JsonEnum<Trust> {
    static constexpr std::array<std::pair<Trust, std::string_view>, 3> values{{
        {Trust::ok, "ok"},
        {Trust::suspect, "suspect"},
        {Trust::unknown, "unknown"},
    }};
};

template <> struct JsonRecord<ModRef> {
    static constexpr std::string_view name = "ModRef";
    static constexpr auto fields =
        std::make_tuple(json_required<&ModRef::workshop_id, WorkshopIdCodec>("workshopId"),
                        json_required<&ModRef::name>("name"));
};

// While parse_wire reads a document, a list equal to one read before (or to one of the pool it was
// given) is that list, shared, and no new list is made for it.
template <> struct JsonCodec<SharedModList> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, SharedModList& out);
    static void write(JsonWriter& writer, const SharedModList& mods) {
        JsonCodec<std::vector<ModRef>>::write(writer, mods.vector());
    }
};

// Written in this order by the offline cache; a server without ping is written without `pingMs`.
template <> struct JsonRecord<Server> {
    static constexpr std::string_view name = "Server";
    static constexpr auto fields = std::make_tuple(
        json_required<&Server::ip>("ip"), json_required<&Server::game_port>("gamePort"),
        json_required<&Server::query_port>("queryPort"), json_required<&Server::name>("name"),
        json_required<&Server::map>("map"), json_required<&Server::players>("players"),
        json_required<&Server::max_players>("maxPlayers"), json_optional<&Server::queue>("queue"),
        json_required<&Server::version>("version"),
        json_required<&Server::first_person_only>("firstPersonOnly"),
        json_required<&Server::battl_eye>("battlEye"), json_required<&Server::password>("password"),
        json_optional<&Server::time_of_day>("timeOfDay"), json_optional<&Server::country>("country"),
        json_optional<&Server::mods>("mods"), json_optional<&Server::mods_complete>("modsComplete"),
        json_optional<&Server::trust>("trust"),
        json_optional<&Server::ping_ms>("pingMs", JsonOmit::omit_none),
        json_optional<&Server::ping_estimated>("pingEstimated"));
};

// The document as written; parse_wire adds the schema rules and the expansion.
template <> struct JsonRecord<Wire> {
    static constexpr std::string_view name = "Wire";
    static constexpr auto fields = std::make_tuple(
        json_required<&Wire::schema>("schema"), json_optional<&Wire::scope>("scope"),
        json_required<&Wire::generated_at>("generatedAt"), json_required<&Wire::servers>("servers"),
        json_optional<&Wire::mod_sets>("modSets"),
        json_optional<&Wire::server_mod_sets, JsonOptionalOf<JsonListOf<JsonUsize>>>("serverModSets"));
};

} // namespace vextral::core
