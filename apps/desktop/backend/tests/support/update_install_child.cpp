// The updating program in the update kill test: `update_install_child <root> <data> <package>
// <version> <finishing program> <trial ms> <settling ms>`. The test starts it and kills it, or the
// program it starts to finish the update, at random moments. It prints "ready" once started, then
// takes the package in as a download would (a chunk at a time, "downloaded" after the last), prepares
// the version (unpacked and self-checked, "prepared"), writes the attempt record into the data
// folder, puts the version in place and starts the finishing program as vextral_desktop's last step
// does ("placed"), and ends, as the updating program does. The finishing program, started in a
// session of its own with this program's output, then finishes the update.

#include "platform/update_installer.hpp"
#include "update/finish_update.hpp"
#include "update/updates.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A few milliseconds of transfer per chunk, so a kill can land in the download.
constexpr std::size_t download_chunk_bytes = 256 * 1024;
constexpr auto download_chunk_time = std::chrono::milliseconds(3);

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

std::chrono::milliseconds milliseconds(const char* text) {
    std::int64_t value = 0;
    std::from_chars(text, text + std::char_traits<char>::length(text), value);
    return std::chrono::milliseconds(value);
}

} // namespace

int main(int argc, char** argv) {
    using namespace vextral::desktop;
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: update_install_child <root> <data> <package> <version> <finishing program> "
                     "<trial ms> <settling ms>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path data = argv[2];
    say("ready");
    std::string package;
    {
        std::ifstream in(argv[3], std::ios::binary);
        std::string chunk(download_chunk_bytes, '\0');
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
            package.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
            std::this_thread::sleep_for(download_chunk_time);
        }
    }
    say("downloaded");
    auto installer = platform::make_update_installer(root);
    auto prepared = installer->prepare(
        platform::PackageInstall{
            std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size()), argv[4]},
        {});
    if (!prepared) {
        std::fprintf(stderr, "%s\n", prepared.error().reason.c_str());
        return 1;
    }
    say("prepared");
    const Attempt attempt{(*prepared)->replaced_version(), argv[4], 1};
    if (!save_update_record(data / update_attempt_file_name, attempt)) {
        std::fprintf(stderr, "could not write the attempt record\n");
        return 1;
    }
    UpdateTimes times;
    times.updating_end = std::chrono::seconds(10);
    times.trial = milliseconds(argv[6]);
    times.settling = milliseconds(argv[7]);
    const FinishUpdate finish{root, data, static_cast<std::uint32_t>(::getpid()), attempt, "c2ln", times};
    if (auto placed = (*prepared)->place_and_start({argv[5], finish_update_arguments(finish)}); !placed) {
        std::fprintf(stderr, "%s\n", placed.error().reason.c_str());
        return 1;
    }
    say("placed");
    return 0;
}
