// Peak memory of installing compression bombs with the shipped installer (unpacked beside a
// running version, with the shipped 1 GiB limit), each a package of about a thousandth of what it
// expands to: the argument, in MB. Targets at 1,200 MB: every bomb refused; the process's peak
// resident memory while one is installed stays under 100 MB, and under 64 MiB above what it held
// before. (At 4 MB, the smoke size, the bombs fit the limit and are unpacked.)
//
// Counters: `refused` (1 when refused), `peak_mib` (VmHWM while installing, the peak reset first
// through /proc/self/clear_refs), `above_start_mib` (that peak minus the resident memory just
// before), `package_mib` (the bomb's own size, held in memory as a downloaded package is). The
// files-past-the-limit row writes up to 1 GiB under the temporary folder.

#include "platform/update_installer.hpp"
#include "support/package_bomb.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace vextral::desktop;

// VmHWM or VmRSS of this process, in KiB.
std::uint64_t status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

// An install tree running 0.1.3.
std::filesystem::path install_tree() {
    const auto root =
        std::filesystem::temp_directory_path() / ("skelvane-unpack-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "versions/0.1.3");
    std::ofstream(root / "versions/0.1.3/vextral_desktop") << "old";
    std::ofstream(root / "versions/0.1.3/varrow") << "old";
    std::filesystem::create_directory_symlink("versions/0.1.3", root / "current");
    return root;
}

void install_bomb(benchmark::State& state, const std::string& package) {
    for (auto _ : state) {
        const auto root = install_tree();
        auto installer = platform::make_update_installer(root);
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const auto before = status_kib("VmRSS:");
        auto prepared = installer->prepare(
            platform::PackageInstall{
                std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size()), "9.9.9"},
            {});
        const auto peak = status_kib("VmHWM:");
        state.counters["refused"] = prepared ? 0 : 1;
        state.counters["peak_mib"] = static_cast<double>(peak) / 1024.0;
        state.counters["above_start_mib"] = static_cast<double>(peak - std::min(peak, before)) / 1024.0;
        state.counters["package_mib"] = static_cast<double>(package.size()) / (1024.0 * 1024.0);
        prepared = {};
        std::filesystem::remove_all(root);
    }
}

std::uint64_t expands_to(const benchmark::State& state) {
    return static_cast<std::uint64_t>(state.range(0)) * 1'000'000;
}

void OneFilePastTheLimit(benchmark::State& state) {
    install_bomb(state, testing::bomb_package(expands_to(state)));
}

void FilesAddingUpPastTheLimit(benchmark::State& state) {
    const auto quarter = expands_to(state) / 4;
    install_bomb(state, testing::bomb_package({quarter, quarter, quarter, quarter}));
}

void ZerosAfterTheEndMarker(benchmark::State& state) {
    install_bomb(state, testing::bomb_package({}, expands_to(state)));
}

BENCHMARK(OneFilePastTheLimit)->Arg(4)->Arg(1200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FilesAddingUpPastTheLimit)->Arg(4)->Arg(1200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ZerosAfterTheEndMarker)->Arg(4)->Arg(1200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
