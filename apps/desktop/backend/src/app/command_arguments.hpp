/*
 * Plain argument structs paired, in vextral::core, with JsonRecord specializations whose fields
 * tuples bind each member by pointer to a camelCase JSON key through json_required or
 * json_optional. The structs hold no checks of their own. Some of them serve more than one
 * command, so changing a key here changes the call shape of each command that takes that struct.
 */
#pragma once

// The argument records of the commands that take arguments, each with its JSON table. The command
// table decodes them with CommandArgs::record, field by field in table order, so a table's order
// is the order in which a call's faults are reported.

#include "app/settings_commands.hpp"
#include "catalog/server_query.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

struct ReleaseArgs {
    std::string release_id;
};

struct UpdateArgs {
    std::string update_id;
};

struct CampaignArgs {
    std::string campaign_id;
    // The campaign's end as the page received it, in Unix seconds.
    std::uint64_t valid_until = 0;
};

struct OperationArgs {
    std::string operation_id;
};

// mod_diff, refresh_server and toggle_favorite.
struct ServerArgs {
    std::string server_id;
};

struct JoinArgs {
    std::string server_id;
    // Missing or null is none.
    std::optional<std::string> password;
};

struct ModSearchArgs {
    std::string text;
    // Any 64-bit value fits this member; no upper bound is set here.
    std::uint64_t limit = 0;
};

// update_mods and remove_mods.
struct WorkshopIdsArgs {
    // Kept as text; an empty list or repeated ids are not refused here.
    std::vector<std::string> workshop_ids;
};

struct QueryArgs {
    // Decoded as a nested object, so the page sends the query under the key query rather than at
    // the top level.
    ServerQuery query;
};

// import_servers: the pasted text.
struct ImportArgs {
    std::string text;
};

struct PatchArgs {
    // Nested like QueryArgs: the changed settings go under the key patch.
    Patch patch;
};

} // namespace vextral::desktop

namespace vextral::core {

template <> struct JsonRecord<desktop::ReleaseArgs> {
    using T = desktop::ReleaseArgs;
    static constexpr std::string_view name = "ReleaseArgs";
    static constexpr auto fields = std::make_tuple(json_required<&T::release_id>("releaseId"));
};

template <> struct JsonRecord<desktop::UpdateArgs> {
    using T = desktop::UpdateArgs;
    static constexpr std::string_view name = "UpdateArgs";
    static constexpr auto fields = std::make_tuple(json_required<&T::update_id>("updateId"));
};

template <> struct JsonRecord<desktop::CampaignArgs> {
    using T = desktop::CampaignArgs;
    static constexpr std::string_view name = "CampaignArgs";
    // Decoded in this order, so a call missing both keys reports campaignId first; validUntil is
    // required, so the 0 default never stands in for an absent key.
    static constexpr auto fields = std::make_tuple(json_required<&T::campaign_id>("campaignId"),
                                                   json_required<&T::valid_until>("validUntil"));
};

template <> struct JsonRecord<desktop::OperationArgs> {
    using T = desktop::OperationArgs;
    static constexpr std::string_view name = "OperationArgs";
    static constexpr auto fields = std::make_tuple(json_required<&T::operation_id>("operationId"));
};

template <> struct JsonRecord<desktop::ServerArgs> {
    using T = desktop::ServerArgs;
    static constexpr std::string_view name = "ServerArgs";
    // One record for three commands, so all of them send their server under serverId, the same key
    // JoinArgs uses.
    static constexpr auto fields = std::make_tuple(json_required<&T::server_id>("serverId"));
};

template <> struct JsonRecord<desktop::JoinArgs> {
    using T = desktop::JoinArgs;
    static constexpr std::string_view name = "JoinArgs";
    // password is the only json_optional field in these tables; every other key must be present.
    static constexpr auto fields =
        std::make_tuple(json_required<&T::server_id>("serverId"), json_optional<&T::password>("password"));
};

template <> struct JsonRecord<desktop::ModSearchArgs> {
    using T = desktop::ModSearchArgs;
    static constexpr std::string_view name = "ModSearchArgs";
    // Both are required: a search without limit is a fault even though the member defaults to 0.
    static constexpr auto fields =
        std::make_tuple(json_required<&T::text>("text"), json_required<&T::limit>("limit"));
};

template <> struct JsonRecord<desktop::WorkshopIdsArgs> {
    using T = desktop::WorkshopIdsArgs;
    static constexpr std::string_view name = "WorkshopIdsArgs";
    static constexpr auto fields = std::make_tuple(json_required<&T::workshop_ids>("workshopIds"));
};

template <> struct JsonRecord<desktop::QueryArgs> {
    using T = desktop::QueryArgs;
    static constexpr std::string_view name = "QueryArgs";
    static constexpr auto fields = std::make_tuple(json_required<&T::query>("query"));
};

template <> struct JsonRecord<desktop::ImportArgs> {
    using T = desktop::ImportArgs;
    static constexpr std::string_view name = "ImportArgs";
    static constexpr auto fields = std::make_tuple(json_required<&T::text>("text"));
};

template <> struct JsonRecord<desktop::PatchArgs> {
    using T = desktop::PatchArgs;
    static constexpr std::string_view name = "PatchArgs";
    static constexpr auto fields = std::make_tuple(json_required<&T::patch>("patch"));
};

} // namespace vextral::core
