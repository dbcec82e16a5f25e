#pragma once

#include "vextral/core/snapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// A deterministic generator of server-list snapshots for tests, benchmarks, fuzz seeds and the
// demo run. Every address is in 127.0.0.0/8, so nothing generated ever points at a real host.
namespace vextral::core {

struct SnapshotGenOptions {
    std::size_t servers = 100;
    std::uint64_t seed = 1;
    Scope scope = Scope::all;
};

// The list in expanded form (schema 1, every server with its own mods). Equal options give an
// equal list, on every platform: the generator uses its own random source and distributions.
// Servers come in communities that share one address (different game ports) and one mod list
// (sometimes with a map mod added); about a quarter run without mods, and the mean is about 20 mods
// per server, drawn from a fixed pool where a few frameworks and popular mods dominate.
[[nodiscard]] Wire generate_snapshot(const SnapshotGenOptions& options);

// Writes a list in expanded form as a document of schema 1 (mods inline, Workshop ids as JSON
// numbers) or schema 2 (each distinct mod list once in modSets, in order of first use, Workshop ids
// as decimal strings, every server's mods as []). Compact JSON, keys in the wire order, ending in
// one line feed. Any schema other than 2 writes schema 1.
[[nodiscard]] std::string write_snapshot_json(const Wire& wire, std::uint32_t schema);

// generate_snapshot followed by write_snapshot_json.
[[nodiscard]] std::string generate_snapshot_json(const SnapshotGenOptions& options, std::uint32_t schema);

} // namespace vextral::core
