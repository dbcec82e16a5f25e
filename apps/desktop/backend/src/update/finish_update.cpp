/*
 * Runs the last step of an update as its own process. finish_update_arguments writes a
 * FinishUpdate as name/value arguments, and read_finish_update_arguments reads exactly those back,
 * checking each value. finish_update_main sets up logging, reads the arguments and calls
 * finish_update. finish_update takes the installer's trial, checks the attempt record in the data
 * folder and waits for the updating process to end. It then starts the new version, confirmed
 * through the completion record, and on failure saves a rollback record and returns to the
 * previous version.
 */
#include "update/finish_update.hpp"

#include "base/logging.hpp"
#include "base/record_file.hpp"
#include "platform/environment.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <spdlog/spdlog.h>

namespace vextral::desktop {
namespace {

// The names of the values, in the order they are written.
constexpr std::string_view root_name = "--root";
constexpr std::string_view data_name = "--data";
constexpr std::string_view wait_name = "--wait";
constexpr std::string_view wait_limit_name = "--wait-ms";
constexpr std::string_view from_name = "--from";
constexpr std::string_view to_name = "--to";
constexpr std::string_view started_name = "--started";
constexpr std::string_view signature_name = "--signature";
constexpr std::string_view within_name = "--within-ms";
constexpr std::string_view settle_name = "--settle-ms";
// The order here is the order of finish_update_arguments and of the usage text. Reading accepts
// the pairs in any order, and the count of names fixes the expected argument count.
constexpr std::string_view names[] = {root_name, data_name,    wait_name,      wait_limit_name, from_name,
                                      to_name,   started_name, signature_name, within_name,     settle_name};
// Used only as the set of characters a signature value may hold, padding '=' included.
constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

template <class T> std::optional<T> decimal(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses empty text, trailing characters such as "12ms", and values outside T's range, for
    // which from_chars reports an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A time argument: whole milliseconds from 1 to max_update_time, so no deadline computed from it
// can overflow.
std::optional<std::chrono::milliseconds> time_limit(std::string_view text) {
    const auto value = decimal<std::int64_t>(text);
    // "0" and negative values are refused, as are values above max_update_time.
    if (!value || *value < 1 || *value > max_update_time.count()) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(*value);
}

std::string_view describe(platform::RestartProblem problem) {
    switch (problem) {
    case platform::RestartProblem::ended:
        return "it ended before it confirmed its start";
    case platform::RestartProblem::not_confirmed:
        return "it did not confirm its start in time and was ended";
    case platform::RestartProblem::not_started:
        return "it could not be started";
    case platform::RestartProblem::ended_after_confirming:
        return "it ended within its settling time, after it had confirmed its start";
    }
    // Reached only for a value that matches none of the listed cases.
    return "it did not start";
}

template <class T, class Load> auto read_record(const std::filesystem::path& path, Load load) {
    // A load error is turned into text with core::describe, so read_record_file gets a std::string
    // error.
    return read_record_file<T>(path, [&load](std::string_view bytes) -> std::expected<T, std::string> {
        auto parsed = load(bytes);
        if (!parsed) {
            return std::unexpected(core::describe(parsed.error()));
        }
        return std::move(*parsed);
    });
}

// Whether the new program confirmed its start: the completion record holds this very attempt.
bool confirmed(const std::filesystem::path& completed, const Attempt& attempt) {
    auto read = read_record<Attempt>(completed, load_update_attempt);
    // An absent or unreadable file counts as not confirmed, as does a record of any other attempt.
    return read && *read == attempt;
}

int refuse(std::string_view why) {
    spdlog::error("{} refused: {}", finish_update_option, why);
    // The reason goes both to the log and to stderr, followed by the usage line. Exit code 2 marks
    // a refusal.
    std::fprintf(stderr, "vextral_desktop %.*s: %.*s\n%s\n", static_cast<int>(finish_update_option.size()),
                 finish_update_option.data(), static_cast<int>(why.size()), why.data(),
                 finish_update_usage().c_str());
    return 2;
}

} // namespace

std::vector<std::string> finish_update_arguments(const FinishUpdate& finish) {
    // The option comes first, then one argument per name and one per value, in the order of
    // `names`.
    return {std::string(finish_update_option),
            std::string(root_name),
            finish.root.string(),
            std::string(data_name),
            finish.data_folder.string(),
            std::string(wait_name),
            std::to_string(finish.updating_process),
            std::string(wait_limit_name),
            std::to_string(finish.times.updating_end.count()),
            std::string(from_name),
            finish.attempt.from_version,
            std::string(to_name),
            finish.attempt.target_version,
            std::string(started_name),
            std::to_string(finish.attempt.started_at),
            std::string(signature_name),
            finish.signature,
            std::string(within_name),
            std::to_string(finish.times.trial.count()),
            std::string(settle_name),
            std::to_string(finish.times.settling.count())};
}

std::optional<FinishUpdate> read_finish_update_arguments(std::span<const std::string> arguments) {
    std::map<std::string_view, std::string_view> values;
    // Exactly 20 arguments, ten names each followed by a value. The span therefore does not hold
    // the leading option that finish_update_arguments puts first.
    if (arguments.size() != 2 * std::size(names)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view name = arguments[i];
        // An unknown name, an empty value or a repeated name fails the whole read. With the exact
        // count and no repeats, all ten names are present after the loop.
        if (std::find(std::begin(names), std::end(names), name) == std::end(names) ||
            arguments[i + 1].empty() || !values.emplace(name, arguments[i + 1]).second) {
            return std::nullopt;
        }
    }
    // Because every name was found above, these lookups never insert an empty default.
    const std::filesystem::path root(values[root_name]);
    const std::filesystem::path data(values[data_name]);
    const auto process = decimal<std::uint32_t>(values[wait_name]);
    const auto started = decimal<std::uint64_t>(values[started_name]);
    const auto wait_limit = time_limit(values[wait_limit_name]);
    const auto within = time_limit(values[within_name]);
    const auto settle = time_limit(values[settle_name]);
    const auto signature = values[signature_name];
    // Process id 0 and ids above max_process_id are refused. The signature is limited to
    // max_signature_text characters of the base64 set. The versions are only required to be
    // non-empty.
    if (!root.is_absolute() || !data.is_absolute() || !process || *process == 0 ||
        *process > max_process_id || !started || *started > max_started_at || !wait_limit || !within ||
        !settle || signature.size() > max_signature_text ||
        signature.find_first_not_of(base64_alphabet) != std::string_view::npos) {
        return std::nullopt;
    }
    UpdateTimes times;
    times.updating_end = *wait_limit;
    times.trial = *within;
    times.settling = *settle;
    return FinishUpdate{root,
                        data,
                        *process,
                        Attempt{std::string(values[from_name]), std::string(values[to_name]), *started},
                        std::string(signature),
                        times};
}

std::string finish_update_usage() {
    // Lists every name followed by VALUE, in the written order.
    std::string usage = fmt::format("usage: vextral_desktop {}", finish_update_option);
    for (const auto name : names) {
        usage += fmt::format(" {} VALUE", name);
    }
    return usage;
}

int finish_update(const FinishUpdate& finish) {
    const auto installer = platform::make_update_installer(finish.root);
    const platform::Restart restart{finish.attempt.from_version, finish.attempt.target_version,
                                    finish.updating_process, finish.times};
    // If the installer gives no trial, the update is refused before anything in the data folder is
    // read.
    auto trial = installer->take_trial(restart);
    if (!trial) {
        return refuse(trial.error());
    }
    // The record the updating program wrote just before it started this one: without it the data
    // folder is not the one this update confirms in, and nothing may be written there.
    const auto recorded =
        read_record<Attempt>(finish.data_folder / update_attempt_file_name, load_update_attempt);
    // The whole Attempt must match: both versions and the start time.
    if (!recorded || *recorded != finish.attempt) {
        return refuse(fmt::format("{} holds no record of the update from {} to {}",
                                  finish.data_folder.string(), finish.attempt.from_version,
                                  finish.attempt.target_version));
    }
    // The wait is bounded by updating_end, the --wait-ms value.
    if (!(*trial)->await_updating_end()) {
        return refuse(fmt::format(
            "the updating program (process {}) did not end within {} ms; the update to {} "
            "is left unfinished",
            finish.updating_process, finish.times.updating_end.count(), finish.attempt.target_version));
    }
    const auto completed = finish.data_folder / update_completed_file_name;
    // The new version counts as confirmed when the completion record holds this exact attempt.
    auto started = (*trial)->start_new_version([&] { return confirmed(completed, finish.attempt); });
    if (started) {
        (*trial)->remove_replaced_versions();
        spdlog::info("Skelvane {} is the version in use", finish.attempt.target_version);
        return 0;
    }
    const auto rollback_path = finish.data_folder / update_rollback_file_name;
    // The record carries the problem kind and a text such as "it could not be started: " followed
    // by the detail.
    const Rollback rollback = with_earlier_rollbacks(
        Rollback{finish.attempt.from_version,
                 finish.attempt.target_version,
                 finish.attempt.started_at,
                 finish.signature,
                 started.error().problem,
                 fmt::format("{}: {}", describe(started.error().problem), started.error().detail),
                 {}},
        rollback_path);
    spdlog::error("Skelvane {} was not kept ({}); going back to {}", rollback.target_version, rollback.detail,
                  rollback.from_version);
    // Written before the version in use starts again, so it finds it.
    if (auto saved = save_update_rollback(rollback_path, rollback); !saved) {
        // A failure to save is only logged; the return to the previous version still goes ahead.
        spdlog::error("could not save the record of the way back: {}", saved.error().text);
    }
    // A confirmation of a version gone back from completed nothing.
    if (confirmed(completed, finish.attempt)) {
        std::error_code ignored;
        // Errors removing the record are ignored.
        std::filesystem::remove(completed, ignored);
    }
    if (auto back = (*trial)->return_to_previous(); !back) {
        spdlog::error("could not go back to {}: {}", rollback.from_version, back.error().reason);
        // Exit code 1 only when going back fails. A rolled-back update otherwise ends with 0.
        return 1;
    }
    return 0;
}

int finish_update_main(std::span<const std::string> arguments) {
    if (auto logging =
            install_logging(logging_setup_from(Environment::from_process()), LogStream::standard_output);
        !logging) {
        // A logging failure is reported on stderr but does not stop the update.
        std::fprintf(stderr, "could not set up the log: %s\n", logging.error().c_str());
    }
    const auto finish = read_finish_update_arguments(arguments);
    if (!finish) {
        // All argument faults share this one message.
        return refuse("its arguments are missing, repeated, unknown or out of range");
    }
    return finish_update(*finish);
}

} // namespace vextral::desktop
