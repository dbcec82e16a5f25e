// snapshot_gen --servers N --schema 1|2 --seed S [--out file]
// Writes a deterministic server-list snapshot (addresses only in 127.0.0.0/8) to the file or to
// standard output.
#include "snapshot_gen/snapshot_gen.hpp"

#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Printed alone for --help, and after the error message for every argument error.
constexpr std::string_view usage = "usage: snapshot_gen --servers N --schema 1|2 --seed S [--out file]\n";

// Accepts only a non-empty run of decimal digits that fits in 64 bits; a sign, spaces, trailing
// text and overflow all give nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Writes the message and the usage to standard error and returns 2, the status main passes on for
// bad arguments.
int fail(const std::string& message) {
    fmt::print(stderr, "snapshot_gen: {}\n{}", message, usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    vextral::core::SnapshotGenOptions options;
    std::optional<std::uint64_t> servers;
    std::optional<std::uint64_t> schema;
    std::optional<std::uint64_t> seed;
    std::optional<std::string> out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Help is seen only while scanning flags; after a flag that takes a value, "-h" is read as
        // that value.
        if (flag == "--help" || flag == "-h") {
            fmt::print("{}", usage);
            return 0;
        }
        // Every other flag takes the next argument, even one that starts with "--".
        if (i + 1 >= argc) {
            return fail(fmt::format("{} needs a value", flag));
        }
        const std::string_view value = argv[++i];
        // The file name is not parsed as a number. When a flag is repeated, its last value wins.
        if (flag == "--out") {
            out = std::string(value);
            continue;
        }
        const std::optional<std::uint64_t> number = parse_number(value);
        if (!number) {
            return fail(fmt::format("{} takes a whole number, not \"{}\"", flag, value));
        }
        if (flag == "--servers") {
            servers = number;
        } else if (flag == "--schema") {
            schema = number;
        } else if (flag == "--seed") {
            seed = number;
        } else {
            return fail(fmt::format("unknown option {}", flag));
        }
    }
    if (!servers || !schema || !seed) {
        return fail("--servers, --schema and --seed are required");
    }
    if (*schema != 1 && *schema != 2) {
        return fail("--schema must be 1 or 2");
    }
    // Scope is never set from the command line, so it keeps its default.
    options.servers = static_cast<std::size_t>(*servers);
    options.seed = *seed;
    const std::string document =
        vextral::core::generate_snapshot_json(options, static_cast<std::uint32_t>(*schema));
    if (!out) {
        std::fwrite(document.data(), 1, document.size(), stdout);
        // Write errors on standard output show up at fflush, which gives exit status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::ofstream file(*out, std::ios::binary | std::ios::trunc);
    file.write(document.data(), static_cast<std::streamsize>(document.size()));
    // Checking the stream after close catches failures to open, write and flush alike.
    file.close();
    if (!file) {
        fmt::print(stderr, "snapshot_gen: could not write {}\n", *out);
        return 1;
    }
    return 0;
}
