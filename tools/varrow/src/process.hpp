#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varrow {

// The folder of the running program's own file. Fails with a reason when the OS cannot say.
[[nodiscard]] std::expected<std::filesystem::path, std::string> program_folder();

// File name of the Steamworks API library shipped beside the program.
[[nodiscard]] std::string_view steam_api_file_name();

// Packing of Steam's callback structs on this platform (4 on Linux and macOS, 8 on Windows, as
// the public Steamworks headers declare with VALVE_CALLBACK_PACK_SMALL / _LARGE).
[[nodiscard]] std::size_t steam_callback_packing();

void set_process_environment(const char* name, const char* value);

// A reader that closes the pipe must cost lines, not the process.
void ignore_broken_pipe();

} // namespace varrow
