// vextral_headless with the sponsorship feed at another address:
//   vextral_sponsorship_host <feed URL> <PEM file of the feed's certificate>
// For tests that drive the program against a loopback HTTPS feed; everything else, the opening
// of the browser included, is the program's own.

#include "headless/headless_driver.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vextral_sponsorship_host <feed URL> <certificate PEM>\n");
        return 2;
    }
    vextral::desktop::HeadlessLaunch launch;
    launch.args.emplace_back(argv[0]);
    launch.sponsorship.feed_url = argv[1];
    std::ifstream pem(argv[2]);
    std::stringstream text;
    text << pem.rdbuf();
    static vextral::desktop::HttpTestTrust trust;
    trust.extra_root_pem = text.str();
    launch.sponsorship.fetch.test_trust = &trust;
    return vextral::desktop::run_headless_driver(vextral::desktop::Environment::from_process(), stdin, stdout,
                                                 launch);
}
