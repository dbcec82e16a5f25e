/*
 * Builds the byte payloads a fake A2S server sends for a DayZ server's live check. An InfoPlan,
 * made directly or through with_keywords, is serialised by info_payload using the two put_
 * helpers. Mod lists are built from ModPlan values made by mod, encoded by mod_list, then escaped
 * and split into rules by rules_with_list. vanilla_rules gives a rules reply that carries no mod
 * list.
 */
#pragma once

#include "a2s_builders.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <vextral/a2s/packet_reader.hpp>
#include <vextral/a2s/rules.hpp>

// What a DayZ server answers to the live check, for the fake A2S server.
namespace vextral::desktop::testing {

namespace a2st = a2s::testing;
using a2s::Bytes;

// What the fake server answers to A2S_INFO.
struct InfoPlan {
    std::string name = "Live name";
    std::string map = "namalsk";
    std::string version = "1.28.159";
    std::uint8_t players = 42;
    std::uint8_t max_players = 60;
    bool password = false;
    // Left empty here, so the port field and its flag bit stay out of the reply unless a test sets
    // them.
    std::optional<std::uint16_t> game_port;
    std::optional<std::string> keywords;
};

inline void put_string(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Writes little-endian, low byte first: 2302 (0x08FE) becomes FE 08.
inline void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
}

// An info reply with these keywords; `set` adjusts the other fields.
inline InfoPlan with_keywords(std::optional<std::string> keywords,
                              const std::function<void(InfoPlan&)>& set = {}) {
    InfoPlan plan;
    plan.keywords = std::move(keywords);
    // Runs after the keywords are stored, so `set` may also replace them.
    if (set) {
        set(plan);
    }
    return plan;
}

inline Bytes info_payload(const InfoPlan& plan) {
    Bytes out{0x49, 17};
    put_string(out, plan.name);
    put_string(out, plan.map);
    put_string(out, "dayz");
    put_string(out, "DayZ");
    put_u16(out, 0);
    out.insert(out.end(),
               {plan.players, plan.max_players, 0, 'd', 'w', static_cast<std::uint8_t>(plan.password), 0});
    put_string(out, plan.version);
    // Each optional field sets its own bit, and the fields follow the flag byte in bit order as
    // written below: port, then keywords. With both set the byte is 0xA0.
    const std::uint8_t flags = (plan.game_port ? 0x80 : 0x00) | (plan.keywords ? 0x20 : 0x00);
    out.push_back(flags);
    if (plan.game_port) {
        put_u16(out, *plan.game_port);
    }
    if (plan.keywords) {
        put_string(out, *plan.keywords);
    }
    return out;
}

inline a2st::ModPlan mod(std::uint64_t workshop_id, std::string name) {
    a2st::ModPlan plan;
    // Every mod gets the same fixed hash; tests tell mods apart by workshop id and name.
    plan.hash = 0xA1B2C3D4;
    plan.workshop_id = workshop_id;
    plan.name = std::move(name);
    return plan;
}

// The escaped list in rules of 40 bytes each, as DayZ spreads it.
inline Bytes rules_with_list(const Bytes& list) {
    auto rules = a2st::chunk_rules(a2st::escape_mod_list(list), 40);
    // A plain rule after the chunks, so a reader must pick the list's rules out from among others.
    rules.push_back(a2s::Rule{"island", "namalsk"});
    return a2st::rules_payload(rules);
}

inline Bytes mod_list(std::vector<a2st::ModPlan> mods) {
    a2st::ModListPlan plan;
    plan.mods = std::move(mods);
    return a2st::encode_mod_list(plan);
}

inline Bytes rules_with_mods(std::vector<a2st::ModPlan> mods) {
    return rules_with_list(mod_list(std::move(mods)));
}

inline Bytes vanilla_rules() {
    // A single map rule and no list rules, as a server without mods answers.
    const std::vector<a2s::Rule> rules{{"island", "chernarusplus"}};
    return a2st::rules_payload(rules);
}

} // namespace vextral::desktop::testing
