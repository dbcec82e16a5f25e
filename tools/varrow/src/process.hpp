#pragma once

#include <cstddef>
#include <cstdio>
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

// Whatever this program starts (the Steam library starts processes of its own) ends with it,
// however it ends, a SIGKILL included, and also what leaves its process group (setsid, setpgid).
// Returns in a child process that does the program's work; the process the caller started waits
// there for that work and for the end of what it left running, then exits with the work's exit
// code (1 when a signal ended it). Call first thing in main, while the program has one thread.
// When the system cannot fork, returns in the program itself, which then runs unguarded; when it
// cannot fork the work, the program exits with status 1 without a line.
void end_started_processes_with_this_program();

// Standard output is the line protocol's channel, but the Steam library and the client it loads
// print there too. Takes a private, close-on-exec copy of standard output for the lines and points
// descriptor 1 at standard error (or at nothing when that is closed), so whatever the library
// prints never reaches the reader. Call once, before the library is loaded. None when standard
// output was closed to begin with: the lines are then lost, as with a reader that went away.
[[nodiscard]] std::FILE* take_line_channel();

} // namespace varrow
