#include "update/finish_update.hpp"

#include "base/logging.hpp"
#include "base/record_file.hpp"
#include "platform/environment.hpp"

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
constexpr std::string_view previous_name = "--previous";
constexpr std::string_view from_name = "--from";
constexpr std::string_view to_name = "--to";
constexpr std::string_view started_name = "--started";
constexpr std::string_view signature_name = "--signature";
constexpr std::string_view within_name = "--within-ms";
constexpr std::string_view names[] = {root_name, data_name,    wait_name,      previous_name, from_name,
                                      to_name,   started_name, signature_name, within_name};

template <class T> std::optional<T> decimal(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string_view describe(platform::RestartProblem problem) {
    switch (problem) {
    case platform::RestartProblem::ended:
        return "it ended before it confirmed its start";
    case platform::RestartProblem::not_confirmed:
        return "it did not confirm its start in time and was ended";
    case platform::RestartProblem::not_started:
        return "it could not be started";
    }
    return "it did not start";
}

// Whether the new program confirmed its start: the completion record holds this very attempt.
bool confirmed(const std::filesystem::path& completed, const Attempt& attempt) {
    auto read = read_record_file<Attempt>(completed,
                                          [](std::string_view bytes) -> std::expected<Attempt, std::string> {
                                              auto parsed = load_update_attempt(bytes);
                                              if (!parsed) {
                                                  return std::unexpected(core::describe(parsed.error()));
                                              }
                                              return std::move(*parsed);
                                          });
    return read && *read == attempt;
}

} // namespace

std::vector<std::string> finish_update_arguments(const FinishUpdate& finish) {
    return {std::string(finish_update_option),
            std::string(root_name),
            finish.root.string(),
            std::string(data_name),
            finish.data_folder.string(),
            std::string(wait_name),
            std::to_string(finish.updating_process),
            std::string(previous_name),
            finish.previous_version,
            std::string(from_name),
            finish.attempt.from_version,
            std::string(to_name),
            finish.attempt.target_version,
            std::string(started_name),
            std::to_string(finish.attempt.started_at),
            std::string(signature_name),
            finish.signature,
            std::string(within_name),
            std::to_string(finish.confirmation_limit.count())};
}

std::optional<FinishUpdate> read_finish_update_arguments(std::span<const std::string> arguments) {
    std::map<std::string_view, std::string_view> values;
    if (arguments.size() != 2 * std::size(names)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view name = arguments[i];
        if (std::find(std::begin(names), std::end(names), name) == std::end(names) ||
            arguments[i + 1].empty() || !values.emplace(name, arguments[i + 1]).second) {
            return std::nullopt;
        }
    }
    const auto process = decimal<std::uint32_t>(values[wait_name]);
    const auto started = decimal<std::uint64_t>(values[started_name]);
    const auto within = decimal<std::int64_t>(values[within_name]);
    if (!process || *process == 0 || !started || !within || *within <= 0) {
        return std::nullopt;
    }
    return FinishUpdate{std::filesystem::path(values[root_name]),
                        std::filesystem::path(values[data_name]),
                        *process,
                        std::string(values[previous_name]),
                        Attempt{std::string(values[from_name]), std::string(values[to_name]), *started},
                        std::string(values[signature_name]),
                        std::chrono::milliseconds(*within)};
}

int finish_update(const FinishUpdate& finish) {
    const auto installer = platform::make_update_installer(finish.root);
    const platform::Restart restart{finish.previous_version, finish.attempt.target_version,
                                    finish.updating_process, finish.confirmation_limit};
    const auto completed = finish.data_folder / update_completed_file_name;
    auto started =
        installer->start_new_version(restart, [&] { return confirmed(completed, finish.attempt); });
    if (started) {
        installer->remove_replaced_versions(restart);
        spdlog::info("Skelvane {} confirmed its start", finish.attempt.target_version);
        return 0;
    }
    const Rollback rollback{finish.attempt.from_version,
                            finish.attempt.target_version,
                            finish.attempt.started_at,
                            finish.signature,
                            started.error().problem,
                            fmt::format("{}: {}", describe(started.error().problem), started.error().detail)};
    spdlog::error("Skelvane {} did not start ({}); going back to {}", rollback.target_version,
                  rollback.detail, finish.previous_version);
    // Written before the version in use starts again, so it finds it.
    if (auto saved = save_update_rollback(finish.data_folder / update_rollback_file_name, rollback); !saved) {
        spdlog::error("could not save the record of the way back: {}", saved.error().text);
    }
    if (auto back = installer->return_to_previous(restart); !back) {
        spdlog::error("could not go back to {}: {}", finish.previous_version, back.error().reason);
        return 1;
    }
    return 0;
}

int finish_update_main(std::span<const std::string> arguments) {
    if (auto logging =
            install_logging(logging_setup_from(Environment::from_process()), LogStream::standard_output);
        !logging) {
        std::fprintf(stderr, "could not set up the log: %s\n", logging.error().c_str());
    }
    const auto finish = read_finish_update_arguments(arguments);
    if (!finish) {
        std::fprintf(stderr, "usage: vextral_desktop %.*s", static_cast<int>(finish_update_option.size()),
                     finish_update_option.data());
        for (const auto name : names) {
            std::fprintf(stderr, " %.*s VALUE", static_cast<int>(name.size()), name.data());
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    return finish_update(*finish);
}

} // namespace vextral::desktop
