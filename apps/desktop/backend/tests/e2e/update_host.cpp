// The update host of the end-to-end update test: the files of a folder served over TLS on
// loopback for the program's built-in update host name, with a certificate made for this run. It
// writes the trust that the test programs read (update_e2e_identity.cpp) to reach it under that
// name. The same folder is also served over plain HTTP on loopback, for the server-list address
// (which takes no test trust), so the test sees the user agent each program sends.
//
//   update_host --dir DIR --host NAME --trust FILE --requests FILE
//
// Prints {"port":N,"plainPort":M} once it listens and serves until its standard input ends. A
// path that climbs out of DIR, or names no file, answers 404. A file beside the one asked for,
// named like it with ".status" added, holding a number, makes that the answer's status instead
// (an empty body), so a test can have the host fail a path as a broken server would. Every request is
// appended to the requests file as a JSON line {"target","userAgent"} (null without the header).

#include "fakes/http_test_server.hpp"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;
using vextral::desktop::testing::FakeHttpRequest;
using vextral::desktop::testing::FakeHttpResponse;
using vextral::desktop::testing::FakeHttpServer;

std::mutex requests_mutex;

void record(const fs::path& requests_file, const FakeHttpRequest& request) {
    const auto agent = request.header("user-agent");
    const nlohmann::json line = {{"target", request.target},
                                 {"userAgent", agent ? nlohmann::json(*agent) : nlohmann::json(nullptr)}};
    std::lock_guard lock(requests_mutex);
    std::ofstream(requests_file, std::ios::app) << line.dump() << '\n';
}

FakeHttpResponse serve(const fs::path& dir, const FakeHttpRequest& request) {
    const auto relative = fs::path(request.target).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..") {
        return FakeHttpResponse::with_status(404);
    }
    if (std::ifstream status_file(dir / (relative.string() + ".status")); status_file) {
        int status = 0;
        if (status_file >> status && status >= 100 && status <= 599) {
            return FakeHttpResponse::with_status(status);
        }
    }
    std::ifstream in(dir / relative, std::ios::binary);
    if (!in || fs::is_directory(dir / relative)) {
        return FakeHttpResponse::with_status(404);
    }
    return FakeHttpResponse::with_status(200).with_body(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

} // namespace

int main(int argc, char** argv) {
    fs::path dir;
    std::string host;
    fs::path trust_file;
    fs::path requests_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--dir") {
            dir = argv[i + 1];
        } else if (name == "--host") {
            host = argv[i + 1];
        } else if (name == "--trust") {
            trust_file = argv[i + 1];
        } else if (name == "--requests") {
            requests_file = argv[i + 1];
        }
    }
    if (dir.empty() || host.empty() || trust_file.empty() || requests_file.empty()) {
        std::fprintf(stderr, "usage: update_host --dir DIR --host NAME --trust FILE --requests FILE\n");
        return 2;
    }
    const auto handler = [dir, requests_file](const FakeHttpRequest& request) {
        record(requests_file, request);
        return serve(dir, request);
    };
    auto certificate = vextral::desktop::testing::make_test_certificate({host});
    if (!certificate) {
        std::fprintf(stderr, "update_host: %s\n", certificate.error().c_str());
        return 1;
    }
    auto server = FakeHttpServer::start_tls(handler, *certificate);
    auto plain = FakeHttpServer::start(handler);
    if (!server || !plain) {
        std::fprintf(stderr, "update_host: could not listen\n");
        return 1;
    }
    const nlohmann::json trust = {{"rootPem", certificate->certificate_pem},
                                  {"connectTo", {fmt::format("{}:443:127.0.0.1:{}", host, server->port())}}};
    std::ofstream(trust_file) << trust.dump();
    std::cout << nlohmann::json{{"port", server->port()}, {"plainPort", plain->port()}}.dump() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
