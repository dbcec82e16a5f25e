// A stand-in for the Steam helper that replays a script, for tests of the helper runner. It reads
// "helper-script.txt" from the folder of the path it was started under (argv[0], links not
// resolved, so a test links it into a scratch folder beside its script) and first appends its
// arguments as one line to "helper-calls.txt" and its pid to "helper-pids.txt" there.
//
// Script lines, run in order (the end of the script exits 0):
//   line TEXT          writes TEXT and a line feed
//   out TEXT           writes TEXT with the escapes \n, \\ and \xHH decoded, nothing added
//   fill N C           writes the byte C N times
//   states FOLDER      one installed state line per id argument, folder FOLDER/<id>, size <id>
//   sleep MS           waits MS milliseconds
//   close              closes standard output
//   child MS           starts a child that sleeps MS milliseconds (and appends its pid to
//                      "helper-children.txt"), as a helper that started something of its own
//   exit CODE          ends with that exit status
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path folder = std::filesystem::path(argv[0]).parent_path();
    {
        std::ofstream calls(folder / "helper-calls.txt", std::ios::app);
        for (int i = 1; i < argc; ++i) {
            calls << (i > 1 ? " " : "") << argv[i];
        }
        calls << '\n';
        std::ofstream(folder / "helper-pids.txt", std::ios::app) << ::getpid() << '\n';
    }
    std::ifstream script(folder / "helper-script.txt");
    for (std::string line; std::getline(script, line);) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "line") {
            write_all(rest + "\n");
        } else if (command == "out") {
            write_all(unescape(rest));
        } else if (command == "fill") {
            const auto split = rest.find(' ');
            write_all(std::string(std::stoul(rest.substr(0, split)), rest.at(split + 1)));
        } else if (command == "states") {
            for (int i = 2; i < argc; ++i) {
                const std::string id = argv[i];
                write_all(
                    R"({"type":"state","workshopId":")" + id +
                    R"(","subscribed":true,"installed":true,"needsUpdate":false,"downloading":false,"folder":")" +
                    rest + "/" + id + R"(","sizeOnDisk":)" + id + R"(,"timestamp":1})" + "\n");
            }
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
        } else if (command == "child") {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(STDOUT_FILENO);
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
                ::_exit(0);
            }
            std::ofstream(folder / "helper-children.txt", std::ios::app) << child << '\n';
        } else if (command == "close") {
            ::close(STDOUT_FILENO);
        } else if (command == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}
