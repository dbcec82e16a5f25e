#include "vextral/core/snapshot.hpp"

#include <algorithm>
#include <bit>
#include <deque>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vextral::core {

namespace {

// The estimate must stay meaningful for any input, so it sticks at the top instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

template <class List>
std::expected<void, ModSetError> check_mod_costs(std::span<const List> mod_sets,
                                                 std::span<const std::uint64_t> server_mod_sets);

template <class List>
std::expected<void, ModSetError> check_mod_sets(std::span<const Server> servers,
                                                std::span<const List> mod_sets,
                                                std::span<const std::uint64_t> server_mod_sets) {
    if (server_mod_sets.size() != servers.size()) {
        return std::unexpected(ModSetError::mismatched);
    }
    for (const Server& server : servers) {
        if (!server.mods.empty()) {
            return std::unexpected(ModSetError::mismatched);
        }
    }
    return check_mod_costs(mod_sets, server_mod_sets);
}

template <class List>
std::expected<void, ModSetError> check_mod_costs(std::span<const List> mod_sets,
                                                 std::span<const std::uint64_t> server_mod_sets) {
    // Every list counts once even when no server names it: a document may not hide a huge unused
    // list. The base alone is not compared with the limit.
    std::vector<std::uint64_t> costs;
    costs.reserve(mod_sets.size());
    std::uint64_t total = 0;
    for (const List& mods : mod_sets) {
        costs.push_back(mod_list_cost(std::span<const ModRef>(mods.data(), mods.size())));
        total = saturating_add(total, costs.back());
    }
    for (const std::uint64_t index : server_mod_sets) {
        if (index >= costs.size()) {
            return std::unexpected(ModSetError::invalid_reference);
        }
        total = saturating_add(total, costs[static_cast<std::size_t>(index)]);
        if (total > max_mod_expansion_bytes) {
            return std::unexpected(ModSetError::over_limit);
        }
    }
    return {};
}

// The document as read: the compact lists go straight into shared lists (from the pool when it
// holds equal ones), each read into one reused buffer and kept at its exact size.
struct PooledModSets {
    ModListPool* pool = nullptr;
    bool present = false;
    std::vector<SharedModList> lists;
};

struct WireInput {
    std::uint32_t schema = 1;
    Scope scope = Scope::all;
    std::uint64_t generated_at = 0;
    std::vector<Server> servers;
    PooledModSets mod_sets;
    std::optional<std::vector<std::uint64_t>> server_mod_sets;
};

// `,"<key>":` before field I of Record's table, `"<key>":` before the first: one comparison.
template <class Record, std::size_t I> struct MemberLead {
    static constexpr std::string_view key = json_record_detail::keys<Record>[I];
    static constexpr std::size_t comma = I > 0 ? 1 : 0;
    static constexpr auto bytes = [] {
        std::array<char, key.size() + 3 + comma> out{};
        out[0] = ',';
        out[comma] = '"';
        std::copy(key.begin(), key.end(), out.begin() + comma + 1);
        out[out.size() - 2] = '"';
        out[out.size() - 1] = ':';
        return out;
    }();
    static constexpr std::string_view text{bytes.data(), bytes.size()};
};

// Whether field I of the Server table is `Member`.
template <std::size_t I, auto Member> consteval bool server_field_is() {
    using Field = std::remove_cvref_t<decltype(std::get<I>(JsonRecord<Server>::fields))>;
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(Field::member)>, decltype(Member)>) {
        return Field::member == Member;
    } else {
        return false;
    }
}

// The key of field I of the Server table, which the one-pass reader reads into `Member`. Naming
// the member ties the reader to the table: a table that gains, loses or moves a field no longer
// compiles against it, instead of quietly sending every server down the full path.
template <std::size_t I, auto Member> bool member(JsonReader::Lookahead& cursor) {
    static_assert(I < json_record_detail::field_count<Server>,
                  "read_usual_server reads a field the Server table lacks");
    static_assert(server_field_is<I, Member>(),
                  "read_usual_server reads the Server table's fields in the table's order");
    return cursor.literal(MemberLead<Server, I>::text);
}

// The end of a server after its `Count` fields.
template <std::size_t Count> bool server_end(JsonReader::Lookahead& cursor) {
    static_assert(Count == json_record_detail::field_count<Server>,
                  "read_usual_server reads every field of the Server table");
    return cursor.close('}');
}

bool port_like(JsonReader::Lookahead& cursor, std::uint16_t& out) {
    std::uint64_t value = 0;
    if (!cursor.plain_unsigned(std::numeric_limits<std::uint16_t>::max(), value)) {
        return false;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

// As JsonCodec<std::string> stores a text read into an empty string.
void store_text(std::string& out, std::string_view text) {
    if (out.capacity() >= text.size()) {
        out.assign(text.data(), text.size());
    } else {
        out = std::string(text);
    }
}

// Servers nearly always come as the service writes them: every key in table order, no white
// space, plain texts and integers, `country` a text or null, `mods` empty (the compact lists hold
// them), `pingMs` left out when unknown. That form is judged whole before the reader moves, and
// anything else is read from its first byte by the record table's reader, so no result, message
// or position depends on which path read it.
bool read_usual_server(JsonReader& reader, Server& out) {
    JsonReader::Lookahead cursor = reader.look_ahead();
    std::string_view ip;
    std::string_view name;
    std::string_view map;
    std::string_view version;
    std::string_view time_of_day;
    std::string_view country;
    bool has_country = false;
    if (!cursor.open('{') || !member<0, &Server::ip>(cursor) || !cursor.plain_string(ip) ||
        !member<1, &Server::game_port>(cursor) || !port_like(cursor, out.game_port) ||
        !member<2, &Server::query_port>(cursor) || !port_like(cursor, out.query_port) ||
        !member<3, &Server::name>(cursor) || !cursor.plain_string(name) || !member<4, &Server::map>(cursor) ||
        !cursor.plain_string(map) || !member<5, &Server::players>(cursor) ||
        !port_like(cursor, out.players) || !member<6, &Server::max_players>(cursor) ||
        !port_like(cursor, out.max_players) || !member<7, &Server::queue>(cursor) ||
        !port_like(cursor, out.queue) || !member<8, &Server::version>(cursor) ||
        !cursor.plain_string(version) || !member<9, &Server::first_person_only>(cursor) ||
        !cursor.boolean(out.first_person_only) || !member<10, &Server::battl_eye>(cursor) ||
        !cursor.boolean(out.battl_eye) || !member<11, &Server::password>(cursor) ||
        !cursor.boolean(out.password) || !member<12, &Server::time_of_day>(cursor) ||
        !cursor.plain_string(time_of_day) || !member<13, &Server::country>(cursor)) {
        return false;
    }
    if (cursor.plain_string(country)) {
        has_country = true;
    } else if (!cursor.literal("null")) {
        return false;
    }
    if (!member<14, &Server::mods>(cursor) || !cursor.open('[') || !cursor.close(']') ||
        !member<15, &Server::mods_complete>(cursor) || !cursor.boolean(out.mods_complete) ||
        !member<16, &Server::trust>(cursor)) {
        return false;
    }
    if (cursor.literal("\"ok\"")) {
        out.trust = Trust::ok;
    } else if (cursor.literal("\"suspect\"")) {
        out.trust = Trust::suspect;
    } else if (cursor.literal("\"unknown\"")) {
        out.trust = Trust::unknown;
    } else {
        return false;
    }
    if (member<17, &Server::ping_ms>(cursor)) {
        if (std::uint64_t ping = 0; cursor.plain_unsigned(std::numeric_limits<std::uint32_t>::max(), ping)) {
            out.ping_ms = static_cast<std::uint32_t>(ping);
        } else if (!cursor.literal("null")) {
            return false;
        }
    }
    if (!member<18, &Server::ping_estimated>(cursor) || !cursor.boolean(out.ping_estimated) ||
        !server_end<19>(cursor)) {
        return false;
    }
    reader.take(cursor);
    store_text(out.ip, ip);
    store_text(out.name, name);
    store_text(out.map, map);
    store_text(out.version, version);
    store_text(out.time_of_day, time_of_day);
    if (has_country) {
        out.country = std::string(country);
    }
    return true;
}

// Reads what JsonListOf<JsonCodec<Server>> reads, with the same errors, into a vector of exactly
// the servers read: read in blocks first, so the array never holds room for up to twice its servers
// nor passes through doubling steps that hold two arrays at once.
struct ServerArrayCodec {
    static constexpr std::size_t block_size = 512;
    static constexpr std::size_t max_misses = 8;

    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::vector<Server>& out) {
        if (auto begin = reader.begin_array("a sequence"); !begin) {
            return begin;
        }
        std::vector<std::vector<Server>> blocks;
        std::size_t count = 0;
        std::size_t misses = 0;
        for (;;) {
            if (const JsonStep step = reader.try_next_element(); step == JsonStep::close) {
                break;
            } else if (step == JsonStep::full) {
                const auto more = reader.next_element();
                if (!more) {
                    return std::unexpected(more.error());
                }
                if (!*more) {
                    break;
                }
            }
            if (blocks.empty() || blocks.back().size() == block_size) {
                blocks.emplace_back().reserve(block_size);
            }
            Server& item = blocks.back().emplace_back();
            // A document whose servers keep leaving the usual form (inline mod lists) stops
            // trying it, so its servers are not looked at twice.
            if (misses < max_misses) {
                if (try_read_usual_server(reader, item)) {
                    misses = 0;
                    ++count;
                    continue;
                }
                ++misses;
            }
            if (auto read = JsonCodec<Server>::read(reader, item); !read) {
                reader.settle_error(read.error(), ']');
                return read;
            }
            ++count;
        }
        if (!reader.try_end_array()) {
            if (auto end = reader.end_array(); !end) {
                return end;
            }
        }
        out.clear();
        out.shrink_to_fit();
        out.reserve(count);
        for (std::vector<Server>& block : blocks) {
            std::move(block.begin(), block.end(), std::back_inserter(out));
            std::vector<Server>().swap(block);
        }
        return {};
    }
};

// Mod references nearly always come as {"workshopId":...,"name":"..."} without white space: the
// id an integer of at most nineteen digits or a text of one to nineteen digits. That form is read
// in one pass, and anything else, from its first byte, by the record table's reader, so no result,
// message or position depends on which path read it.
//
// The usual form up to its text, where the cursor stops. Inline, as the reader's own fast paths
// are: a list names thousands of references.
template <class Record>
[[gnu::always_inline]] inline bool usual_mod_ref_lead(JsonReader::Lookahead& cursor, std::uint64_t& id) {
    return cursor.open('{') && cursor.literal(MemberLead<Record, 0>::text) &&
           (cursor.quoted_unsigned(id) ||
            cursor.plain_unsigned(std::numeric_limits<std::uint64_t>::max(), id)) &&
           cursor.literal(MemberLead<Record, 1>::text);
}

// The usual form whole, its text without escapes: `name` is a view into the input.
template <class Record>
[[gnu::always_inline]] inline bool try_read_usual_mod_ref(JsonReader& reader, std::uint64_t& id,
                                                          std::string_view& name) {
    JsonReader::Lookahead cursor = reader.look_ahead();
    std::uint64_t value = 0;
    if (std::string_view text;
        usual_mod_ref_lead<Record>(cursor, value) && cursor.plain_string(text) && cursor.close('}')) {
        reader.take(cursor);
        id = value;
        name = text;
        return true;
    }
    return false;
}

// The index in `body` (a text's bytes after its opening quote) of the first quote no backslash
// escapes, not judging the escapes; npos when there is none.
std::size_t closing_quote(std::string_view body) {
    const std::size_t size = body.size();
    const char* data = body.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (i + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const auto stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
        if (stops == 0) {
            i += 16;
            continue;
        }
        i += static_cast<unsigned>(std::countr_zero(stops));
        if (data[i] == '"') {
            return i;
        }
        i += 2;
    }
#endif
    while (i < size) {
        if (data[i] == '"') {
            return i;
        }
        i += data[i] == '\\' ? 2 : 1;
    }
    return std::string_view::npos;
}

// A mod's id nearly always comes with the same name, so a name is remembered under its id with the
// bytes it was read from: a reference written as one read before takes that name without reading
// or hashing it again, escaped names included. The same bytes read the same way, so the result is
// the one a full read would give.
struct UsualModRefCodec {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, ModRef& out) {
        JsonReader::Lookahead lead = reader.look_ahead();
        std::uint64_t id = 0;
        if (!usual_mod_ref_lead<ModRef>(lead, id) || !lead.next_is('"')) {
            return JsonCodec<ModRef>::read(reader, out);
        }
        // The text's bytes as written, from after its opening quote.
        const std::string_view written = lead.rest().substr(1);
        if (std::size_t size = 0; SharedTextInterning::recall(id, written, out.name, size)) {
            JsonReader::Lookahead recalled = lead;
            recalled.skip(1 + size);
            if (recalled.literal("\"") && recalled.close('}')) {
                reader.take(recalled);
                out.workshop_id = id;
                return {};
            }
        }
        JsonReader::Lookahead plain = lead;
        if (std::string_view name; plain.plain_string(name) && plain.close('}')) {
            reader.take(plain);
            out.workshop_id = id;
            out.name = SharedTextInterning::share(name);
            SharedTextInterning::remember(id, name, out.name);
            return {};
        }
        // The text as written, when its closing quote closes the record too.
        const std::size_t end = closing_quote(written);
        const bool usual =
            end != std::string_view::npos && end + 1 < written.size() && written[end + 1] == '}';
        if (auto read = JsonCodec<ModRef>::read(reader, out); !read) {
            return read;
        }
        // Read whole, the text ended at the quote the source ends before: every backslash in it
        // began an escape, which a quote never closes.
        if (usual) {
            SharedTextInterning::remember(out.workshop_id, written.substr(0, end), out.name);
        }
        return {};
    }
};

// Reads what JsonOptionalOf<JsonListOf<JsonCodec<ModList>>> reads, with the same errors.
struct PooledModSetsCodec {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, PooledModSets& out) {
        bool is_null = false;
        if (!reader.try_read_null(is_null)) {
            const auto null = reader.read_null();
            if (!null) {
                return std::unexpected(null.error());
            }
            is_null = *null;
        }
        out.lists.clear();
        out.present = !is_null;
        if (is_null) {
            return {};
        }
        if (auto begin = reader.begin_array("a sequence"); !begin) {
            return begin;
        }
        std::vector<ModRef> mods;
        for (;;) {
            if (const JsonStep step = reader.try_next_element(); step == JsonStep::close) {
                break;
            } else if (step == JsonStep::full) {
                const auto more = reader.next_element();
                if (!more) {
                    return std::unexpected(more.error());
                }
                if (!*more) {
                    break;
                }
            }
            if (auto read = JsonListOf<UsualModRefCodec>::read(reader, mods); !read) {
                reader.settle_error(read.error(), ']');
                return read;
            }
            if (out.pool != nullptr) {
                out.lists.push_back(out.pool->share(mods));
            } else {
                out.lists.emplace_back(std::vector<ModRef>(std::make_move_iterator(mods.begin()),
                                                           std::make_move_iterator(mods.end())));
                mods.clear();
            }
        }
        if (reader.try_end_array()) {
            return {};
        }
        return reader.end_array();
    }
};

// The pool the servers' inline mod lists of the document being read on this thread go through,
// with one buffer that every list is read into before the pool is asked for it. Names are read as
// views into the document; only an escaped name, which the reader unescapes into a buffer it
// reuses, is copied, into `escaped` (a deque, so earlier copies stay where they are).
struct ModListSharing {
    ModListPool* pool = nullptr;
    std::vector<ModRefView> buffer;
    std::deque<std::string> escaped;
};

thread_local ModListSharing* active_sharing = nullptr;

class ModListSharingScope {
public:
    explicit ModListSharingScope(ModListPool& pool) : outer_(active_sharing) {
        sharing_.pool = &pool;
        active_sharing = &sharing_;
    }
    ~ModListSharingScope() { active_sharing = outer_; }
    ModListSharingScope(const ModListSharingScope&) = delete;
    ModListSharingScope& operator=(const ModListSharingScope&) = delete;

private:
    ModListSharing sharing_;
    ModListSharing* outer_;
};

struct BorrowedNameCodec {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::string_view& out) {
        if (reader.try_read_string_view(out)) {
            return {};
        }
        const auto value = reader.read_string_view();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = active_sharing->escaped.emplace_back(*value);
        return {};
    }
};

constexpr std::string_view schema_error = "unsupported or ambiguous snapshot schema";

JsonError unpositioned(std::string_view message) {
    return JsonReader::custom_error(std::string(message));
}

} // namespace

// The fields of JsonRecord<Wire>, in its order and under its name, so a document reads exactly as
// that table reads it.
template <> struct JsonRecord<WireInput> {
    static constexpr std::string_view name = "Wire";
    static constexpr auto fields = std::make_tuple(
        json_required<&WireInput::schema>("schema"), json_optional<&WireInput::scope>("scope"),
        json_required<&WireInput::generated_at>("generatedAt"),
        json_required<&WireInput::servers, ServerArrayCodec>("servers"),
        json_optional<&WireInput::mod_sets, PooledModSetsCodec>("modSets"),
        json_optional<&WireInput::server_mod_sets, JsonOptionalOf<JsonListOf<JsonUsize>>>("serverModSets"));
};

// Read exactly as JsonRecord<ModRef> reads: the same fields, codecs of the same kinds and the same
// name in messages.
template <> struct JsonRecord<ModRefView> {
    static constexpr std::string_view name = "ModRef";
    static constexpr auto fields =
        std::make_tuple(json_required<&ModRefView::workshop_id, WorkshopIdCodec>("workshopId"),
                        json_required<&ModRefView::name, BorrowedNameCodec>("name"));
};

namespace {

// As UsualModRefCodec, for a list read as views into the document.
struct UsualModRefViewCodec {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, ModRefView& out) {
        if (try_read_usual_mod_ref<ModRefView>(reader, out.workshop_id, out.name)) {
            return {};
        }
        return JsonCodec<ModRefView>::read(reader, out);
    }
};

// Schema rules apply only after the whole record was read, so a document with a wrong schema is
// still read to its end and a syntax fault anywhere in it is reported first.
JsonResult<Wire> expand(WireInput& input) {
    Wire wire;
    wire.scope = input.scope;
    wire.generated_at = input.generated_at;
    if (input.schema == 1) {
        if (input.mod_sets.present || input.server_mod_sets) {
            return std::unexpected(unpositioned(schema_error));
        }
        // Equal lists already share one list: they were read through the pool.
        wire.servers = std::move(input.servers);
        return wire;
    }
    if (input.schema != 2) {
        return std::unexpected(unpositioned(schema_error));
    }
    if (!input.mod_sets.present) {
        return std::unexpected(unpositioned("missing modSets"));
    }
    if (!input.server_mod_sets) {
        return std::unexpected(unpositioned("missing serverModSets"));
    }
    const std::vector<SharedModList>& shared = input.mod_sets.lists;
    if (auto allowed = check_mod_sets<SharedModList>(input.servers, shared, *input.server_mod_sets);
        !allowed) {
        return std::unexpected(unpositioned(describe(allowed.error())));
    }
    // One shared list per compact list, handed to every server that names it.
    wire.servers = std::move(input.servers);
    const std::vector<std::uint64_t>& indexes = *input.server_mod_sets;
    for (std::size_t i = 0; i < wire.servers.size(); ++i) {
        wire.servers[i].mods = shared[static_cast<std::size_t>(indexes[i])];
    }
    return wire;
}

} // namespace

ModListPool::ModListPool(std::span<const SharedModList> lists) {
    const SharedModList* last = nullptr;
    for (const SharedModList& mods : lists) {
        // Neighbours often hold the very same list; that needs no hashing.
        if (mods.empty() || (last != nullptr && last->shares(mods))) {
            continue;
        }
        last = &mods;
        const std::size_t hash = Hash{}(mods);
        if (Slot& slot = slot_for(hash, mods); slot.list.empty()) {
            insert(slot, hash, mods);
        }
    }
}

// The ids alone: lists with the same ids and other names are rare, and Equal tells them apart,
// while reaching each name's block for its hash would cost a cache miss per mod.
std::size_t ModListPool::Hash::operator()(std::span<const ModRef> mods) const noexcept {
    std::size_t hash = mods.size();
    for (const ModRef& mod : mods) {
        hash = hash * 1'000'003U ^ std::hash<std::uint64_t>{}(mod.workshop_id);
    }
    return hash;
}

std::size_t ModListPool::Hash::operator()(std::span<const ModRefView> mods) const noexcept {
    std::size_t hash = mods.size();
    for (const ModRefView& mod : mods) {
        hash = hash * 1'000'003U ^ std::hash<std::uint64_t>{}(mod.workshop_id);
    }
    return hash;
}

namespace {

// Where a list's probe starts: the combined ids keep their entropy in the low bits only after
// mixing.
std::size_t first_probe(std::size_t hash) {
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> 20);
}

} // namespace

template <class Mods> ModListPool::Slot& ModListPool::slot_for(std::size_t hash, const Mods& mods) {
    if (slots_.empty()) {
        slots_.resize(64);
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = first_probe(hash);; ++at) {
        Slot& slot = slots_[at & mask];
        if (slot.list.empty() || (slot.hash == hash && Equal{}(mods, slot.list))) {
            return slot;
        }
    }
}

void ModListPool::insert(Slot& free_slot, std::size_t hash, SharedModList list) {
    free_slot.hash = hash;
    free_slot.list = std::move(list);
    ++used_;
    // At most half full, so a probe for a list the pool lacks ends within a few slots.
    if (used_ * 2 <= slots_.size()) {
        return;
    }
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
        if (slot.list.empty()) {
            continue;
        }
        for (std::size_t at = first_probe(slot.hash);; ++at) {
            if (Slot& target = slots_[at & mask]; target.list.empty()) {
                target = std::move(slot);
                break;
            }
        }
    }
}

SharedModList ModListPool::share(std::span<const ModRefView> mods) {
    if (mods.empty()) {
        return {};
    }
    const std::size_t hash = Hash{}(mods);
    Slot& slot = slot_for(hash, mods);
    if (!slot.list.empty()) {
        return slot.list;
    }
    std::vector<ModRef> kept;
    kept.reserve(mods.size());
    for (const ModRefView& mod : mods) {
        kept.push_back(ModRef{mod.workshop_id, SharedTextInterning::share(mod.name)});
    }
    SharedModList list(std::move(kept));
    insert(slot, hash, list);
    return list;
}

SharedModList ModListPool::share(std::vector<ModRef>& mods) {
    if (mods.empty()) {
        return {};
    }
    const std::span<const ModRef> view(mods);
    const std::size_t hash = Hash{}(view);
    Slot& slot = slot_for(hash, view);
    if (!slot.list.empty()) {
        mods.clear();
        return slot.list;
    }
    SharedModList list(
        std::vector<ModRef>(std::make_move_iterator(mods.begin()), std::make_move_iterator(mods.end())));
    mods.clear();
    insert(slot, hash, list);
    return list;
}

JsonResult<std::uint64_t> parse_workshop_id(JsonReader& reader) {
    const auto kind = reader.peek_kind();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind == JsonKind::string) {
        const auto text = reader.read_string_view();
        if (!text) {
            return std::unexpected(text.error());
        }
        const auto id = parse_u64_text(*text);
        if (!id) {
            return std::unexpected(unpositioned(id.error()));
        }
        return *id;
    }
    if (*kind == JsonKind::number) {
        const auto number = reader.read_number("u64");
        if (!number) {
            return std::unexpected(number.error());
        }
        if (number->kind == JsonNumber::Kind::unsigned_integer) {
            return number->unsigned_value;
        }
    } else if (auto other = reader.read_value(); !other) {
        // Read whole, as a value tried against each form is: a fault inside it ("trailing comma")
        // is reported as a value's, not as a skipped one's.
        return std::unexpected(std::move(other.error()));
    }
    return std::unexpected(unpositioned(json_no_variant_matched));
}

void write_workshop_id(JsonWriter& writer, std::uint64_t id) {
    writer.string(fmt::format_int(id).str());
}

JsonResult<void> WorkshopIdCodec::read(JsonReader& reader, std::uint64_t& out) {
    // The usual forms, a plain decimal text or integer, without the generic number path.
    if (reader.try_read_quoted_unsigned(out)) {
        return {};
    }
    JsonReader::Lookahead cursor = reader.look_ahead();
    if (std::string_view text; cursor.plain_string(text)) {
        if (const auto id = parse_u64_text(text); id) {
            reader.take(cursor);
            out = *id;
            return {};
        }
    } else if (reader.try_read_unsigned(std::numeric_limits<std::uint64_t>::max(), out)) {
        return {};
    }
    const auto id = parse_workshop_id(reader);
    if (!id) {
        return std::unexpected(id.error());
    }
    out = *id;
    return {};
}

bool try_read_usual_server(JsonReader& reader, Server& out) {
    if (read_usual_server(reader, out)) {
        return true;
    }
    out = Server{};
    return false;
}

JsonResult<void> JsonCodec<SharedModList>::read(JsonReader& reader, SharedModList& out) {
    if (active_sharing == nullptr) {
        std::vector<ModRef> mods;
        if (auto read = JsonCodec<std::vector<ModRef>>::read(reader, mods); !read) {
            return read;
        }
        out = SharedModList(std::move(mods));
        return {};
    }
    std::vector<ModRefView>& mods = active_sharing->buffer;
    active_sharing->escaped.clear();
    if (auto read = JsonListOf<UsualModRefViewCodec>::read(reader, mods); !read) {
        return read;
    }
    out = active_sharing->pool->share(std::span<const ModRefView>(mods));
    return {};
}

JsonResult<Wire> parse_wire(JsonReader& reader, ModListPool* pool) {
    const SharedTextInterning names;
    ModListPool own_pool;
    const ModListSharingScope sharing(pool != nullptr ? *pool : own_pool);
    WireInput input;
    input.mod_sets.pool = pool;
    if (auto read = JsonCodec<WireInput>::read(reader, input); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return expand(input);
}

JsonResult<void> ExpandedWireCodec::read(JsonReader& reader, Wire& out) {
    auto wire = parse_wire(reader);
    if (!wire) {
        return std::unexpected(std::move(wire.error()));
    }
    out = std::move(*wire);
    return {};
}

void ExpandedWireCodec::write(JsonWriter& writer, const Wire& wire) {
    JsonCodec<Wire>::write(writer, wire);
}

JsonResult<Wire> parse_wire_document(std::string_view bytes, ModListPool* pool) {
    JsonReader reader(bytes);
    auto wire = parse_wire(reader, pool);
    if (!wire) {
        return wire;
    }
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    return wire;
}

std::string_view describe(ModSetError error) {
    switch (error) {
    case ModSetError::mismatched:
        return "ambiguous or mismatched compact mod lists";
    case ModSetError::invalid_reference:
        return "invalid mod list reference";
    case ModSetError::over_limit:
        return "compact mod expansion exceeds memory limit";
    }
    return "unknown compact mod list error";
}

std::expected<void, ModSetError> check_mod_expansion(std::span<const SharedModList> mod_sets,
                                                     std::span<const std::uint64_t> server_mod_sets) {
    return check_mod_costs(mod_sets, server_mod_sets);
}

std::uint64_t mod_list_cost(std::span<const ModRef> mods) {
    std::uint64_t cost = 0;
    for (const ModRef& mod : mods) {
        cost = saturating_add(cost, saturating_add(mod_ref_cost_bytes, mod.name.size()));
    }
    return cost;
}

std::expected<void, ModSetError> expand_mod_sets(std::span<const Server> servers,
                                                 std::span<const ModList> mod_sets,
                                                 std::span<const std::uint64_t> server_mod_sets) {
    return check_mod_sets(servers, mod_sets, server_mod_sets);
}

} // namespace vextral::core
