// The reader of snapshot-cache.json. Every accepted record must write back (compacted again) to
// bytes that read as the same record, and writing that again must give the same bytes: a cache the
// program accepts is one it can save and load again.

#include "catalog/snapshot_cache.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral::desktop;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto cache = parse_cache(input);
    if (!cache) {
        return 0;
    }
    auto written = serialize_cache(cache->source_key, cache->etag, cache->snapshot);
    if (!written) {
        std::abort(); // an accepted expansion must survive being compacted again
    }
    auto again = parse_cache(*written);
    if (!again || again->source_key != cache->source_key || again->etag != cache->etag ||
        again->snapshot.scope != cache->snapshot.scope ||
        again->snapshot.generated_at != cache->snapshot.generated_at ||
        again->snapshot.servers != cache->snapshot.servers) {
        std::abort();
    }
    auto twice = serialize_cache(again->source_key, again->etag, again->snapshot);
    if (!twice || *twice != *written) {
        std::abort();
    }
    return 0;
}
