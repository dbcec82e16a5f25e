// The fake A2S server as a program, for peers written by others (an npm client) and for
// benchmarks across processes. Serves reply payload files on 127.0.0.1 with an ephemeral port,
// prints "port N" and runs until its standard input closes.
//
//   fake_a2s_server --info FILE --rules FILE [--challenge HEX8] [--fragment BYTES]
#include "a2s_builders.hpp"
#include "fake_a2s_server.hpp"

#include <charconv>
#include <cstdio>
#include <fmt/core.h>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace vextral::a2s;

// Prints the problem and the usage line to stderr and returns 2, the process exit code for bad
// arguments.
int usage(std::string_view problem) {
    fmt::print(stderr,
               "fake_a2s_server: {}\nusage: fake_a2s_server --info FILE --rules FILE [--challenge HEX8] "
               "[--fragment BYTES]\n",
               problem);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    testing::ServedReplies replies;
    std::string info_path;
    std::string rules_path;
    // Arguments are taken in flag-value pairs, so every flag consumes the next argument as its
    // value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A flag in last position has no value and is refused.
        if (i + 1 >= argc) {
            return usage(fmt::format("{} needs a value", arg));
        }
        const std::string_view value = argv[++i];
        if (arg == "--info") {
            info_path = value;
        } else if (arg == "--rules") {
            rules_path = value;
        } else if (arg == "--challenge") {
            // from_hex skips white space, so "0A 0B 0C 0D" is accepted; exactly four bytes are
            // required.
            const Bytes bytes = testing::from_hex(value);
            if (bytes.size() != 4) {
                return usage("--challenge takes 4 bytes in hex");
            }
            replies.challenge = Challenge{bytes[0], bytes[1], bytes[2], bytes[3]};
        } else if (arg == "--fragment") {
            std::size_t size = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
            // Zero is refused because ServedReplies takes 0 to mean unsplit replies, so passing
            // --fragment always turns splitting on. The size is bounded to 1 through 2788.
            if (ec != std::errc{} || end != value.data() + value.size() || size == 0 || size > 2788) {
                return usage("--fragment takes a size from 1 to 2788");
            }
            replies.fragment_payload = size;
        } else {
            return usage(fmt::format("unknown argument {}", arg));
        }
    }
    // The files are read only after all arguments are parsed, and if either cannot be read the
    // program exits with a usage error.
    auto info = testing::read_file(info_path);
    auto rules = testing::read_file(rules_path);
    if (!info || !rules) {
        return usage("cannot read --info or --rules");
    }
    replies.info = std::move(*info);
    replies.rules = std::move(*rules);

    auto server =
        testing::FakeA2sServer::start(boost::asio::ip::make_address("127.0.0.1"), testing::serve(replies));
    if (!server) {
        fmt::print(stderr, "fake_a2s_server: {}\n", server.error());
        return 1;
    }
    // stdout is flushed explicitly because it is fully buffered when piped, and a parent process
    // waits for this line to learn the port.
    fmt::print("port {}\n", (*server)->endpoint().port());
    std::fflush(stdout);
    // The server answers on its own thread while this loop blocks. When stdin reaches end of file,
    // main returns and destroying the server stops it.
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
