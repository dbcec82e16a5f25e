// The page's 28 commands next to their bodies. A row names the command, the record it answers,
// where it runs and what it reads and writes (app/command_order.hpp); its body's parameters name
// what it needs: its argument record (a record of app/command_arguments.hpp, taken as
// `const Args&`), the shared state (AppState, Updates, Sponsorships) and the host, runtime, event
// sender or application handle. The table decodes the arguments and looks the state up once,
// answers their errors itself, and writes what the body returns (its answer, or its CommandError)
// through the answer's JSON table, so no body decodes, looks up or writes JSON. A new command is one
// row and one body.
//
// A synchronous body runs on the thread that delivered the call (the window's event loop) when no
// earlier command it depends on is still running: it must not wait on the network, a child process,
// the helper or the disk, and must answer within half a frame (8 ms, so that a machine twice as slow
// still keeps the frame) at 50,000 servers, 2,000 installed mods and 5,000 sessions
// (bench/command_survey_bench.cpp). Any other body is asynchronous: it runs as a task on the runtime,
// which decodes its arguments inside the task, and does what blocks through run_blocking. A command
// that has to wait for an earlier one runs as a task once that one has let go, whichever its row.

#include "app/command_arguments.hpp"
#include "app/command_order.hpp"
#include "app/dispatcher.hpp"
#include "app/settings_commands.hpp"
#include "base/app_state.hpp"
#include "base/host.hpp"
#include "catalog/favorites.hpp"
#include "catalog/live_check.hpp"
#include "catalog/refresh.hpp"
#include "catalog/server_import.hpp"
#include "catalog/server_query.hpp"
#include "join/join_flow.hpp"
#include "mods/installed_mods_scan.hpp"
#include "mods/mod_batch.hpp"
#include "mods/mod_views.hpp"
#include "runtime/gcc_bug_109224.hpp"
#include "sessions/play_time.hpp"
#include "sponsorship/sponsorships.hpp"
#include "update/update_check.hpp"
#include "update/updates.hpp"

#include <array>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <tuple>
#include <type_traits>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

template <class T> using Result = std::expected<T, CommandError>;

// ---- Application core --------------------------------------------------------------------

std::vector<std::string> get_startup_warnings(const AppState& state) {
    return state.warnings;
}

std::optional<std::string> take_pending_deep_link(AppState& state) {
    return state.take_pending_deep_link();
}

std::optional<OperationStatus> get_operation_status(const AppState& state) {
    return state.operations->current();
}

// ---- Self-update ------------------------------------------------------------------------

UpdateStatus get_update_status(Updates& updates) {
    return update_status_snapshot(updates);
}

UpdateStatus check_for_updates(AppHandle& app, const Host& host, Updates& updates) {
    return start_update_check(app, host, updates);
}

Result<UpdateStatus> apply_update(const ReleaseArgs& args, AppHandle& app, const Host& host,
                                  Updates& updates) {
    return desktop::apply_update(app, host, updates, args.release_id);
}

Result<void> cancel_update(const UpdateArgs& args, Updates& updates) {
    return desktop::cancel_update(updates, args.update_id);
}

// ---- Sponsorship ------------------------------------------------------------------------

Task<std::optional<CampaignView>> get_sponsorship(Runtime& runtime, const Host& host,
                                                  Sponsorships& sponsorships) {
    co_return co_await desktop::get_sponsorship(runtime, host, sponsorships);
}

Task<Result<void>> open_sponsorship(const CampaignArgs& args, Runtime& runtime, const Host& host,
                                    Sponsorships& sponsorships) {
    co_return co_await desktop::open_sponsorship(runtime, host, sponsorships, args.campaign_id,
                                                 args.valid_until);
}

// ---- Operations, mods, joining ------------------------------------------------------------

Result<void> cancel_operation(const OperationArgs& args, const AppState& state) {
    return desktop::cancel_operation(*state.operations, args.operation_id);
}

// Walks every mod of every server: longer than half a frame for a large list.
Task<std::vector<ModSearchRow>> search_mods(const ModSearchArgs& args, const AppState& state) {
    co_return desktop::search_mods(state, args.text, args.limit);
}

Result<ModDiff> mod_diff(const ServerArgs& args, const AppState& state) {
    return desktop::mod_diff(state, args.server_id);
}

// One pass over the list and a row per installed mod: more than half a frame for a large list.
Task<std::vector<InstalledModRow>> list_installed_mods(const AppState& state) {
    co_return desktop::list_installed_mods(state);
}

std::vector<PlayStatsRow> play_stats(const AppState& state) {
    return desktop::play_stats(state);
}

Progression progression(const AppState& state, const Host& host) {
    return desktop::progression(state, unix_seconds(host.clock().wall_now()));
}

Task<Result<JoinResult>> join_server(const JoinArgs& args, AppState& state, Runtime& runtime,
                                     const EventSender& sender, const Host& host) {
    co_return co_await join_flow(state, runtime, sender, host, args.server_id, args.password);
}

Task<Result<OperationOutcome>> mod_batch(const WorkshopIdsArgs& args, AppState& state, Runtime& runtime,
                                         const EventSender& sender, const Host& host, bool remove) {
    const auto steps = program_mod_batch_steps(state, runtime, sender, host);
    co_return co_await run_mod_batch(state, sender, host, *steps, args.workshop_ids, remove);
}

Task<Result<OperationOutcome>> update_mods(const WorkshopIdsArgs& args, AppState& state, Runtime& runtime,
                                           const EventSender& sender, const Host& host) {
    co_return co_await mod_batch(args, state, runtime, sender, host, false);
}

Task<Result<OperationOutcome>> remove_mods(const WorkshopIdsArgs& args, AppState& state, Runtime& runtime,
                                           const EventSender& sender, const Host& host) {
    co_return co_await mod_batch(args, state, runtime, sender, host, true);
}

Task<Result<OperationOutcome>> repair_mods(AppState& state, Runtime& runtime, const EventSender& sender,
                                           const Host& host) {
    const auto steps = program_mod_batch_steps(state, runtime, sender, host);
    co_return co_await desktop::repair_mods(state, sender, host, *steps);
}

Task<Result<void>> verify_installed_mods(AppState& state, Runtime& runtime, const EventSender& sender,
                                         const Host& host) {
    co_return co_await verify_mods_on_request(state, runtime, sender, host);
}

// ---- Server list --------------------------------------------------------------------------

// The fullest page of a large list (1,000 rows, mod filters, sorted by missing mods) takes longer
// than a frame.
Task<Result<ServerPage>> query_servers(const QueryArgs& args, const AppState& state, const Host& host) {
    co_return desktop::query_servers(state, host, args.query);
}

SnapshotStatus snapshot_info(const AppState& state) {
    return catalog_snapshot(state).status;
}

Task<Result<SnapshotStatus>> refresh_servers(AppHandle& app, const Host& host) {
    co_return co_await refresh_snapshot(app, host);
}

Task<Result<RefreshedServer>> refresh_server(const ServerArgs& args, AppState& state, const Host& host) {
    co_return co_await desktop::refresh_server(state, host, args.server_id);
}

// Both save state.json and wait for the disk, and for any other save holding the persist lock.
Task<Result<bool>> toggle_favorite(const ServerArgs& args, AppState& state, Runtime& runtime) {
    AppState* target = &state;
    const std::string* id = &args.server_id;
    co_return co_await run_blocking(runtime, [target, id] { return desktop::toggle_favorite(*target, *id); });
}

Task<Result<ImportResult>> import_servers(const ImportArgs& args, AppState& state, Runtime& runtime) {
    AppState* target = &state;
    const std::string* pasted = &args.text;
    co_return co_await run_blocking(runtime,
                                    [target, pasted] { return desktop::import_servers(*target, *pasted); });
}

// ---- Settings -----------------------------------------------------------------------------

// Reads Steam's files and looks at the game folder, which may be on a disk that has to spin up,
// and whether DayZ runs, which reads the process list.
Task<SettingsView> get_settings(AppState& state, Runtime& runtime, const Host& host) {
    AppState* target = &state;
    const Host* machine = &host;
    co_return co_await run_blocking(runtime,
                                    [target, machine] { return desktop::get_settings(*target, *machine); });
}

// The same reads, the settings' write and the game's probe on the blocking pool. The application
// handle only starts the refresh of a new list address, which outlives the save.
Task<Result<SettingsView>> save_settings(const PatchArgs& args, AppState& state, Runtime& runtime,
                                         const EventSender& sender, const Host& host, AppHandle& app,
                                         const OrderPlace& place) {
    const SettingsSaveSteps steps{place, [&app, &host] { spawn_source_refresh(app, host); }};
    co_return co_await desktop::save_settings(state, runtime, sender, host, args.patch, steps);
}

// ---- What the table hands a body ----------------------------------------------------------

// A body parameter the table fills in, by its type without reference and const.
template <class P> struct Supplied;

// What the table knows of one call besides the application.
struct Call {
    const CommandArgs& args;
    const OrderPlace& place;
};

// The argument record: decoded from the call's arguments, first of all, into the runner's frame.
template <core::JsonRecordType Args> struct Supplied<Args> {
    using Holder = Args;
    static constexpr bool is_arguments = true;
    static std::expected<Holder, CommandAnswer> get(AppHandle&, const Call& call) {
        return call.args.record<Args>();
    }
    static const Args& use(const Holder& held) { return held; }
};

// Shared state: the object registered in the store, or the error answer naming the command.
template <class State> struct SuppliedState {
    using Holder = State*;
    static constexpr bool is_arguments = false;
    static std::expected<Holder, CommandAnswer> get(AppHandle& app, const Call& call) {
        return shared_state<State>(app, call.args.command());
    }
    static State& use(Holder held) { return *held; }
};
template <> struct Supplied<AppState> : SuppliedState<AppState> {};
template <> struct Supplied<Updates> : SuppliedState<Updates> {};
template <> struct Supplied<Sponsorships> : SuppliedState<Sponsorships> {};

// What the application always has.
template <class Part, Part* (*Get)(AppHandle&)> struct SuppliedPart {
    using Holder = Part*;
    static constexpr bool is_arguments = false;
    static std::expected<Holder, CommandAnswer> get(AppHandle& app, const Call&) { return Get(app); }
    static Part& use(Holder held) { return *held; }
};
const Host* host_of(AppHandle& app) {
    return &require_host(app);
}
Runtime* runtime_of(AppHandle& app) {
    return &app.runtime();
}
const EventSender* sender_of(AppHandle& app) {
    return &app.events();
}
AppHandle* handle_of(AppHandle& app) {
    return &app;
}
template <> struct Supplied<Host> : SuppliedPart<const Host, host_of> {};
template <> struct Supplied<Runtime> : SuppliedPart<Runtime, runtime_of> {};
template <> struct Supplied<EventSender> : SuppliedPart<const EventSender, sender_of> {};
template <> struct Supplied<AppHandle> : SuppliedPart<AppHandle, handle_of> {};

// The call's place in the order, for a body that lets go of records before it answers.
template <> struct Supplied<OrderPlace> {
    using Holder = OrderPlace;
    static constexpr bool is_arguments = false;
    static std::expected<Holder, CommandAnswer> get(AppHandle&, const Call& call) { return call.place; }
    static const OrderPlace& use(const Holder& held) { return held; }
};

template <class P> using SuppliedFor = Supplied<std::remove_cvref_t<P>>;

template <class F> struct BodyType;
template <class R, class... P> struct BodyType<R (*)(P...)> {
    using Returns = R;
    using Holders = std::tuple<typename SuppliedFor<P>::Holder...>;

    // Every parameter: the argument record first, then the rest in the body's order; the first
    // that fails answers the call.
    static std::expected<Holders, CommandAnswer> gather(AppHandle& app, const Call& call) {
        static_assert((SuppliedFor<P>::is_arguments + ... + 0) <= 1, "a body takes one argument record");
        std::optional<CommandAnswer> failure;
        Holders holders;
        const auto fill = [&](auto& holder, auto supplied, bool arguments_pass) {
            if (failure || decltype(supplied)::type::is_arguments != arguments_pass) {
                return;
            }
            auto got = decltype(supplied)::type::get(app, call);
            if (!got) {
                failure = std::move(got.error());
                return;
            }
            holder = std::move(*got);
        };
        for (const bool arguments_pass : {true, false}) {
            std::apply(
                [&](auto&... holder) {
                    (fill(holder, std::type_identity<SuppliedFor<P>>{}, arguments_pass), ...);
                },
                holders);
        }
        if (failure) {
            return std::unexpected(std::move(*failure));
        }
        return holders;
    }

    template <auto Body> static R call(const Holders& holders) {
        return std::apply([](const auto&... held) { return Body(SuppliedFor<P>::use(held)...); }, holders);
    }
};

template <class T> struct Unwrapped { using Answer = T; };
template <class T> struct Unwrapped<std::expected<T, CommandError>> { using Answer = T; };
template <> struct Unwrapped<std::expected<void, CommandError>> { using Answer = NoValue; };

// The answer record a body's result stands for: T, std::expected<T, CommandError> (void: NoValue).
template <class R> using AnswerOf = typename Unwrapped<R>::Answer;

template <class T> CommandAnswer answer_of(const T& answer) {
    return CommandAnswer::value(core::write_json(answer));
}
template <class T> CommandAnswer answer_of(const std::expected<T, CommandError>& result) {
    if (!result) {
        return CommandAnswer::failure(result.error());
    }
    if constexpr (std::is_void_v<T>) {
        return CommandAnswer::value(core::write_json(NoValue{}));
    } else {
        return CommandAnswer::value(core::write_json(*result));
    }
}

template <class T> struct TaskResult;
template <class T> struct TaskResult<Task<T>> { using type = T; };

// ---- The table ------------------------------------------------------------------------------

// A synchronous body with what it needs, now, on the calling thread.
using SyncRunner = CommandAnswer (*)(AppHandle&, const CommandArgs&, const OrderPlace&);
// A call as a task: decodes, runs the body, and answers what the call answers. The place is the
// caller's local, which outlives the task it awaits: passed by value, g++ 12 destroyed the
// temporary of run_call's co_await twice, and the order was freed while the dispatcher used it.
using AsyncRunner = Task<CommandAnswer> (*)(AppHandle&, CommandArgs, const OrderPlace&);

struct CommandEntry {
    std::string_view name;
    CommandAccess access;
    SyncRunner sync = nullptr;
    AsyncRunner async = nullptr;
};

template <class Answer, auto Body>
CommandAnswer run_sync(AppHandle& app, const CommandArgs& args, const OrderPlace& place) {
    using Type = BodyType<decltype(Body)>;
    static_assert(std::is_same_v<AnswerOf<typename Type::Returns>, Answer>,
                  "the body answers another record than its table row says");
    auto holders = Type::gather(app, Call{args, place});
    if (!holders) {
        return std::move(holders.error());
    }
    return answer_of(Type::template call<Body>(*holders));
}

// Parameters, not captures: the coroutine frame owns its copies (the arguments and what the body
// takes by reference) for as long as the task runs. The arguments are parsed here, in the task,
// not on the thread that delivered the call.
template <class Answer, auto Body>
Task<CommandAnswer> run_async(AppHandle& app, CommandArgs call_args, const OrderPlace& place) {
    using Type = BodyType<decltype(Body)>;
    using Returned = typename TaskResult<typename Type::Returns>::type;
    static_assert(std::is_same_v<AnswerOf<Returned>, Answer>,
                  "the body answers another record than its table row says");
    // g++ 12: by-value coroutine parameters are moved into locals before any wait.
    const CommandArgs args = std::move(call_args);
    auto holders = Type::gather(app, Call{args, place});
    if (!holders) {
        co_return std::move(holders.error());
    }
    const Returned result = co_await Type::template call<Body>(*holders);
    co_return answer_of(result);
}

// A synchronous body that had to wait for an earlier command: run as a task once it may start.
template <class Answer, auto Body>
Task<CommandAnswer> run_sync_as_task(AppHandle& app, CommandArgs args, const OrderPlace& place) {
    co_return run_sync<Answer, Body>(app, args, place);
}

template <class Answer, auto Body>
constexpr CommandEntry sync_command(std::string_view name, CommandAccess access = {}) {
    return CommandEntry{name, access, &run_sync<Answer, Body>, &run_sync_as_task<Answer, Body>};
}

template <class Answer, auto Body>
constexpr CommandEntry async_command(std::string_view name, CommandAccess access = {}) {
    return CommandEntry{name, access, nullptr, &run_async<Answer, Body>};
}

constexpr RecordSet servers{Record::servers};
constexpr RecordSet favorites{Record::favorites};
constexpr RecordSet installed_mods{Record::installed_mods};
constexpr RecordSet settings{Record::settings};
constexpr RecordSet operation_slot{Record::operation_slot};
constexpr RecordSet update_status{Record::update_status};

constexpr CommandAccess reads(RecordSet records) {
    return CommandAccess{}.reading(records);
}
constexpr CommandAccess writes(RecordSet records) {
    return CommandAccess{}.writing(records);
}
// A long operation (see app/command_order.hpp): writes the operation slot, and what it changes
// before it first waits, only through its first step. Its body begins the operation in the registry
// and makes those changes before its first wait: the order takes them as done once the task's first
// step has run, and the operation holds nothing after that.
constexpr CommandAccess operation(RecordSet first_writes = {}) {
    return CommandAccess{{}, operation_slot | first_writes, true};
}
// A long operation whose body lets go of its records itself (OrderPlace), each once what it
// changes of them is in place, and holds the rest until it answers.
constexpr CommandAccess operation_letting_go(RecordSet writes) {
    return CommandAccess{{}, operation_slot | writes, false};
}
// Reads what it needs in its first step and lands in the background (a refresh of the list).
constexpr CommandAccess starts_from(RecordSet records) {
    return CommandAccess{records, {}, true};
}

// What a row does not name, it neither reads nor writes as far as order goes: a live check lands
// when the network answers, as the background refresh does; a running operation, the session
// watcher and the update's task change the sessions, the installed mods, the list's mod states and
// the update's progress as they go, each told to the page by its events. So nothing a player sends
// waits for a running operation: the server list, a star, the installed-mod list (the table as it
// stands), a mod diff, the search, the settings, the status and the cancel answer at once, and a
// second operation is refused at once.
const std::array<CommandEntry, 28> command_table = {{
    sync_command<UpdateStatus, get_update_status>("get_update_status", reads(update_status)),
    sync_command<UpdateStatus, check_for_updates>("check_for_updates", writes(update_status)),
    sync_command<UpdateStatus, apply_update>("apply_update", operation(update_status)),
    sync_command<NoValue, cancel_update>("cancel_update", writes(update_status)),
    async_command<std::optional<CampaignView>, get_sponsorship>("get_sponsorship"),
    async_command<NoValue, open_sponsorship>("open_sponsorship"),
    // Waits for an operation sent before it only while the registry admits it, never for what an
    // operation not started yet waits behind.
    sync_command<std::optional<OperationStatus>, get_operation_status>(
        "get_operation_status", reads(operation_slot).passing_waiting()),
    sync_command<NoValue, cancel_operation>("cancel_operation", reads(operation_slot).passing_waiting()),
    sync_command<std::vector<std::string>, get_startup_warnings>("get_startup_warnings"),
    sync_command<std::optional<std::string>, take_pending_deep_link>("take_pending_deep_link"),
    async_command<ServerPage, query_servers>("query_servers", reads(servers | favorites)),
    sync_command<SnapshotStatus, snapshot_info>("snapshot_info", reads(servers)),
    // After a save that changed the list's address, the refresh fetches the new one.
    async_command<SnapshotStatus, refresh_servers>("refresh_servers", starts_from(servers)),
    async_command<RefreshedServer, refresh_server>("refresh_server"),
    async_command<bool, toggle_favorite>("toggle_favorite", writes(favorites)),
    async_command<ImportResult, import_servers>("import_servers", reads(servers).writing(favorites)),
    async_command<std::vector<ModSearchRow>, search_mods>("search_mods", reads(servers | installed_mods)),
    sync_command<ModDiff, mod_diff>("mod_diff", reads(servers | installed_mods)),
    async_command<std::vector<InstalledModRow>, list_installed_mods>(
        "list_installed_mods", reads(servers | favorites | installed_mods)),
    sync_command<std::vector<PlayStatsRow>, play_stats>("play_stats"),
    async_command<JoinResult, join_server>("join_server", operation()),
    sync_command<Progression, progression>("progression"),
    // Marks its mods as not ready before it first waits.
    async_command<OperationOutcome, update_mods>("update_mods", operation(installed_mods)),
    async_command<OperationOutcome, remove_mods>("remove_mods", operation(installed_mods)),
    async_command<OperationOutcome, repair_mods>("repair_mods", operation()),
    async_command<NoValue, verify_installed_mods>("verify_installed_mods", operation()),
    async_command<SettingsView, get_settings>("get_settings", reads(settings)),
    // Lets go of the slot once admitted, of the settings, game folders and list source once saved,
    // and of the installed mods once a new game folder's scan has replaced their table: a
    // get_settings, refresh_servers or list_installed_mods sent right after it sees them.
    async_command<SettingsView, save_settings>("save_settings",
                                               operation_letting_go(settings | servers | installed_mods)),
}};

const std::array<CommandSpec, 28> specs = [] {
    std::array<CommandSpec, 28> result{};
    for (std::size_t i = 0; i < command_table.size(); ++i) {
        result[i] = CommandSpec{command_table[i].name, command_table[i].sync != nullptr
                                                           ? CommandRuns::synchronously
                                                           : CommandRuns::asynchronously};
    }
    return result;
}();

const CommandEntry* find_command(std::string_view name) {
    for (const auto& candidate : command_table) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

// One call between its arrival and its start.
struct PendingCall {
    std::string name;
    std::string args_json;
    CommandReply reply;
};

// What a call answers when its body threw instead of returning (a failed allocation, a library's
// exception nobody caught): the player learns that the request stopped and what to do; the
// exception's own text goes to the log only.
CommandAnswer internal_error_answer(std::string_view command, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        spdlog::error("command {} ended with an exception: {}", command, e.what());
    } catch (...) {
        spdlog::error("command {} ended with an unknown exception", command);
    }
    return CommandAnswer::failure(internal_error());
}

// A synchronous body on the calling thread, an exception included in its answer.
CommandAnswer run_sync_guarded(AppHandle& app, const CommandEntry& entry, const std::string& name,
                               const std::string& args_json, const OrderPlace& place) {
    try {
        return entry.sync(app, CommandArgs(name, args_json), place);
    } catch (...) {
        return internal_error_answer(entry.name, std::current_exception());
    }
}

// The call as a task of the runtime. Its answer leaves before the order (none for a command that
// touches no record) lets go of it, so a call that waited for it is answered after it; a body that
// throws is answered and lets go all the same. The task holds the order itself: whoever reads the
// answer may drop the dispatcher at once.
Task<void> run_call(AppHandle& app, const CommandEntry& entry, std::shared_ptr<PendingCall> pending,
                    std::shared_ptr<CommandOrder> in_order, CommandOrder::Ticket ticket_of_call) {
    // g++ 12: by-value coroutine parameters are moved into locals before any wait.
    const auto call = std::move(pending);
    const auto order = std::move(in_order);
    const CommandOrder::Ticket ticket = ticket_of_call;
    const OrderPlace place = order ? OrderPlace(order, ticket) : OrderPlace();
    CommandAnswer answer;
    try {
        answer = co_await entry.async(app, CommandArgs(std::move(call->name), call->args_json), place);
    } catch (...) {
        answer = internal_error_answer(entry.name, std::current_exception());
    }
    call->reply(answer.ok, std::move(answer.json));
    if (order) {
        order->ended(ticket);
    }
}

void start_task(AppHandle& app, const CommandEntry& entry, std::shared_ptr<PendingCall> call,
                const std::shared_ptr<CommandOrder>& order, CommandOrder::Ticket ticket) {
    auto task = run_call(app, entry, std::move(call), order, ticket);
    if (order && entry.access.first_step_only) {
        // Such a body makes the changes it holds its records for before it first waits.
        app.runtime().spawn(std::move(task), [order, ticket] { order->first_step_done(ticket); });
    } else {
        app.runtime().spawn(std::move(task));
    }
}

} // namespace

std::span<const CommandSpec> command_specs() {
    return specs;
}

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

CommandError internal_error() {
    return command_error("internal_error", "Skelvane ran into an internal fault and stopped this request "
                                           "part-way. Try again; if it happens again, restart Skelvane.");
}

Dispatcher::Dispatcher(AppHandle& app) : app_(app), order_(std::make_shared<CommandOrder>()) {}

bool Dispatcher::invoke(std::string name, std::string args_json, CommandReply reply) {
    const CommandEntry* entry = find_command(name);
    if (entry == nullptr) {
        return false;
    }
    spdlog::debug("command {}", entry->name);
    if (entry->access.touches_nothing() && entry->sync != nullptr) {
        CommandAnswer answer = run_sync_guarded(app_, *entry, name, args_json, OrderPlace());
        reply(answer.ok, std::move(answer.json));
        return true;
    }
    auto call =
        std::make_shared<PendingCall>(PendingCall{std::move(name), std::move(args_json), std::move(reply)});
    if (entry->access.touches_nothing()) {
        start_task(app_, *entry, std::move(call), nullptr, 0);
        return true;
    }
    // Weak: the order keeps this while the call waits, and is itself what calls it.
    const auto admission = order_->arrive(
        entry->access, [&app = app_, entry, call, weak = std::weak_ptr(order_)](CommandOrder::Ticket ticket) {
            if (const auto order = weak.lock()) {
                start_task(app, *entry, call, order, ticket);
            }
        });
    if (!admission.start_now) {
        return true;
    }
    if (entry->sync == nullptr) {
        start_task(app_, *entry, std::move(call), order_, admission.ticket);
        return true;
    }
    CommandAnswer answer =
        run_sync_guarded(app_, *entry, call->name, call->args_json, OrderPlace(order_, admission.ticket));
    call->reply(answer.ok, std::move(answer.json));
    order_->ended(admission.ticket);
    return true;
}

} // namespace vextral::desktop
