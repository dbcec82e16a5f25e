#include "clock.hpp"
#include "helper.hpp"
#include "json_lines.hpp"
#include "process.hpp"
#include "steam_flat_api.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::expected<std::unique_ptr<varrow::SteamClient>, std::string> load_steam_beside_program() {
    // Only the copy shipped beside the program: a library found through the search path or the
    // working folder could be anyone's.
    const auto folder = varrow::program_folder();
    if (!folder) {
        return std::unexpected(fmt::format("Could not load the Steamworks API: {}.", folder.error()));
    }
    const auto path = *folder / varrow::steam_api_file_name();
    auto client = varrow::load_steam_flat_api(path);
    if (!client) {
        switch (client.error().code) {
        case varrow::FlatApiError::library_not_loaded:
            // The loader's message names the path already.
            return std::unexpected(
                fmt::format("Could not load the Steamworks API: {}.", client.error().detail));
        case varrow::FlatApiError::symbol_missing:
            return std::unexpected(fmt::format("The Steamworks API in {} lacks the function {}.",
                                               path.string(), client.error().detail));
        }
        return std::unexpected(std::string(varrow::describe(client.error().code)));
    }
    return std::move(*client);
}

} // namespace

int main(int argc, char** argv) {
    // The self-check an update runs before it switches to a new version: reaching here, the loader
    // found every library this program links. Steam's library is not among them (it is loaded by
    // name when a command needs it), and nothing is started or touched.
    if (argc == 2 && std::string_view(argv[1]) == "--self-check") {
        std::puts("varrow can start");
        return 0;
    }
    varrow::end_started_processes_with_this_program();
    varrow::ignore_broken_pipe();
    varrow::StdoutEmitter out(varrow::take_line_channel());
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    varrow::SystemClock clock;
    return varrow::helper_main(args, out, clock, load_steam_beside_program);
}
