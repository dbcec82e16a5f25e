/*
 * Builds a fake server list from a seed and writes it as hand-made JSON. generate_snapshot takes
 * every value from one Random stream in a fixed order: community size, then name, country, home
 * map and mod list, then each server's fields through make_server. Moving, adding or removing any
 * draw therefore changes every later value for the same seed. Mod lists come from mod_pool, a
 * static built once from its own constant seed, so the pool is the same whatever seed the caller
 * passes. write_snapshot_json formats the Wire with append_server and append_mods; for schema 2 it
 * also groups equal mod lists by hash and equality.
 */
#include "snapshot_gen/snapshot_gen.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vextral::core {

namespace {

// splitmix64: small, fast and fully specified, so a seed gives the same list everywhere (the
// standard library's distributions are implementation-defined).
class Random {
public:
    // Any seed works, zero included: next adds a constant step to the state before mixing it, so a
    // zero state still gives varied output.
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // Advances the state by a fixed step and scrambles a copy with two xor-shift-multiply rounds;
    // all arithmetic wraps modulo 2^64.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n); the modulo bias is irrelevant for test data.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }

    // Uniform in [lo, hi].
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }

    // unit() lies in [0, 1), so p <= 0 never fires and p >= 1 always does.
    bool chance(double p) { return unit() < p; }

    // Keeps the top 53 bits and scales them by 2^-53, which gives evenly spaced doubles that are
    // never 1.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Each call uses one draw; the element type and size come from the std::array argument.
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& items) {
        return items[static_cast<std::size_t>(below(N))];
    }

private:
    // The whole generator state, so copying a Random forks an identical stream.
    std::uint64_t state_;
};

// One entry of a weighted table; its chance is weight divided by the table's total weight.
struct Weighted {
    std::string_view value;
    unsigned weight;
};

// Rolls once in [0, total) and walks the table, subtracting weights until the roll falls inside an
// entry. With maps (total 97), a roll of 45 passes chernarusplus (40) with 5 left, which is under
// enoch's 14, so enoch is returned. Entries with zero weight are never chosen, and the final
// return is reached only when every weight is zero.
template <std::size_t N>
std::string_view pick_weighted(Random& random, const std::array<Weighted, N>& items) {
    unsigned total = 0;
    for (const Weighted& item : items) {
        total += item.weight;
    }
    auto roll = static_cast<unsigned>(random.below(total));
    for (const Weighted& item : items) {
        if (roll < item.weight) {
            return item.value;
        }
        roll -= item.weight;
    }
    return items.back().value;
}

// Relative weights with a total of 97; the same table chooses each community's home map and any
// alternate map.
constexpr std::array<Weighted, 14> maps{{
    {"chernarusplus", 40},
    {"enoch", 14},
    {"namalsk", 9},
    {"deerisle", 8},
    {"sakhal", 6},
    {"banov", 4},
    {"esseker", 3},
    {"takistanplus", 3},
    {"chiemsee", 2},
    {"pripyat", 2},
    {"pnw", 2},
    {"rostow", 2},
    {"alteria", 1},
    {"iztek", 1},
}};

// Title used inside server names. A map missing from the table falls back to its own identifier.
// The table is built on the first call.
std::string_view map_title(std::string_view map) {
    static const std::unordered_map<std::string_view, std::string_view> titles{
        {"chernarusplus", "Chernarus"},
        {"enoch", "Livonia"},
        {"namalsk", "Namalsk"},
        {"deerisle", "Deer Isle"},
        {"sakhal", "Sakhal"},
        {"banov", "Banov"},
        {"esseker", "Esseker"},
        {"takistanplus", "Takistan"},
        {"chiemsee", "Chiemsee"},
        {"pripyat", "Pripyat"},
        {"pnw", "PNW"},
        {"rostow", "Rostow"},
        {"alteria", "Alteria"},
        {"iztek", "Iztek"},
    };
    const auto found = titles.find(map);
    return found == titles.end() ? map : found->second;
}

// Weights total 99; each community draws one code, which sets the region tag and usually the
// country field.
constexpr std::array<Weighted, 16> countries{{
    {"DE", 22},
    {"US", 20},
    {"GB", 10},
    {"FR", 8},
    {"RU", 8},
    {"PL", 6},
    {"NL", 5},
    {"CZ", 3},
    {"CA", 3},
    {"AU", 3},
    {"UA", 3},
    {"BR", 2},
    {"SE", 2},
    {"FI", 2},
    {"JP", 1},
    {"SG", 1},
}};

// Any code not matched here, including the western European ones, gets [EU].
std::string_view region_tag(std::string_view country) {
    if (country == "US" || country == "CA" || country == "BR") {
        return "[NA]";
    }
    if (country == "AU" || country == "JP" || country == "SG") {
        return "[OCE]";
    }
    if (country == "RU" || country == "UA") {
        return "[RU]";
    }
    return "[EU]";
}

// Two separate draws form a name, so the same word can appear twice; some entries are multibyte
// UTF-8 text.
constexpr std::array<std::string_view, 40> community_words{
    "Rusty", "Wolves",   "Frontier",  "Last",     "Hope",   "Dead",  "Zone",      "Nomads",
    "Raven", "Outpost",  "Iron",      "Brothers", "Cold",   "Steel", "Grim",      "Harvest",
    "Lone",  "Survivor", "Pine",      "Valley",   "Red",    "Dawn",  "Hollow",    "Pines",
    "Black", "Market",   "Northern",  "Lights",   "Bandit", "Kings", "Silent",    "Forest",
    "Feral", "Hounds",   "Wasteland", "Legends",  "Après",  "Стая",  "Выживание", "Żubr",
};

constexpr std::array<std::string_view, 14> style_tags{
    "PvE",      "PvP",           "PvPvE",  "Trader", "Loot+", "Vanilla+", "Hardcore",
    "Factions", "Raid weekends", "No KOS", "Bases",  "Helis", "Quests",   "RP",
};

// The repeated first entry makes that version two picks in three.
constexpr std::array<std::string_view, 3> versions{"1.26.159040", "1.26.159040", "1.25.158593"};
// Repeats act as weights: 60 slots comes up three times in seven.
constexpr std::array<std::uint16_t, 7> slot_counts{60, 60, 60, 50, 40, 80, 100};

// The fixed pool of mods. Real communities build on the same few frameworks and a long tail of
// content, so popularity falls off steeply with the pool index.
struct ModPool {
    // The frameworks sit at indexes 0 to framework_count-1, followed by the generated tail, 640
    // mods in all.
    std::vector<ModRef> mods;
    // Entry r is the running sum of 1/(k+3) for k from 0 to r. It strictly increases, which
    // lower_bound in popular_mod needs.
    std::vector<double> cumulative; // Zipf-like weights over mods[frameworks..]
};

// Splits the pool: popular_mod only returns mods at or past this index, and community_mods adds
// the ones before it by their own chances.
constexpr std::size_t framework_count = 6;
// Each number is the chance that a modded community includes that framework; every framework is
// drawn independently.
constexpr std::array<std::pair<std::string_view, double>, framework_count> frameworks{{
    {"Community Framework", 0.92},
    {"Community Online Tools", 0.65},
    {"Dabs Framework", 0.5},
    {"Expansion Core", 0.35},
    {"Expansion Vehicles", 0.25},
    {"Expansion Market", 0.2},
}};

// Some entries contain a double quote or accented letters, so mod names include characters that
// must be escaped or carried as UTF-8 in JSON.
constexpr std::array<std::string_view, 18> mod_authors{
    "Zen's", "RF",     "MMG",   "SNF",        "VPP",  "Mass's",   "Bob's",         "Fidov's", "Red Wolf",
    "TTC",   "Dmitri", "Kay's", "[CZ] Janek", "Ahoj", "Hunter's", "Ugly \"Duck\"", "Šťastný", "Kolya's",
};

constexpr std::array<std::string_view, 36> mod_things{
    "Base Building", "Code Lock",     "Trader",           "Weapons Pack",   "Military Gear", "Clothing",
    "Map Icons",     "Party System",  "Zombies",          "Airdrops",       "Helicopters",   "Quests",
    "Territories",   "Dogtags",       "Breaching Charge", "Stamina Tweaks", "Loot Overhaul", "Cars",
    "Boats",         "Furniture",     "Farming",          "Fishing Plus",   "Night Vision",  "Radio Chatter",
    "Safe Zones",    "Bounty Hunter", "Animal Pack",      "Medical Plus",   "Crafting Plus", "Hunting Gear",
    "Gas Zones",     "Keycards",      "Backpacks",        "Tents",          "Paintball",     "Server Panel",
};

// Three empty entries make a name without a suffix three picks in eight.
constexpr std::array<std::string_view, 8> mod_suffixes{"",       "",      "",           " 2",
                                                       " Redux", " Plus", " (Updated)", " DE"};

// Built on first use and then shared, so every snapshot draws ids and names from the same 640
// mods. Function-local static initialization runs the builder once, even when the first calls are
// concurrent.
const ModPool& mod_pool() {
    static const ModPool pool = [] {
        ModPool built;
        Random random(0x5eed'da7a'0000'0001ULL);
        // Names of tail mods generated so far, used to keep those names unique.
        std::vector<std::string> seen;
        // Each added mod draws its id at once, so ids follow insertion order, and a change in how
        // many names are drawn shifts every later id.
        auto add = [&](std::string name) {
            ModRef mod;
            // Workshop ids of this era are ten-digit numbers.
            mod.workshop_id = random.between(1'500'000'000ULL, 3'400'000'000ULL);
            mod.name = std::move(name);
            built.mods.push_back(std::move(mod));
        };
        for (const auto& framework : frameworks) {
            add(std::string(framework.first));
        }
        // 18 authors, 36 things and 5 distinct suffixes give 3240 base names, far more than the
        // 634 tail places. A repeated name gets " vN" with N from 2 to 9, and if that repeats as
        // well the draw is dropped.
        while (built.mods.size() < 640) {
            std::string name = fmt::format("{} {}{}", random.pick(mod_authors), random.pick(mod_things),
                                           random.pick(mod_suffixes));
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
                name += fmt::format(" v{}", random.between(2, 9));
            }
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
                continue;
            }
            seen.push_back(name);
            add(std::move(name));
        }
        // Unique ids: redraw any repeat so a server never lists one id twice by accident.
        for (std::size_t i = 0; i < built.mods.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (built.mods[j].workshop_id == built.mods[i].workshop_id) {
                    built.mods[i].workshop_id = random.between(1'500'000'000ULL, 3'400'000'000ULL);
                    // Setting j to the largest size_t makes the loop's ++j wrap to 0, so the new
                    // id is checked again against every earlier mod.
                    j = static_cast<std::size_t>(-1);
                }
            }
        }
        double sum = 0;
        // One weight per tail mod, ranks 0 to 633. Rank 0 weighs 1/3 and rank 1 weighs 1/4, so the
        // first tail mod is drawn about 1.33 times as often as the second and 212 times as often
        // as the last (1/636).
        for (std::size_t rank = 0; rank + framework_count < built.mods.size(); ++rank) {
            sum += 1.0 / (static_cast<double>(rank) + 3.0);
            built.cumulative.push_back(sum);
        }
        return built;
    }();
    return pool;
}

// Scales a uniform draw by the total weight and finds the first running sum at or above it; that
// index is the tail rank, offset by framework_count into mods. The min keeps the index in range
// even if lower_bound returned the end.
const ModRef& popular_mod(Random& random, const ModPool& pool) {
    const double roll = random.unit() * pool.cumulative.back();
    const auto at = std::lower_bound(pool.cumulative.begin(), pool.cumulative.end(), roll);
    const auto index = static_cast<std::size_t>(at - pool.cumulative.begin());
    return pool.mods[framework_count + std::min(index, pool.cumulative.size() - 1)];
}

// Compares Workshop ids only; names are ignored.
bool contains_id(const ModList& mods, std::uint64_t id) {
    return std::any_of(mods.begin(), mods.end(), [id](const ModRef& mod) { return mod.workshop_id == id; });
}

// One list per community. A quarter of communities stay empty; the rest first include each
// framework by its own chance and then add popular tail mods until they reach a size drawn from 2
// to 50, or until 400 draws have passed. Frameworks count toward that size, so with a size of 2
// and three frameworks drawn, the list keeps just the three frameworks.
ModList community_mods(Random& random) {
    const ModPool& pool = mod_pool();
    ModList mods;
    if (random.chance(0.25)) {
        return mods; // vanilla community
    }
    for (std::size_t i = 0; i < framework_count; ++i) {
        if (random.chance(frameworks[i].second)) {
            mods.push_back(pool.mods[i]);
        }
    }
    const auto wanted = static_cast<std::size_t>(random.between(2, 50));
    // Bounded attempts: the popular head repeats often.
    for (int attempt = 0; mods.size() < wanted && attempt < 400; ++attempt) {
        const ModRef& mod = popular_mod(random, pool);
        if (!contains_id(mods, mod.workshop_id)) {
            mods.push_back(mod);
        }
    }
    return mods;
}

// A community's n-th address in 127.0.0.0/8, never .0 or .255 in any byte: a bijection of the
// community index (254^3 = 2^3 * 127^3, and the multiplier is odd and no multiple of 127).
std::string community_ip(std::uint64_t community, std::uint64_t seed) {
    // 254^3 = 16,387,064 values, written as three base-254 digits plus one so each byte is 1 to
    // 254.
    constexpr std::uint64_t span = 254ULL * 254ULL * 254ULL;
    // For community 0 with seed 1 the value is 40503, which gives 40503 / 64516 = 0, 40503 / 254 =
    // 159 remainder 117, and so the address 127.1.160.118. The seed term shifts every community by
    // the same amount.
    const std::uint64_t value = (community * 2'654'435'761ULL + seed * 40'503ULL) % span;
    return fmt::format("127.{}.{}.{}", value / (254 * 254) + 1, value / 254 % 254 + 1, value % 254 + 1);
}

// Names are not unique across communities; only the addresses are.
std::string community_name(Random& random) {
    std::string name(random.pick(community_words));
    name += ' ';
    name += random.pick(community_words);
    if (random.chance(0.2)) {
        name += " Gaming";
    }
    return name;
}

// Servers of one community share ip, name, country and, unless changed by the caller, map and
// mods. index_in_community sets game ports 2302, 2402, 2502 and so on, and query ports 27016,
// 27017 and so on, which keeps (ip, game port) unique. With at most 20 servers per community the
// largest game port is 4202.
Server make_server(Random& random, const std::string& ip, std::uint64_t index_in_community,
                   const std::string& community, std::string_view country, std::string_view map,
                   const ModList& mods) {
    Server server;
    server.ip = ip;
    server.game_port = static_cast<std::uint16_t>(2302 + 100 * index_in_community);
    server.query_port = static_cast<std::uint16_t>(27016 + index_in_community);
    server.map = std::string(map);
    server.max_players = random.pick(slot_counts);
    server.first_person_only = random.chance(0.25);
    server.battl_eye = random.chance(0.96);
    server.password = random.chance(0.03);
    std::string tags;
    // Three tries, each 55% likely, with repeats skipped, give zero to three distinct tags; for
    // example "[EU] Rusty Wolves #1 | Chernarus | PvE | 3PP".
    for (int i = 0; i < 3; ++i) {
        if (random.chance(0.55)) {
            const std::string tag = fmt::format(" | {}", random.pick(style_tags));
            if (tags.find(tag) == std::string::npos) {
                tags += tag;
            }
        }
    }
    server.name = fmt::format("{} {} #{} | {}{}{}", region_tag(country), community, index_in_community + 1,
                              map_title(map), tags, server.first_person_only ? " | 1PP" : " | 3PP");
    // Most servers are quiet; a few are full with a queue.
    const double load = random.unit();
    // 45% of servers are empty, 48% hold 0 to max-1 players, and 7% are full with a queue of 0 to
    // 39.
    if (load < 0.45) {
        server.players = 0;
    } else if (load < 0.93) {
        server.players = static_cast<std::uint16_t>(random.below(server.max_players));
    } else {
        server.players = server.max_players;
        server.queue = static_cast<std::uint16_t>(random.below(40));
    }
    server.version = std::string(random.pick(versions));
    // Hour 0 to 23 and minute 0 to 59, zero-padded, for example 07:05.
    server.time_of_day = fmt::format("{:02}:{:02}", random.below(24), random.below(60));
    // 5% of servers leave country unset, and append_server then writes null.
    if (!random.chance(0.05)) {
        server.country = std::string(country);
    }
    server.mods = mods;
    server.mods_complete = !random.chance(0.03);
    const double trust = random.unit();
    // 90% ok, 3% suspect and 7% unknown.
    server.trust = trust < 0.9 ? Trust::ok : trust < 0.93 ? Trust::suspect : Trust::unknown;
    // The other 15% have no ping, so pingMs is left out and pingEstimated keeps the Server
    // default.
    if (random.chance(0.85)) {
        server.ping_ms = static_cast<std::uint32_t>(random.between(12, 320));
        server.ping_estimated = random.chance(0.3);
    }
    return server;
}

// Mixes each mod's id and name hash in list order, so the same mods in another order make a
// different set. std::hash differs between libraries, but write_snapshot_json confirms every hash
// match by comparing the lists, so the output does not depend on it.
std::uint64_t mod_list_hash(const ModList& mods) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const ModRef& mod : mods) {
        hash = (hash ^ mod.workshop_id) * 0x100000001b3ULL;
        hash = (hash ^ std::hash<SharedText>{}(mod.name)) * 0x100000001b3ULL;
    }
    return hash;
}

// A value outside the listed cases is written as "all".
std::string_view scope_text(Scope scope) {
    switch (scope) {
    case Scope::all:
        return "all";
    case Scope::populated:
        return "populated";
    }
    return "all";
}

std::string_view trust_text(Trust trust) {
    switch (trust) {
    case Trust::ok:
        return "ok";
    case Trust::suspect:
        return "suspect";
    case Trust::unknown:
        return "unknown";
    }
    return "unknown";
}

// Doubled braces are literal braces for fmt. ids_as_text quotes the id for schema 2 and leaves it
// as a bare number for schema 1. An empty list gives [].
void append_mods(std::string& out, const ModList& mods, bool ids_as_text) {
    out += '[';
    for (std::size_t i = 0; i < mods.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += ids_as_text ? fmt::format("{{\"workshopId\":\"{}\",\"name\":", mods[i].workshop_id)
                           : fmt::format("{{\"workshopId\":{},\"name\":", mods[i].workshop_id);
        core::append_json_string(out, mods[i].name);
        out += '}';
    }
    out += ']';
}

// Keys follow a fixed order. Booleans are formatted by fmt as true and false. A missing country
// becomes null, a missing ping leaves out pingMs, and with inline_mods false the mods array is
// written empty.
void append_server(std::string& out, const Server& server, bool inline_mods) {
    out += "{\"ip\":";
    core::append_json_string(out, server.ip);
    out += fmt::format(",\"gamePort\":{},\"queryPort\":{},\"name\":", server.game_port, server.query_port);
    core::append_json_string(out, server.name);
    out += ",\"map\":";
    core::append_json_string(out, server.map);
    out += fmt::format(",\"players\":{},\"maxPlayers\":{},\"queue\":{},\"version\":", server.players,
                       server.max_players, server.queue);
    core::append_json_string(out, server.version);
    out += fmt::format(",\"firstPersonOnly\":{},\"battlEye\":{},\"password\":{},\"timeOfDay\":",
                       server.first_person_only, server.battl_eye, server.password);
    core::append_json_string(out, server.time_of_day);
    out += ",\"country\":";
    if (server.country) {
        core::append_json_string(out, *server.country);
    } else {
        out += "null";
    }
    out += ",\"mods\":";
    if (inline_mods) {
        append_mods(out, server.mods.vector(), false);
    } else {
        out += "[]";
    }
    out +=
        fmt::format(",\"modsComplete\":{},\"trust\":\"{}\"", server.mods_complete, trust_text(server.trust));
    if (server.ping_ms) {
        out += fmt::format(",\"pingMs\":{}", *server.ping_ms);
    }
    // The trailing doubled braces give one literal brace, which closes the server object.
    out += fmt::format(",\"pingEstimated\":{}}}", server.ping_estimated);
}

} // namespace

// Makes whole communities until the count is reached; the inner check cuts the last community
// short, so exactly options.servers servers are returned, and zero gives an empty list.
Wire generate_snapshot(const SnapshotGenOptions& options) {
    Random random(options.seed ^ 0x736e'6170'7368'6f74ULL);
    Wire wire;
    wire.schema = 1;
    wire.scope = options.scope;
    // Depends only on the seed, so equal options also give an equal generatedAt.
    wire.generated_at = 1'765'000'000ULL + options.seed % 1'000'000ULL;
    std::uint64_t community_index = 0;
    while (wire.servers.size() < options.servers) {
        const double size_roll = random.unit();
        // 60% of communities have one server, 25% have 2 to 3, 12% have 4 to 8 and 3% have 9 to
        // 20, about 2.4 servers on average.
        const std::uint64_t size = size_roll < 0.6    ? 1
                                   : size_roll < 0.85 ? random.between(2, 3)
                                   : size_roll < 0.97 ? random.between(4, 8)
                                                      : random.between(9, 20);
        // Counts communities, not servers, so each community gets a new address and all of its
        // servers share it.
        const std::string ip = community_ip(community_index++, options.seed);
        const std::string name = community_name(random);
        const std::string_view country = pick_weighted(random, countries);
        const std::string_view home_map = pick_weighted(random, maps);
        const ModList mods = community_mods(random);
        for (std::uint64_t k = 0; k < size && wire.servers.size() < options.servers; ++k) {
            // Some community servers run another map and add its map mod to the shared list.
            std::string_view map = home_map;
            ModList server_mods = mods;
            // Never the first server and never a vanilla community. 30% of the others draw a map,
            // which may be home_map again, and add one tail mod if it is not already listed.
            if (k > 0 && !mods.empty() && random.chance(0.3)) {
                map = pick_weighted(random, maps);
                const ModRef& extra = popular_mod(random, mod_pool());
                if (!contains_id(server_mods, extra.workshop_id)) {
                    server_mods.push_back(extra);
                }
            }
            wire.servers.push_back(make_server(random, ip, k, name, country, map, server_mods));
        }
    }
    return wire;
}

std::string write_snapshot_json(const Wire& wire, std::uint32_t schema) {
    const bool compact = schema == 2;
    std::string out;
    out.reserve(wire.servers.size() * (compact ? 420 : 1400) + 256);
    out += fmt::format("{{\"schema\":{},\"scope\":\"{}\",\"generatedAt\":{},\"servers\":[", compact ? 2 : 1,
                       scope_text(wire.scope), wire.generated_at);
    for (std::size_t i = 0; i < wire.servers.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_server(out, wire.servers[i], !compact);
    }
    out += ']';
    if (compact) {
        // sets points at mod lists inside wire. by_hash maps each hash to every set index that has
        // it, and a match counts only when the lists compare equal.
        std::vector<const ModList*> sets;
        std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
        std::vector<std::size_t> indexes;
        indexes.reserve(wire.servers.size());
        for (const Server& server : wire.servers) {
            const std::uint64_t hash = mod_list_hash(server.mods.vector());
            // Starts as the "new set" marker and stays sets.size() when no candidate matches.
            // Servers with lists A, B and A give sets [A, B] and serverModSets [0, 1, 0].
            std::size_t index = sets.size();
            const auto [first, last] = by_hash.equal_range(hash);
            for (auto it = first; it != last; ++it) {
                if (*sets[it->second] == server.mods) {
                    index = it->second;
                    break;
                }
            }
            if (index == sets.size()) {
                // Sets are numbered in order of first use, so set 0 is always the first server's
                // list.
                sets.push_back(&server.mods.vector());
                by_hash.emplace(hash, index);
            }
            indexes.push_back(index);
        }
        out += ",\"modSets\":[";
        for (std::size_t i = 0; i < sets.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            append_mods(out, *sets[i], true);
        }
        out += "],\"serverModSets\":[";
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += fmt::format("{}", indexes[i]);
        }
        out += ']';
    }
    out += "}\n";
    return out;
}

std::string generate_snapshot_json(const SnapshotGenOptions& options, std::uint32_t schema) {
    return write_snapshot_json(generate_snapshot(options), schema);
}

} // namespace vextral::core
