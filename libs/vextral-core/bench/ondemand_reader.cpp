// Built for AVX2 (see CMakeLists.txt): on-demand runs the kernel chosen at compile time, which for
// a build without -march is simdjson's slow portable one, while a user of simdjson builds for the
// machine. The bench calls it only where the CPU has AVX2.
#include "ondemand_reader.hpp"

#include <charconv>
#include <memory>
#include <simdjson.h>
#include <string_view>
#include <system_error>

namespace bench {

namespace {

// simdjson's on-demand API reading the same records as ours, field by field into the same
// std::string fields, with the checks ours makes on the values (width of each integer, the rating's
// names, both forms of an id). Unknown keys are skipped, as ours skips them.
namespace od = simdjson::ondemand;
using od::value;

// Reads any unsigned 64-bit integer and then refuses anything above 65535, so 70000 fails instead
// of wrapping to 4464; a negative number or a non-integer fails in get_uint64 itself.
bool read_u16(value v, std::uint16_t& out) {
    std::uint64_t number = 0;
    if (v.get_uint64().get(number) != simdjson::SUCCESS || number > 0xffff) {
        return false;
    }
    out = static_cast<std::uint16_t>(number);
    return true;
}

// Copies the unescaped text into the record's own string, so the record no longer depends on
// simdjson's string buffer, which the next parse reuses.
bool read_text(value v, std::string& out) {
    std::string_view text;
    if (v.get_string().get(text) != simdjson::SUCCESS) {
        return false;
    }
    out.assign(text);
    return true;
}

bool read_bool(value v, bool& out) {
    return v.get_bool().get(out) == simdjson::SUCCESS;
}

// An id may be a JSON string of decimal digits or a bare unsigned number, and type() picks the
// branch. In the string branch, from_chars must succeed and consume every byte: "123" gives 123,
// "12x" stops at 'x' and is refused, an empty text fails, and more than 64 bits gives
// result_out_of_range.
bool read_id(value v, std::uint64_t& out) {
    od::json_type type{};
    if (v.type().get(type) != simdjson::SUCCESS) {
        return false;
    }
    if (type == od::json_type::string) {
        std::string_view text;
        if (v.get_string().get(text) != simdjson::SUCCESS) {
            return false;
        }
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size();
    }
    return v.get_uint64().get(out) == simdjson::SUCCESS;
}

// Each element must be an object. A Mod is appended before its keys are read, so its fields are
// filled in place.
bool read_mods(value v, std::vector<Mod>& out) {
    od::array mods;
    if (v.get_array().get(mods) != simdjson::SUCCESS) {
        return false;
    }
    for (auto element : mods) {
        od::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) {
            return false;
        }
        Mod& mod = out.emplace_back();
        for (auto field : object) {
            std::string_view key;
            if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
                return false;
            }
            // Keys other than workshopId and name make this expression false and are passed over;
            // on-demand iteration skips their unread values.
            if (key == "workshopId" ? !read_id(field.value(), mod.workshop_id)
                : key == "name"     ? !read_text(field.value(), mod.name)
                                    : false) {
                return false;
            }
        }
    }
    return true;
}

// Keys may come in any order. Each known key writes its field, and an unknown key leaves ok true
// and its value unread.
bool read_server(value v, Server& s) {
    od::object object;
    if (v.get_object().get(object) != simdjson::SUCCESS) {
        return false;
    }
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
            return false;
        }
        value val = field.value();
        bool ok = true;
        if (key == "ip") {
            ok = read_text(val, s.ip);
        } else if (key == "gamePort") {
            ok = read_u16(val, s.game_port);
        } else if (key == "queryPort") {
            ok = read_u16(val, s.query_port);
        } else if (key == "name") {
            ok = read_text(val, s.name);
        } else if (key == "map") {
            ok = read_text(val, s.map);
        } else if (key == "players") {
            ok = read_u16(val, s.players);
        } else if (key == "maxPlayers") {
            ok = read_u16(val, s.max_players);
        } else if (key == "queue") {
            ok = read_u16(val, s.queue);
        } else if (key == "version") {
            ok = read_text(val, s.version);
        } else if (key == "firstPersonOnly") {
            ok = read_bool(val, s.first_person_only);
        } else if (key == "battlEye") {
            ok = read_bool(val, s.battl_eye);
        } else if (key == "password") {
            ok = read_bool(val, s.password);
        } else if (key == "timeOfDay") {
            ok = read_text(val, s.time_of_day);
        } else if (key == "country") {
            // A null country leaves the optional empty. Any other value creates an empty string
            // first and fills it from the text.
            ok = val.is_null() ? true : read_text(val, s.country.emplace());
        } else if (key == "mods") {
            ok = read_mods(val, s.mods);
        } else if (key == "modsComplete") {
            ok = read_bool(val, s.mods_complete);
        } else if (key == "trust") {
            // The rating is assigned before the name is checked. Any text other than "ok" or
            // "suspect" maps to Rating::unknown, and the check then lets only the literal
            // "unknown" through, so "bad" fails the read.
            std::string_view text;
            ok = val.get_string().get(text) == simdjson::SUCCESS;
            s.trust = text == "ok" ? Rating::ok : text == "suspect" ? Rating::suspect : Rating::unknown;
            ok = ok && (text == "ok" || text == "suspect" || text == "unknown");
        } else if (key == "pingMs") {
            std::uint64_t ping = 0;
            // Values up to 4294967295 pass; 4294967296 is refused. The cast still runs on failure,
            // but the whole read is discarded then.
            ok = val.get_uint64().get(ping) == simdjson::SUCCESS && ping <= 0xffffffffU;
            s.ping_ms = static_cast<std::uint32_t>(ping);
        } else if (key == "pingEstimated") {
            ok = read_bool(val, s.ping_estimated);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

// The padded copy gives simdjson the extra bytes it may read past the end of the text. Because the
// parser lives beside it, its buffers, allocated by the first iterate, serve every later read.
struct OndemandReader::State {
    simdjson::padded_string padded;
    od::parser parser;
};

// The text is copied once here, so the caller's string need not outlive the reader.
OndemandReader::OndemandReader(std::string_view text) : state_(std::make_unique<State>()) {
    state_->padded = simdjson::padded_string(text);
}

OndemandReader::~OndemandReader() = default;

// Each call iterates the same padded buffer from the start, so read may be repeated and builds a
// fresh Document every time.
std::optional<Document> OndemandReader::read() {
    od::parser& parser = state_->parser;
    const simdjson::padded_string& padded = state_->padded;
    od::document doc;
    if (parser.iterate(padded).get(doc) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    od::object root;
    if (doc.get_object().get(root) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    Document out;
    for (auto field : root) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        // Both keys share one unsigned read; only the destination differs.
        if (key == "schema" || key == "generatedAt") {
            std::uint64_t number = 0;
            if (field.value().get_uint64().get(number) != simdjson::SUCCESS) {
                return std::nullopt;
            }
            if (key == "schema") {
                out.schema = static_cast<std::uint32_t>(number);
            } else {
                out.generated_at = number;
            }
        } else if (key == "servers") {
            od::array servers;
            if (field.value().get_array().get(servers) != simdjson::SUCCESS) {
                return std::nullopt;
            }
            for (auto server : servers) {
                value v;
                // A failed element access and a refused server both end the whole read. The server
                // is appended before it is read, so partial entries never escape.
                if (server.get(v) != simdjson::SUCCESS || !read_server(v, out.servers.emplace_back())) {
                    return std::nullopt;
                }
            }
        }
    }
    return out;
}

// When simdjson is built to run its Haswell kernel unconditionally on x86-64, the four CPU
// features that kernel needs are checked at run time. Any other build runs a kernel that needs no
// check, so it answers true.
bool OndemandReader::supported() {
#if SIMDJSON_CAN_ALWAYS_RUN_HASWELL && defined(__x86_64__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("lzcnt");
#else
    return true;
#endif
}

} // namespace bench
