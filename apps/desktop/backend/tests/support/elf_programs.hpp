#pragma once

// Real programs that cannot run here, made from the system's own /bin/true (a small ELF program of
// this machine that needs only the C library): one for another processor, one that needs a library
// no system has, one that needs a version of the C library newer than any. Each is the dynamic
// loader's own case, not a stand-in: the bytes are changed where the loader reads them.

#include "support/temp_dir.hpp"

#include <string>
#include <string_view>

namespace vextral::desktop::testing {

// /bin/true, read whole.
inline std::string system_program() {
    return read_text("/bin/true");
}

// The ELF header's e_machine (offset 18, little-endian on this machine) set to another processor:
// AArch64 (183) here, x86-64 (62) on an AArch64 machine.
inline std::string for_another_processor(std::string program) {
    if (program.size() < 20) {
        return {};
    }
    const bool arm = static_cast<unsigned char>(program[18]) == 183 && program[19] == 0;
    program[18] = static_cast<char>(arm ? 62 : 183);
    program[19] = 0;
    return program;
}

// Every NUL-delimited `from` in the dynamic string table replaced by `to` of the same length; empty
// when there is none (the test then fails on the empty program).
inline std::string with_name_replaced(std::string program, std::string_view from, std::string_view to) {
    const std::string needle = std::string(1, '\0') + std::string(from) + std::string(1, '\0');
    bool replaced = false;
    for (auto at = program.find(needle); at != std::string::npos; at = program.find(needle, at + 1)) {
        program.replace(at + 1, from.size(), to);
        replaced = true;
    }
    return replaced && from.size() == to.size() ? program : std::string();
}

// Needs "libq.so.6" in place of the C library: "error while loading shared libraries".
inline std::string needing_a_missing_library(std::string program) {
    return with_name_replaced(std::move(program), "libc.so.6", "libq.so.6");
}

// Needs the C library's symbol version GLIBC_9.34: "version `GLIBC_9.34' not found".
inline std::string needing_a_newer_library(std::string program) {
    return with_name_replaced(std::move(program), "GLIBC_2.34", "GLIBC_9.34");
}

} // namespace vextral::desktop::testing
