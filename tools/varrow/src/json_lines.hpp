#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varrow {

// The codes of error lines; the caller maps them to its own messages, so the tokens are fixed.
enum class HelperErrorCode {
    steam_not_running,
    not_owned,
    timeout,
    item_invalid,
    unknown,
};

[[nodiscard]] std::string_view code_token(HelperErrorCode code);

struct HelperError {
    HelperErrorCode code = HelperErrorCode::unknown;
    std::string message;
};

struct ReadyLine {
    std::uint64_t steam_id = 0;
    std::string persona;
};

struct InstallInfo {
    std::uint64_t size_on_disk = 0;
    std::string folder;
    std::uint32_t timestamp = 0;
};

struct StateLine {
    std::uint64_t workshop_id = 0;
    bool subscribed = false;
    bool installed = false;
    bool needs_update = false;
    bool downloading = false;
    std::optional<InstallInfo> install; // none: folder null, sizeOnDisk 0, timestamp 0
};

struct ProgressLine {
    std::uint64_t workshop_id = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

struct InstalledLine {
    std::uint64_t workshop_id = 0;
    std::string folder;
};

struct DoneLine {};

struct ErrorLine {
    HelperErrorCode code = HelperErrorCode::unknown;
    std::string message;
    // Decimal id for item failures; a usage error carries the operand exactly as typed.
    std::optional<std::string> workshop_id;
};

using Line = std::variant<ReadyLine, StateLine, ProgressLine, InstalledLine, DoneLine, ErrorLine>;

// Compact JSON, `type` first, members in protocol order, no trailing line feed. Text that is not
// valid UTF-8 is written with U+FFFD in place of each maximal invalid subpart, so the result is
// always valid JSON.
[[nodiscard]] std::string serialize_line(const Line& line);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD (Unicode 15, 3.9
// "U+FFFD Substitution of Maximal Subparts").
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Where every line of a run goes. Each emit is one whole line; the caller never sees a failure.
class Emitter {
public:
    virtual ~Emitter() = default;
    virtual void emit(const Line& line) = 0;
};

// Writes to the program's line channel (its standard output as the caller sees it; see
// take_line_channel), one write and one flush per line under a process-wide lock, so a line is
// never split. A closed or broken pipe loses the line and nothing else; so does a null channel.
class StdoutEmitter final : public Emitter {
public:
    explicit StdoutEmitter(std::FILE* channel) : channel_(channel) {}
    void emit(const Line& line) override;

private:
    std::FILE* channel_;
};

} // namespace varrow
