/*
 * Runs one helper invocation in a fixed order: parse the arguments, load the Steam client, start
 * it, check that the account owns the DayZ app, register the download-result handler, write ready,
 * then dispatch to the command. Any failure before the command writes exactly one error line and
 * returns exit status 1. A bad command line therefore never loads Steam. After ready, the exit
 * status follows the command's own result.
 */
#include "helper.hpp"

#include "command_line.hpp"
#include "commands/commands.hpp"
#include "steam_session.hpp"

#include <fmt/format.h>

namespace varrow {

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;

// Maps the start-up result to a fixed text; any value not listed gets the generic text.
std::string_view init_result_kind(std::int32_t result) {
    switch (result) {
    case 1:
        return "Some other failure";
    case 2:
        return "We cannot connect to Steam, steam probably isn't running";
    case 3:
        return "Steam client appears to be out of date";
    default:
        return "Unrecognised start-up result";
    }
}

std::string init_failure_message(const InitFailure& failure) {
    const std::string_view kind = init_result_kind(failure.result);
    const std::string steam_text = utf8_lossy(failure.steam_text);
    // Steam's own text is appended after a colon only when it is nonempty after UTF-8 cleanup.
    const std::string detail =
        steam_text.empty() ? std::string(kind) : fmt::format("{}: {}", kind, steam_text);
    return fmt::format("Could not connect to Steam ({}). Start Steam and log in with an account that owns "
                       "DayZ, then try again.",
                       detail);
}

// Returns the command's result. The final return is reached only if kind holds a value outside the
// enum.
bool run_command(const HelperCommand& command, SteamSession& steam, Emitter& out, Clock& clock) {
    switch (command.kind) {
    case CommandKind::whoami:
        return run_whoami(out);
    case CommandKind::status:
        return run_status(steam, out, command.workshop_ids);
    case CommandKind::download:
        return run_download(steam, out, clock, command.workshop_ids, command.timeout_secs);
    case CommandKind::unsubscribe:
        return run_unsubscribe(steam, out, clock, command.workshop_ids);
    }
    return false;
}

} // namespace

int helper_main(std::span<const std::string_view> args, Emitter& out, Clock& clock,
                const SteamClientLoader& load_steam) {
    const auto command = parse_command_line(args);
    if (!command) {
        out.emit(command.error());
        return exit_failure;
    }

    // The client is loaded only after a good parse, so usage errors never depend on the Steam
    // library.
    auto client = load_steam();
    if (!client) {
        // A broken installation, not a stopped Steam: the caller must not tell the user to start
        // Steam, so the code is `unknown` with the helper's own message.
        out.emit(ErrorLine{HelperErrorCode::unknown, client.error(), std::nullopt});
        return exit_failure;
    }
    SteamClient& steam_client = **client;
    // A start failure is reported as steam_not_running whatever the result code, with the code's
    // text inside the message.
    if (const auto started = steam_client.start(); !started) {
        // The API never started, so there is nothing to shut down.
        out.emit(ErrorLine{HelperErrorCode::steam_not_running, init_failure_message(started.error()),
                           std::nullopt});
        return exit_failure;
    }

    // The session wraps the started client for callbacks and call results. It is created before
    // the ownership check, so it also exists on the not-owned return.
    SteamSession session(steam_client);
    if (!steam_client.is_subscribed_app(dayz_app_id)) {
        out.emit(ErrorLine{HelperErrorCode::not_owned, "The logged-in Steam account does not own DayZ.",
                           std::nullopt});
        return exit_failure;
    }
    // Registered before the command runs, so download's failure polling can see reports from its
    // first pump.
    session.register_download_result_handler();

    const std::uint64_t steam_id = steam_client.steam_id();
    // The persona name is arbitrary bytes from Steam and is made valid UTF-8 before going into the
    // line.
    out.emit(ReadyLine{steam_id, utf8_lossy(steam_client.persona_name())});

    return run_command(*command, session, out, clock) ? exit_success : exit_failure;
}

} // namespace varrow
