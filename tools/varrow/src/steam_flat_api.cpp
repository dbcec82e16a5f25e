/*
 * Loads the Steamworks flat API from one library file and serves it as a SteamClient.
 * load_steam_flat_api opens the file, SymbolResolver fills the FlatApi table with every export in
 * a fixed order, and loading fails on the first missing name, so FlatApiClient only ever gets a
 * complete table. start must succeed before the other client calls, since it sets the pipe that
 * run_frame and next_callback use. next_callback turns Steam's raw callback messages into
 * SteamCallback values, fetching a completed call's result and reading fields at packing-dependent
 * offsets after size checks.
 */
#include "steam_flat_api.hpp"

#include "native_library.hpp"
#include "process.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace varrow {

// Each enumerator has its own fixed text, so callers can show it without a detail string.
std::string_view describe(FlatApiError error) {
    switch (error) {
    case FlatApiError::library_not_loaded:
        return "the Steamworks API library could not be loaded";
    case FlatApiError::symbol_missing:
        return "the Steamworks API library lacks a function this program needs";
    }
    // Reached only for a value outside the named enumerators, such as one made by a cast.
    return "the Steamworks API library is unusable";
}

namespace {

// C types of the flat API (steam_api_flat.h in the Steamworks SDK documentation), declared here
// from their documented signatures. Interface pointers are opaque.
using HSteamPipe = std::int32_t;
using SteamApiCall = std::uint64_t;
// Left incomplete on purpose: these pointers are only handed back to the flat API, never
// dereferenced here.
struct ISteamApps;
struct ISteamUser;
struct ISteamFriends;
struct ISteamUGC;

// CallbackMsg_t, filled in by GetNextCallback; its offsets are the same under 4- and 8-byte packing.
struct CallbackMessage {
    std::int32_t steam_user;
    std::int32_t callback_id;
    // Points into Steam's own buffer, which stays valid only until FreeLastCallback; decode copies
    // everything it needs before that call.
    std::uint8_t* data;
    std::int32_t data_size;
};

// start forces the buffer's last byte to zero, so the string built from it stops inside the 1024
// bytes even when Steam fills them all.
constexpr std::size_t init_message_size = 1024; // SteamErrMsg
// Passed to GetItemInstallInfo as the buffer's capacity; the last byte is then forced to zero the
// same way.
constexpr std::uint32_t install_folder_size = 4096;

// decode compares the message's callback_id against these two ids; every other id becomes
// OtherCallback.
constexpr std::int32_t api_call_completed_id = 703;
constexpr std::int32_t download_item_result_id = 3406;
// Guards against an absurd announced size; real call results are a few hundred bytes at most.
constexpr std::uint32_t max_call_result_size = 1U << 20;

using InitFlatFn = std::int32_t(char*);
using ShutdownFn = void();
using GetHSteamPipeFn = HSteamPipe();
using ManualDispatchInitFn = void();
using ManualDispatchRunFrameFn = void(HSteamPipe);
using ManualDispatchGetNextCallbackFn = bool(HSteamPipe, CallbackMessage*);
using ManualDispatchFreeLastCallbackFn = void(HSteamPipe);
using ManualDispatchGetApiCallResultFn = bool(HSteamPipe, SteamApiCall, void*, std::int32_t, std::int32_t,
                                              bool*);
using SteamAppsFn = ISteamApps*();
using IsSubscribedAppFn = bool(ISteamApps*, std::uint32_t);
using SteamUserFn = ISteamUser*();
using GetSteamIdFn = std::uint64_t(ISteamUser*);
using SteamFriendsFn = ISteamFriends*();
using GetPersonaNameFn = const char*(ISteamFriends*);
using SteamUgcFn = ISteamUGC*();
using GetItemStateFn = std::uint32_t(ISteamUGC*, std::uint64_t);
using GetItemInstallInfoFn = bool(ISteamUGC*, std::uint64_t, std::uint64_t*, char*, std::uint32_t,
                                  std::uint32_t*);
using SubscribeItemFn = SteamApiCall(ISteamUGC*, std::uint64_t);
using UnsubscribeItemFn = SteamApiCall(ISteamUGC*, std::uint64_t);
using DownloadItemFn = bool(ISteamUGC*, std::uint64_t, bool);
using GetItemDownloadInfoFn = bool(ISteamUGC*, std::uint64_t, std::uint64_t*, std::uint64_t*);

// One pointer per export. resolve_all value-initializes the table, so an entry that fails to
// resolve stays null, but such a table is rejected before any client is built.
struct FlatApi {
    InitFlatFn* init_flat;
    ShutdownFn* shutdown;
    GetHSteamPipeFn* get_pipe;
    ManualDispatchInitFn* dispatch_init;
    ManualDispatchRunFrameFn* run_frame;
    ManualDispatchGetNextCallbackFn* next_callback;
    ManualDispatchFreeLastCallbackFn* free_last_callback;
    ManualDispatchGetApiCallResultFn* api_call_result;
    SteamAppsFn* apps;
    IsSubscribedAppFn* is_subscribed_app;
    SteamUserFn* user;
    GetSteamIdFn* get_steam_id;
    SteamFriendsFn* friends;
    GetPersonaNameFn* get_persona_name;
    SteamUgcFn* ugc;
    GetItemStateFn* get_item_state;
    GetItemInstallInfoFn* get_item_install_info;
    SubscribeItemFn* subscribe_item;
    UnsubscribeItemFn* unsubscribe_item;
    DownloadItemFn* download_item;
    GetItemDownloadInfoFn* get_item_download_info;
};

class SymbolResolver {
public:
    explicit SymbolResolver(const NativeLibrary& library) : library_(library) {}

    // On success writes target; on failure leaves it untouched and records the name only if
    // nothing is recorded yet. Example: if GetPersonaName and DownloadItem are both absent, the
    // error names GetPersonaName because it is resolved first.
    template <typename Signature> void resolve(Signature*& target, const char* name) {
        const auto function = library_.get(LibrarySymbol<Signature>{name});
        if (!function) {
            if (missing_.empty()) {
                missing_ = name;
            }
            return;
        }
        target = *function;
    }

    [[nodiscard]] const std::string& first_missing() const { return missing_; }

private:
    const NativeLibrary& library_;
    std::string missing_;
};

// The call order decides which missing name is reported when several are absent.
FlatApi resolve_all(SymbolResolver& r) {
    FlatApi api{};
    r.resolve(api.init_flat, "SteamAPI_InitFlat");
    r.resolve(api.shutdown, "SteamAPI_Shutdown");
    r.resolve(api.get_pipe, "SteamAPI_GetHSteamPipe");
    r.resolve(api.dispatch_init, "SteamAPI_ManualDispatch_Init");
    r.resolve(api.run_frame, "SteamAPI_ManualDispatch_RunFrame");
    r.resolve(api.next_callback, "SteamAPI_ManualDispatch_GetNextCallback");
    r.resolve(api.free_last_callback, "SteamAPI_ManualDispatch_FreeLastCallback");
    r.resolve(api.api_call_result, "SteamAPI_ManualDispatch_GetAPICallResult");
    // Versioned accessor names: a library that exports a different version of any of these fails
    // to load with symbol_missing.
    r.resolve(api.apps, "SteamAPI_SteamApps_v009");
    r.resolve(api.is_subscribed_app, "SteamAPI_ISteamApps_BIsSubscribedApp");
    r.resolve(api.user, "SteamAPI_SteamUser_v023");
    r.resolve(api.get_steam_id, "SteamAPI_ISteamUser_GetSteamID");
    r.resolve(api.friends, "SteamAPI_SteamFriends_v018");
    r.resolve(api.get_persona_name, "SteamAPI_ISteamFriends_GetPersonaName");
    r.resolve(api.ugc, "SteamAPI_SteamUGC_v021");
    r.resolve(api.get_item_state, "SteamAPI_ISteamUGC_GetItemState");
    r.resolve(api.get_item_install_info, "SteamAPI_ISteamUGC_GetItemInstallInfo");
    r.resolve(api.subscribe_item, "SteamAPI_ISteamUGC_SubscribeItem");
    r.resolve(api.unsubscribe_item, "SteamAPI_ISteamUGC_UnsubscribeItem");
    r.resolve(api.download_item, "SteamAPI_ISteamUGC_DownloadItem");
    r.resolve(api.get_item_download_info, "SteamAPI_ISteamUGC_GetItemDownloadInfo");
    return api;
}

// Rounds offset up to a multiple of alignment. Example: offset 4 gives 8 with alignment 8 and
// stays 4 with alignment 4.
std::size_t align_up(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// memcpy lets offsets be unaligned; the caller must check that offset plus sizeof(T) lies within
// the buffer.
template <typename T> T read_at(const std::uint8_t* data, std::size_t offset) {
    T value{};
    std::memcpy(&value, data + offset, sizeof(value));
    return value;
}

// Callback data is copied out field by field at the offsets Steam's packing gives, after checking
// the announced size, so a short or misaligned buffer can never be read past its end.
struct DownloadItemResultLayout {
    std::size_t app_id = 0;
    std::size_t workshop_id = 0;
    std::size_t result = 0;
    std::size_t size = 0;
};

// With packing 4: app_id 0, workshop_id align_up(4,4)=4, result 12, size align_up(16,4)=16. With
// packing 8: workshop_id 8, result 16, size align_up(20,8)=24. Capping at 8 keeps alignment no
// larger than the widest field.
DownloadItemResultLayout download_item_result_layout(std::size_t packing) {
    DownloadItemResultLayout layout;
    layout.app_id = 0;
    layout.workshop_id = align_up(layout.app_id + sizeof(std::uint32_t), std::min<std::size_t>(packing, 8));
    layout.result = layout.workshop_id + sizeof(std::uint64_t);
    layout.size = align_up(layout.result + sizeof(std::int32_t), std::min<std::size_t>(packing, 8));
    return layout;
}

// SteamAPICallCompleted_t: call handle, callback id of the result, size of the result.
constexpr std::size_t call_completed_size = 16;

class FlatApiClient final : public SteamClient {
public:
    // The layout is computed once from the platform's packing and reused for every
    // DownloadItemResult message.
    FlatApiClient(NativeLibrary library, FlatApi api)
        : library_(std::move(library)), api_(api),
          download_layout_(download_item_result_layout(steam_callback_packing())) {}

    // The environment is set before InitFlat so that the API reads it during initialization. Any
    // nonzero result is a failure, and then neither dispatch nor the pipe is set up, so pipe_
    // stays 0.
    std::expected<void, InitFailure> start() override {
        set_process_environment("SteamAppId", "221100");
        set_process_environment("SteamGameId", "221100");
        std::array<char, init_message_size> message{};
        const std::int32_t result = api_.init_flat(message.data());
        if (result != 0) {
            // Guards against a message that fills the buffer without a terminating zero.
            message.back() = '\0';
            return std::unexpected(InitFailure{result, std::string(message.data())});
        }
        api_.dispatch_init();
        pipe_ = api_.get_pipe();
        return {};
    }

    void shutdown() override { api_.shutdown(); }

    // A null interface reads as not subscribed rather than as an error.
    bool is_subscribed_app(std::uint32_t app_id) override {
        ISteamApps* apps = api_.apps();
        return apps != nullptr && api_.is_subscribed_app(apps, app_id);
    }

    std::uint64_t steam_id() override {
        ISteamUser* user = api_.user();
        return user != nullptr ? api_.get_steam_id(user) : 0;
    }

    std::string persona_name() override {
        ISteamFriends* friends = api_.friends();
        const char* name = friends != nullptr ? api_.get_persona_name(friends) : nullptr;
        return name != nullptr ? std::string(name) : std::string();
    }

    std::uint32_t item_state(std::uint64_t workshop_id) override {
        ISteamUGC* ugc = api_.ugc();
        // 0 means no state bits, so a missing UGC interface looks like an item that is neither
        // subscribed nor installed.
        return ugc != nullptr ? api_.get_item_state(ugc, workshop_id) : 0;
    }

    std::optional<InstallInfo> item_install_info(std::uint64_t workshop_id) override {
        ISteamUGC* ugc = api_.ugc();
        if (ugc == nullptr) {
            return std::nullopt;
        }
        std::uint64_t size = 0;
        std::uint32_t timestamp = 0;
        std::array<char, install_folder_size> folder{};
        if (!api_.get_item_install_info(ugc, workshop_id, &size, folder.data(), install_folder_size,
                                        &timestamp)) {
            return std::nullopt;
        }
        // The folder keeps the raw bytes up to the first zero byte, cut at 4095 bytes at most.
        folder.back() = '\0';
        return InstallInfo{size, std::string(folder.data()), timestamp};
    }

    ApiCall subscribe_item(std::uint64_t workshop_id) override {
        ISteamUGC* ugc = api_.ugc();
        // A missing UGC interface yields invalid_api_call, which the caller treats the same as
        // Steam refusing the request.
        return ugc != nullptr ? api_.subscribe_item(ugc, workshop_id) : invalid_api_call;
    }

    ApiCall unsubscribe_item(std::uint64_t workshop_id) override {
        ISteamUGC* ugc = api_.ugc();
        return ugc != nullptr ? api_.unsubscribe_item(ugc, workshop_id) : invalid_api_call;
    }

    bool download_item(std::uint64_t workshop_id, bool high_priority) override {
        ISteamUGC* ugc = api_.ugc();
        return ugc != nullptr && api_.download_item(ugc, workshop_id, high_priority);
    }

    std::optional<DownloadInfo> item_download_info(std::uint64_t workshop_id) override {
        ISteamUGC* ugc = api_.ugc();
        DownloadInfo info;
        // Both counters start at zero; on a failed call the partly filled info is dropped and none
        // is returned.
        if (ugc == nullptr ||
            !api_.get_item_download_info(ugc, workshop_id, &info.bytes_done, &info.bytes_total)) {
            return std::nullopt;
        }
        return info;
    }

    void run_frame() override { api_.run_frame(pipe_); }

    // Every message that is fetched is freed, whatever it decodes to, so the queue advances by
    // exactly one per call.
    std::optional<SteamCallback> next_callback() override {
        CallbackMessage message{};
        if (!api_.next_callback(pipe_, &message)) {
            return std::nullopt;
        }
        // Decoding must come before the free, because message.data belongs to Steam and is
        // released by it.
        SteamCallback decoded = decode(message);
        api_.free_last_callback(pipe_);
        return decoded;
    }

private:
    SteamCallback decode(const CallbackMessage& message) {
        // A negative announced size counts as 0, so it fails every size check below.
        const auto size = message.data_size > 0 ? static_cast<std::size_t>(message.data_size) : 0;
        if (message.callback_id == api_call_completed_id && message.data != nullptr &&
            size >= call_completed_size) {
            // SteamAPICallCompleted_t begins with its 8-byte handle, so offsets 0, 8 and 12 and
            // its 16 bytes are the same under both packings.
            const auto call = read_at<std::uint64_t>(message.data, 0);
            const auto result_id = read_at<std::int32_t>(message.data, 8);
            const auto result_size = read_at<std::uint32_t>(message.data, 12);
            // An oversized announcement is never allocated; the message is reported as
            // OtherCallback with id 703.
            if (result_size > max_call_result_size) {
                return OtherCallback{message.callback_id};
            }
            // Zeroed so that a result shorter than its first field reads as no success.
            std::vector<std::uint8_t> result(std::max<std::size_t>(result_size, sizeof(std::int32_t)), 0);
            bool io_failure = false;
            // Steam gets the announced size, not the vector's. The vector holds at least 4 bytes,
            // so reading the EResult stays in bounds: with result_size 0 it reads 0, never
            // steam_result_ok.
            if (!api_.api_call_result(pipe_, call, result.data(), static_cast<std::int32_t>(result_size),
                                      result_id, &io_failure)) {
                // A result that cannot be fetched is reported as OtherCallback, as the interface
                // documents.
                return OtherCallback{message.callback_id};
            }
            // Every call result begins with its EResult.
            return CallCompleted{call, read_at<std::int32_t>(result.data(), 0), io_failure};
        }
        // Requires the layout's full size, 16 or 24 bytes, before any field is read.
        if (message.callback_id == download_item_result_id && message.data != nullptr &&
            size >= download_layout_.size) {
            return DownloadItemResult{
                read_at<std::uint32_t>(message.data, download_layout_.app_id),
                read_at<std::uint64_t>(message.data, download_layout_.workshop_id),
                read_at<std::int32_t>(message.data, download_layout_.result),
            };
        }
        // Covers unknown ids, null data and any message too short for its type.
        return OtherCallback{message.callback_id};
    }

    NativeLibrary library_;
    FlatApi api_;
    DownloadItemResultLayout download_layout_;
    // 0 until start succeeds; run_frame and next_callback pass it to Steam as it stands.
    HSteamPipe pipe_ = 0;
};

} // namespace

std::expected<std::unique_ptr<SteamClient>, FlatApiLoadError>
load_steam_flat_api(const std::filesystem::path& library) {
    // The loader's message becomes the detail, which main shows as it is.
    auto loaded = NativeLibrary::open(library);
    if (!loaded) {
        return std::unexpected(FlatApiLoadError{FlatApiError::library_not_loaded, loaded.error()});
    }
    SymbolResolver resolver(*loaded);
    const FlatApi api = resolve_all(resolver);
    // Any missing export discards the whole table, and the opened library is released on return.
    if (!resolver.first_missing().empty()) {
        return std::unexpected(FlatApiLoadError{FlatApiError::symbol_missing, resolver.first_missing()});
    }
    // The client takes ownership of the library handle together with the resolved table.
    return std::make_unique<FlatApiClient>(std::move(*loaded), api);
}

} // namespace varrow
