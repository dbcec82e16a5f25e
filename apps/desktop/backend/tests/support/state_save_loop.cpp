// Test helper: saves state.json in the given folder over and over, each save one generation
// newer than the one it found, and prints "saved <generation>" after each completed save. The
// crash-safety test kills it with SIGKILL at random moments.

#include "base/record_file.hpp"
#include "base/records.hpp"

#include <cstdio>
#include <string>

namespace {

using vextral::desktop::Persisted;

std::uint64_t generation_of(const Persisted& persisted) {
    for (const auto& favorite : persisted.favorites) {
        if (favorite.starts_with("gen-")) {
            return std::stoull(favorite.substr(4));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: state_save_loop <data folder>\n", stderr);
        return 2;
    }
    const std::filesystem::path state_path = std::filesystem::path(argv[1]) / "state.json";
    auto loaded = vextral::desktop::load_record<Persisted>(
        state_path,
        [](std::string_view bytes) -> std::expected<Persisted, std::string> {
            auto parsed = vextral::desktop::parse_persisted(bytes);
            if (!parsed) {
                return std::unexpected(parsed.error().message);
            }
            return std::move(*parsed);
        },
        Persisted{});
    Persisted persisted = std::move(loaded.record);
    std::uint64_t generation = generation_of(persisted);
    // Enough sessions that one save takes several writes' worth of bytes.
    persisted.sessions.clear();
    for (std::uint64_t i = 0; i < 400; ++i) {
        persisted.sessions.push_back(
            {"10.0.0." + std::to_string(i % 250) + ":2302", "A server with a longish name", i, i + 60, true});
    }
    for (;;) {
        ++generation;
        persisted.favorites = {"gen-" + std::to_string(generation)};
        if (auto saved = vextral::desktop::save_persisted(state_path, persisted); !saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().text.c_str());
            return 1;
        }
        std::printf("saved %llu\n", static_cast<unsigned long long>(generation));
        std::fflush(stdout);
    }
}
