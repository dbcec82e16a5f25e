#pragma once

// Whether a program of a new version can start on this computer, asked before anything switches to
// it: the program is run with its self-check option from the folder it was unpacked into, with
// every symbol bound at load (LD_BIND_NOW), so the dynamic loader must find each library it links
// and each versioned symbol it needs, as it must at a real start. An ELF program for another
// processor is refused without being run: an emulator the system may have registered would run it
// where the installed program could not rely on it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vextral::desktop::platform {

enum class SelfCheckProblem {
    other_processor,   // an ELF program of another machine, class or byte order than this one
    missing_libraries, // the dynamic loader could not find a library, a version or a symbol
    failed,            // another answer or exit status, a signal, or no program the system runs
    timed_out,         // no end within the limit (the program was ended)
    not_started,       // the system would not start it (no memory or processes left)
    stopped,           // the caller asked to stop (the program was ended)
};

struct SelfCheckFailure {
    SelfCheckProblem problem;
    // The loader's own message or what the program answered, its exit status; for the log and
    // the details. Control characters are escaped.
    std::string detail;
};

// Runs `program` with the self-check option and succeeds when it exits with status 0 after
// writing `answer` as its first line. The program leads a process group of its own and is ended
// with it when this process ends, however it ends; the limit or `stop_requested` (asked about ten
// times a second) ends the group too. Nothing of it is left running when this returns.
[[nodiscard]] std::expected<void, SelfCheckFailure>
run_self_check(const std::filesystem::path& program, std::string_view answer, std::chrono::milliseconds limit,
               const std::function<bool()>& stop_requested);

} // namespace vextral::desktop::platform
