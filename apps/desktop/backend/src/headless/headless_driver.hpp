#pragma once

#include "platform/environment.hpp"
#include "sponsorship/sponsorships.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vextral::desktop {

// The back end without a window, driven by JSON lines; for integration tests and debugging.
//
// Start-up runs exactly as for the program up to the window (logging, data folder from the
// given environment, records, warnings, game folders, AppState), with log lines on standard
// error. Then each input line is one request:
//   {"id": <any JSON, optional>, "cmd": "<command>", "args": <object, optional, default {}>}
// The command gets the text of "args" exactly as the line holds it, as the window hands on the
// page's text, so it judges that text itself (a key given twice in it is refused).
// and each output line is one of:
//   {"id": <id>, "ok": true, "value": <answer>}         a command's answer
//   {"id": <id>, "ok": false, "error": <error value>}   a CommandError object or a plain text
//   {"event": "<name>", "payload": <payload>}           an event sent to the page
// "id" is echoed when the line has one that can be read, also when the rest of the line is no
// request (a number out of range, a text that is not UTF-8, nesting too deep). Answers of
// asynchronous commands may come in any order. A line that is not such a request is answered with
// ok false and a text starting "invalid request line: ". A line longer than 16 MiB (no request of
// the page comes near it) is not read whole: it is answered with the CommandError
// request_too_large, its id echoed when its beginning names one; a line the driver has no memory
// for (its memory capped) is answered with internal_error. Either way the driver reads on, and no
// line ends it. At end of input the answers still owed
// get a short grace; then the driver ends with status 0 as the window does once it closes
// (end_process), within about a second, whatever is still in flight.
//
// The setup hook runs as for the program, without the scheme registration, the refresh loop and
// the session watcher; `launch.args` (the program path first) are this start's arguments. With
// `launch.single_instance` the driver claims the single-instance guard first: when another
// instance holds it, the arguments are handed over and the driver exits 0 without reading input.
//
// `session_watch` starts the session watcher with that interval; `game_wait` makes a join wait
// that long for the game process (probing every 100 ms at most) instead of three minutes.
struct HeadlessLaunch {
    std::vector<std::string> args;
    bool single_instance = false;
    std::optional<std::chrono::milliseconds> session_watch;
    std::optional<std::chrono::milliseconds> game_wait;
    // Where the sponsorship feed comes from; vextral_headless keeps the program's own, test hosts
    // point it at a loopback server.
    SponsorshipConfig sponsorship;
};

[[nodiscard]] int run_headless_driver(const Environment& environment, std::FILE* input, std::FILE* output,
                                      const HeadlessLaunch& launch = {});

} // namespace vextral::desktop
