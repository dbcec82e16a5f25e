#pragma once

#include "bench_records.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace bench {

// simdjson's on-demand API reading the same records as our reader, field by field into the same
// std::string fields, with the checks ours makes on the values (width of each integer, the rating's
// names, both forms of an id). Unknown keys are skipped, as ours skips them. Holds its own padded
// copy of the document and its parser, so that a read allocates only the records.
class OndemandReader {
public:
    explicit OndemandReader(std::string_view text);
    ~OndemandReader();
    OndemandReader(const OndemandReader&) = delete;
    OndemandReader& operator=(const OndemandReader&) = delete;

    // The records, or nullopt when simdjson refuses the document or a value has the wrong type.
    [[nodiscard]] std::optional<Document> read();

    // Whether this CPU runs the kernel the reader was built for.
    [[nodiscard]] static bool supported();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace bench
