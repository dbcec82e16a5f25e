// A stand-in for the Steamworks flat API, built only for tests and never installed. It exports the
// functions varrow resolves and simulates a Steam client from a JSON state file named by
// STAND_IN_STEAM_STATE: the account, DayZ ownership, Workshop items with their states, install
// information, download timelines and scripted failures. Calls that matter to the tests are
// appended to the file named by STAND_IN_STEAM_CALL_LOG, one per line. With "noise" set in the
// state it prints to descriptor 1 as the real library and client do: at start-up, on every frame
// and from a thread of its own that outlives SteamAPI_Shutdown. With "startsHelper" naming a file,
// it starts a process of its own at start-up, as the real library may, and writes its pid there;
// "helperLeaves" makes that process leave the caller's process group ("session", "group",
// "by-double-fork").
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Id of the completion notice that RunFrame queues for each answered call; its payload names the
// handle and the id of the result being awaited.
constexpr std::int32_t call_completed_id = 703;
constexpr std::int32_t subscribe_result_id = 1313;   // RemoteStorageSubscribePublishedFileResult_t
constexpr std::int32_t unsubscribe_result_id = 1315; // RemoteStorageUnsubscribePublishedFileResult_t
constexpr std::int32_t download_result_id = 3406;
constexpr std::int32_t call_result_size = 12; // EResult + PublishedFileId_t, packed to 4
// The only app that BIsSubscribedApp can report as owned; it is also the app id written into
// download failure callbacks.
constexpr std::uint32_t dayz = 221100;

// Bits of Item::state, which GetItemState returns unchanged.
constexpr std::uint32_t subscribed = 1;
constexpr std::uint32_t installed = 4;
constexpr std::uint32_t needs_update = 8;
constexpr std::uint32_t downloading = 16;

// Filled by GetNextCallback; `data` points into the held callback and stays valid until
// FreeLastCallback or the next GetNextCallback.
struct CallbackMessage {
    std::int32_t steam_user;
    std::int32_t callback_id;
    std::uint8_t* data;
    std::int32_t data_size;
};

// "refuse" returns handle 0, "never" returns a handle that never completes, and "answer" completes
// after `after_ms` with `result` and `io_failure`. Only result 1 without an I/O failure changes
// the subscribed bit.
struct Request {
    std::string mode = "answer"; // answer | refuse | never
    std::int32_t result = 1;
    bool io_failure = false;
    std::int64_t after_ms = 0;
};

struct Install {
    std::uint64_t size_on_disk = 0;
    std::string folder;
    std::uint32_t timestamp = 0;
};

// Times are milliseconds since DownloadItem started the download; advance checks fail_ms before
// finish_ms.
struct Download {
    bool accept = true;
    std::uint64_t total = 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> steps; // (ms after start, bytes done)
    std::optional<std::int64_t> finish_ms;
    std::optional<std::int64_t> fail_ms;
    std::int32_t fail_result = 2;
    std::size_t fail_callback_size = 16; // less announces a truncated DownloadItemResult_t
    Install result;
};

// `download_started` is set while a download runs and is cleared when it finishes or fails;
// `failure_sent` limits each item to one failure callback.
struct Item {
    std::uint32_t state = 0;
    std::optional<Install> install;
    Request subscribe;
    Request unsubscribe;
    Download download;
    std::optional<Clock::time_point> download_started;
    bool failure_sent = false;
};

// Kept in `pending` until it is due, then moved to `completed` under its handle.
struct PendingResult {
    Clock::time_point due;
    std::uint64_t call;
    std::int32_t callback_id;
    std::uint64_t workshop_id;
    Request request;
};

struct Callback {
    std::int32_t id;
    std::vector<std::uint8_t> data;
};

// The whole simulated client lives in one process-wide instance, filled once from the state file.
struct Sim {
    bool loaded = false;
    bool noise = false;
    std::string helper_pid_file;
    std::string helper_leaves; // "", "session", "group" or "by-double-fork"
    std::string load_error;
    std::int32_t init_result = 0;
    std::string init_message;
    bool owns_dayz = true;
    std::uint64_t steam_id = 0;
    std::string persona;
    std::map<std::uint64_t, Item> items;
    std::vector<PendingResult> pending;
    std::map<std::uint64_t, PendingResult> completed; // fetched by GetAPICallResult
    std::deque<Callback> queue;
    std::optional<Callback> current;
    // Handles count up from here, away from 0, which start_call returns for a refused request.
    std::uint64_t next_call = 0x1000;
    // With "persistDownloads": a finished download makes its folder and is written back to the
    // state file, so the next run (another process) finds the item installed, as with Steam.
    bool persist_downloads = false;
    // The path and the parsed document are kept so persist_install can rewrite the same file.
    std::string state_path;
    Json document;
};

Sim& sim() {
    static Sim instance;
    return instance;
}

// The variable is read on every call, and each line is flushed when the temporary stream closes at
// the end of the statement. If the variable is unset or empty, nothing is logged.
void log_call(const std::string& text) {
    const char* path = std::getenv("STAND_IN_STEAM_CALL_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::ofstream(path, std::ios::app) << text << '\n';
}

// std::stoull throws on text that is not a number; in load_state that ends in the catch as a bad
// state file.
std::uint64_t parse_id(const std::string& text) {
    return std::stoull(text);
}

// Keys that are missing keep the Request defaults; the key "call" holds the mode.
Request read_request(const Json& j) {
    Request r;
    r.mode = j.value("call", r.mode);
    r.result = j.value("result", r.result);
    r.io_failure = j.value("ioFailure", r.io_failure);
    r.after_ms = j.value("afterMs", r.after_ms);
    return r;
}

Install read_install(const Json& j) {
    return Install{j.value("sizeOnDisk", std::uint64_t{0}), j.value("folder", std::string()),
                   j.value("timestamp", std::uint32_t{0})};
}

// Runs at most once per process: `loaded` is set before any parsing, so a failed load is never
// retried and its message stays in load_error.
void load_state() {
    Sim& s = sim();
    if (s.loaded) {
        return;
    }
    s.loaded = true;
    const char* path = std::getenv("STAND_IN_STEAM_STATE");
    if (path == nullptr) {
        s.load_error = "STAND_IN_STEAM_STATE is not set";
        return;
    }
    // Parse errors, values of the wrong type, short steps and non-numeric ids all throw
    // std::exception subclasses, and the catch below records them.
    try {
        std::ifstream file(path);
        s.document = Json::parse(file);
        const Json& state = s.document;
        s.state_path = path;
        s.persist_downloads = state.value("persistDownloads", false);
        if (state.contains("init")) {
            s.init_result = state["init"].value("result", 0);
            s.init_message = state["init"].value("message", std::string());
        }
        s.owns_dayz = state.value("ownsDayz", true);
        s.noise = state.value("noise", false);
        s.helper_pid_file = state.value("startsHelper", std::string());
        s.helper_leaves = state.value("helperLeaves", std::string());
        s.steam_id = parse_id(state.value("steamId", std::string("76561197960287930")));
        s.persona = state.value("persona", std::string("Survivor"));
        const Json no_items = Json::object();
        const auto found = state.find("items");
        // A state without "items" is read as having none.
        const Json& items = found != state.end() ? *found : no_items;
        for (const auto& [key, value] : items.items()) {
            Item item;
            item.state = value.value("state", 0U);
            if (value.contains("install")) {
                item.install = read_install(value["install"]);
            }
            if (value.contains("subscribe")) {
                item.subscribe = read_request(value["subscribe"]);
            }
            if (value.contains("unsubscribe")) {
                item.unsubscribe = read_request(value["unsubscribe"]);
            }
            if (value.contains("download")) {
                const Json& d = value["download"];
                item.download.accept = d.value("accept", true);
                item.download.total = d.value("total", std::uint64_t{0});
                const Json steps = d.value("steps", Json::array());
                for (const auto& step : steps) {
                    // Each step is a two-element array [ms, bytes]; `at` throws on a shorter one.
                    item.download.steps.emplace_back(step.at(0).get<std::int64_t>(),
                                                     step.at(1).get<std::uint64_t>());
                }
                if (d.contains("finishMs")) {
                    item.download.finish_ms = d["finishMs"].get<std::int64_t>();
                }
                if (d.contains("failMs")) {
                    item.download.fail_ms = d["failMs"].get<std::int64_t>();
                }
                item.download.fail_result = d.value("failResult", 2);
                item.download.fail_callback_size = d.value("failCallbackSize", std::size_t{16});
                item.download.result = read_install(d.value("result", Json::object()));
            }
            // Item keys are decimal workshop ids.
            s.items.insert_or_assign(parse_id(key), std::move(item));
        }
    } catch (const std::exception& e) {
        s.load_error = std::string("bad state file: ") + e.what();
    }
}

// Writes to descriptor 1 directly, skipping stdio buffering; a short or failed write is ignored.
void print_noise(std::string_view text) {
    // Straight to the descriptor, as a library with its own runtime would.
    [[maybe_unused]] const auto written = ::write(1, text.data(), text.size());
}

// The first line goes through stdio and is flushed; the rest go straight to the descriptor. The
// detached thread writes every 2 ms until the process exits, since SteamAPI_Shutdown never stops
// it.
void start_noise() {
    std::printf("stand-in: init noise through stdio\n");
    std::fflush(stdout);
    print_noise("stand-in: init noise\n");
    std::thread([] {
        for (;;) {
            print_noise("stand-in: thread noise\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }).detach();
}

// Sleeps for two minutes at most, so a test that fails cannot leave the process for long. Only
// async-signal-safe calls: it runs in a fork of a process that may have threads.
[[noreturn]] void sleep_then_end() {
    // 1200 pauses of 100 ms each come to 120 s, the two minutes promised above.
    for (int i = 0; i < 1200; ++i) {
        const timespec pause{0, 100'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
}

// A process of the library's own, as the real library may start, that writes nothing and only
// sleeps; its pid goes to `pid_file`. By default it stays in the caller's process group, as a
// child does; with `leaves` it leaves it as daemons do: "session" (setsid), "group" (setpgid to a
// group of its own), or "by-double-fork" (a child that starts it and ends at once, so it is an
// orphan, and setsid). The process tells its pid only once it has left, and the pid file is
// written only once the double fork's child is reaped: whoever reads the file finds the process
// where it went, however late it was scheduled.
void start_helper_process(const std::string& pid_file, const std::string& leaves) {
    // The pipe carries the sleeping process's pid back to the caller. If the pipe cannot be made,
    // nothing is started and no pid file is written.
    int channel[2];
    if (::pipe(channel) != 0) {
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // In the double-fork case the first child forks again and exits at once, and only the
        // grandchild goes on.
        if (leaves == "by-double-fork" && ::fork() != 0) {
            ::_exit(0);
        }
        if (leaves == "session" || leaves == "by-double-fork") {
            ::setsid();
        } else if (leaves == "group") {
            ::setpgid(0, 0);
        }
        // The pid is taken after the process has left its group or session, so it names the
        // process that keeps sleeping.
        const pid_t helper = ::getpid();
        [[maybe_unused]] const auto sent = ::write(channel[1], &helper, sizeof helper);
        ::close(channel[1]);
        sleep_then_end();
    }
    ::close(channel[1]);
    pid_t helper = 0;
    // The read blocks until the sleeping process writes or all write ends close. A failed fork
    // (child -1) leaves `told` false, so no pid file is written.
    const bool told = child > 0 && ::read(channel[0], &helper, sizeof helper) == sizeof helper;
    ::close(channel[0]);
    // Only the short-lived middle process of the double fork is reaped here.
    if (leaves == "by-double-fork" && child > 0) {
        ::waitpid(child, nullptr, 0);
    }
    if (told) {
        std::ofstream(pid_file) << helper << '\n';
    }
}

// operator[] creates a default Item for an id the state never named. Such an item has state 0, its
// requests are answered at once with result 1, and its downloads are accepted without a timeline.
Item& item_for(std::uint64_t id) {
    return sim().items[id];
}

std::int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs only with persistDownloads and install information. It stores the item's state and install
// in the kept document and drops "download", so the next run finds the item installed and does not
// replay the timeline.
void persist_install(std::uint64_t id, const Item& item) {
    Sim& s = sim();
    if (!s.persist_downloads || !item.install) {
        return;
    }
    if (!item.install->folder.empty()) {
        std::filesystem::create_directories(item.install->folder);
    }
    Json& entry = s.document["items"][std::to_string(id)];
    entry["state"] = item.state;
    entry["install"] = Json{{"sizeOnDisk", item.install->size_on_disk},
                            {"folder", item.install->folder},
                            {"timestamp", item.install->timestamp}};
    entry.erase("download");
    // Writing to a temporary file and renaming it over the state file means a reader sees either
    // the old file or the new one, never a half-written one.
    const std::string temporary = s.state_path + ".tmp";
    std::ofstream(temporary) << s.document.dump();
    std::filesystem::rename(temporary, s.state_path);
}

// Moves a running download along its timeline.
void advance(Item& item) {
    if (!item.download_started) {
        return;
    }
    const std::int64_t elapsed = ms_since(*item.download_started);
    // Failure wins when both times have passed. A failure clears only the downloading and
    // needs-update bits and leaves the install information as it was.
    if (item.download.fail_ms && elapsed >= *item.download.fail_ms) {
        item.state &= ~(downloading | needs_update);
        item.download_started.reset();
        return;
    }
    if (item.download.finish_ms && elapsed >= *item.download.finish_ms) {
        item.state = (item.state | installed) & ~(downloading | needs_update);
        Install result = item.download.result;
        // When the scripted result gives no size, the total is used: total 500 with sizeOnDisk 0
        // gives an install of 500 bytes.
        if (result.size_on_disk == 0) {
            result.size_on_disk = item.download.total;
        }
        item.install = result;
        item.download_started.reset();
        // Item does not hold its own id, so the id is found by matching the item's address in the
        // map.
        for (const auto& [id, known] : sim().items) {
            if (&known == &item) {
                persist_install(id, item);
            }
        }
    }
}

// Used only by GetItemDownloadInfo, which STAND_IN_WITHOUT_DOWNLOAD_INFO compiles out. The result
// is the bytes of the last listed step whose time has passed: with steps
// [[0,0],[100,50],[200,100]] at 150 ms it returns 50. It requires a running download.
[[maybe_unused]] std::uint64_t bytes_done(const Item& item) {
    const std::int64_t elapsed = ms_since(*item.download_started);
    std::uint64_t done = 0;
    for (const auto& [at, bytes] : item.download.steps) {
        if (elapsed >= at) {
            done = bytes;
        }
    }
    return done;
}

// Copies the value's bytes in host order; `data` must already hold offset + sizeof(T) bytes.
template <typename T> void put(std::vector<std::uint8_t>& data, std::size_t offset, T value) {
    std::memcpy(data.data() + offset, &value, sizeof(value));
}

// "refuse" returns 0 without using a handle. "never" uses a handle but adds nothing to pending, so
// no callback ever arrives for it.
std::uint64_t start_call(std::uint64_t id, const Request& request, std::int32_t callback_id) {
    Sim& s = sim();
    if (request.mode == "refuse") {
        return 0;
    }
    const std::uint64_t call = s.next_call++;
    if (request.mode == "answer") {
        s.pending.push_back(
            {Clock::now() + std::chrono::milliseconds(request.after_ms), call, callback_id, id, request});
    }
    return call;
}

// Each interface accessor returns the address of its own object, giving the caller a distinct
// non-null pointer; the interface functions ignore it.
struct Dummy {
    int unused;
};
Dummy apps_interface;
Dummy user_interface;
Dummy friends_interface;
Dummy ugc_interface;

} // namespace

extern "C" {

// Logs the app and game ids the caller put in the environment. A load error returns 1 with a
// prefixed message. Noise and the helper process start before init_result is checked, so a
// scripted start-up failure still produces them, and the message is copied only when start-up
// fails.
__attribute__((visibility("default"))) std::int32_t SteamAPI_InitFlat(char* message) {
    load_state();
    const char* app = std::getenv("SteamAppId");
    const char* game = std::getenv("SteamGameId");
    log_call(std::string("SteamAPI_InitFlat SteamAppId=") + (app ? app : "") +
             " SteamGameId=" + (game ? game : ""));
    Sim& s = sim();
    if (!s.load_error.empty()) {
        std::strncpy(message, ("stand-in: " + s.load_error).c_str(), 1023);
        return 1;
    }
    if (s.noise) {
        start_noise();
    }
    if (!s.helper_pid_file.empty()) {
        start_helper_process(s.helper_pid_file, s.helper_leaves);
    }
    if (s.init_result != 0) {
        std::strncpy(message, s.init_message.c_str(), 1023);
    }
    return s.init_result;
}

// Only logs: the simulation keeps its state and the noise thread keeps running.
__attribute__((visibility("default"))) void SteamAPI_Shutdown() {
    log_call("SteamAPI_Shutdown");
}

// There is one pipe, 1, and every pipe argument in this file is ignored.
__attribute__((visibility("default"))) std::int32_t SteamAPI_GetHSteamPipe() {
    return 1;
}

__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_Init() {
    log_call("SteamAPI_ManualDispatch_Init");
}

// Each due call first updates the subscribed bit when it succeeded. It then queues a 16-byte
// completion (handle at 0, awaited callback id at 8, result size at 12) and becomes fetchable
// through GetAPICallResult. After that, every item's download moves along its timeline.
__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_RunFrame(std::int32_t) {
    Sim& s = sim();
    if (s.noise) {
        print_noise("stand-in: frame noise\n");
    }
    const auto now = Clock::now();
    for (auto it = s.pending.begin(); it != s.pending.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        Item& item = item_for(it->workshop_id);
        if (!it->request.io_failure && it->request.result == 1) {
            // Only subscribe and unsubscribe calls ever go pending, so any other id is an
            // unsubscribe.
            if (it->callback_id == subscribe_result_id) {
                item.state |= subscribed;
            } else {
                item.state &= ~subscribed;
            }
        }
        Callback completed{call_completed_id, std::vector<std::uint8_t>(16, 0)};
        put(completed.data, 0, it->call);
        put(completed.data, 8, it->callback_id);
        put(completed.data, 12, static_cast<std::uint32_t>(call_result_size));
        s.queue.push_back(std::move(completed));
        s.completed.insert_or_assign(it->call, *it);
        it = s.pending.erase(it);
    }
    for (auto& [id, item] : s.items) {
        const bool was_running = item.download_started.has_value();
        advance(item);
        // The failure callback is queued once per item, when this frame's advance stopped a
        // running download on an item that has fail_ms. A download that GetItemState or another
        // query stopped earlier is not running here, so it queues nothing.
        if (was_running && item.download.fail_ms && !item.failure_sent && !item.download_started) {
            item.failure_sent = true;
            Callback failure{download_result_id, std::vector<std::uint8_t>(16, 0)};
            put(failure.data, 0, dayz);
            put(failure.data, 4, id);
            put(failure.data, 12, item.download.fail_result);
            // The default of 16 keeps the full layout; a smaller size cuts off the tail and a
            // larger one pads with zeros.
            failure.data.resize(item.download.fail_callback_size);
            s.queue.push_back(std::move(failure));
        }
    }
}

// One callback is held as current. A second fetch before FreeLastCallback is logged as a VIOLATION
// and replaces the held one. With an empty queue the call returns false and leaves `out`
// untouched.
__attribute__((visibility("default"))) bool SteamAPI_ManualDispatch_GetNextCallback(std::int32_t,
                                                                                    CallbackMessage* out) {
    Sim& s = sim();
    if (s.current) {
        log_call("VIOLATION GetNextCallback before FreeLastCallback");
    }
    if (s.queue.empty()) {
        return false;
    }
    s.current = std::move(s.queue.front());
    s.queue.pop_front();
    out->steam_user = 1;
    out->callback_id = s.current->id;
    out->data = s.current->data.data();
    out->data_size = static_cast<std::int32_t>(s.current->data.size());
    return true;
}

__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_FreeLastCallback(std::int32_t) {
    sim().current.reset();
}

// Returns false for a handle that is refused, never completed or already fetched. A size other
// than 12 or a mismatched expected id is logged as a VIOLATION and returns false, keeping the
// entry. On success the result goes at offset 0 and the workshop id at offset 4, and the entry is
// erased, so each result can be fetched once.
__attribute__((visibility("default"))) bool
SteamAPI_ManualDispatch_GetAPICallResult(std::int32_t, std::uint64_t call, void* buffer, std::int32_t size,
                                         std::int32_t expected, bool* failed) {
    Sim& s = sim();
    const auto found = s.completed.find(call);
    if (found == s.completed.end()) {
        return false;
    }
    if (size != call_result_size || expected != found->second.callback_id) {
        log_call("VIOLATION GetAPICallResult with size " + std::to_string(size) + " for callback " +
                 std::to_string(expected));
        return false;
    }
    std::vector<std::uint8_t> data(call_result_size, 0);
    put(data, 0, found->second.request.result);
    put(data, 4, found->second.workshop_id);
    std::memcpy(buffer, data.data(), data.size());
    *failed = found->second.request.io_failure;
    s.completed.erase(found);
    return true;
}

__attribute__((visibility("default"))) void* SteamAPI_SteamApps_v009() {
    return &apps_interface;
}

__attribute__((visibility("default"))) bool SteamAPI_ISteamApps_BIsSubscribedApp(void*, std::uint32_t app) {
    log_call("SteamAPI_ISteamApps_BIsSubscribedApp " + std::to_string(app));
    return app == dayz && sim().owns_dayz;
}

__attribute__((visibility("default"))) void* SteamAPI_SteamUser_v023() {
    return &user_interface;
}

__attribute__((visibility("default"))) std::uint64_t SteamAPI_ISteamUser_GetSteamID(void*) {
    log_call("SteamAPI_ISteamUser_GetSteamID");
    return sim().steam_id;
}

__attribute__((visibility("default"))) void* SteamAPI_SteamFriends_v018() {
    return &friends_interface;
}

// Returns a pointer into the simulation's persona string, which nothing changes after the state is
// loaded.
__attribute__((visibility("default"))) const char* SteamAPI_ISteamFriends_GetPersonaName(void*) {
    log_call("SteamAPI_ISteamFriends_GetPersonaName");
    return sim().persona.c_str();
}

__attribute__((visibility("default"))) void* SteamAPI_SteamUGC_v021() {
    return &ugc_interface;
}

__attribute__((visibility("default"))) std::uint32_t SteamAPI_ISteamUGC_GetItemState(void*,
                                                                                     std::uint64_t id) {
    // The download timeline is brought up to date at each query, so state changes even when
    // RunFrame is not called.
    Item& item = item_for(id);
    advance(item);
    return item.state;
}

__attribute__((visibility("default"))) bool
SteamAPI_ISteamUGC_GetItemInstallInfo(void*, std::uint64_t id, std::uint64_t* size, char* folder,
                                      std::uint32_t folder_size, std::uint32_t* timestamp) {
    Item& item = item_for(id);
    advance(item);
    // Without install information, or with a zero-length buffer, the call returns false and writes
    // nothing.
    if (!item.install || folder_size == 0) {
        return false;
    }
    *size = item.install->size_on_disk;
    *timestamp = item.install->timestamp;
    // The folder is cut to folder_size - 1 bytes and terminated: a buffer of 4 holding "/w/1" gets
    // "/w/".
    std::strncpy(folder, item.install->folder.c_str(), folder_size - 1);
    folder[folder_size - 1] = '\0';
    return true;
}

__attribute__((visibility("default"))) std::uint64_t SteamAPI_ISteamUGC_SubscribeItem(void*,
                                                                                      std::uint64_t id) {
    log_call("SteamAPI_ISteamUGC_SubscribeItem " + std::to_string(id));
    return start_call(id, item_for(id).subscribe, subscribe_result_id);
}

__attribute__((visibility("default"))) std::uint64_t SteamAPI_ISteamUGC_UnsubscribeItem(void*,
                                                                                        std::uint64_t id) {
    log_call("SteamAPI_ISteamUGC_UnsubscribeItem " + std::to_string(id));
    return start_call(id, item_for(id).unsubscribe, unsubscribe_result_id);
}

__attribute__((visibility("default"))) bool SteamAPI_ISteamUGC_DownloadItem(void*, std::uint64_t id,
                                                                            bool high_priority) {
    log_call("SteamAPI_ISteamUGC_DownloadItem " + std::to_string(id) + (high_priority ? " high" : " normal"));
    Item& item = item_for(id);
    if (!item.download.accept) {
        return false;
    }
    // Without a total, finish time or failure time the call succeeds, but nothing starts and the
    // state stays as it was.
    const bool has_timeline = item.download.total != 0 || item.download.finish_ms || item.download.fail_ms;
    // A second request while a download runs does not restart its clock.
    if (has_timeline && !item.download_started) {
        item.download_started = Clock::now();
        item.state |= downloading;
    }
    return true;
}

#ifndef STAND_IN_WITHOUT_DOWNLOAD_INFO
// Returns false whenever no download is running, including after it finished or failed. Defining
// STAND_IN_WITHOUT_DOWNLOAD_INFO builds the library without this export.
__attribute__((visibility("default"))) bool
SteamAPI_ISteamUGC_GetItemDownloadInfo(void*, std::uint64_t id, std::uint64_t* done, std::uint64_t* total) {
    Item& item = item_for(id);
    advance(item);
    if (!item.download_started) {
        return false;
    }
    *done = bytes_done(item);
    *total = item.download.total;
    return true;
}
#endif

} // extern "C"
