// The scan of the Workshop content folder that every verification starts with: 500 installed
// mods of 20 files each (a meta.cpp, files at the top and in two sub-folders), warm cache.
// Target: under 50 ms median.
#include "mods/installed_mods_scan.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Workshop {
public:
    Workshop(int mods, int files_per_mod) {
        std::string pattern = (fs::temp_directory_path() / "vextral-scan-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        for (int mod = 0; mod < mods; ++mod) {
            const fs::path folder = root_ / std::to_string(1'559'212'036 + mod);
            fs::create_directories(folder / "addons" / "data");
            std::ofstream(folder / "meta.cpp") << "protocol = 1;\npublishedid = " << mod << ";\nname = \"Mod "
                                               << mod << "\";\ntimestamp = 5247002213;\n";
            for (int file = 1; file < files_per_mod; ++file) {
                const fs::path where = file % 3 == 0   ? folder
                                       : file % 3 == 1 ? folder / "addons"
                                                       : folder / "addons/data";
                std::ofstream(where / ("f" + std::to_string(file) + ".pbo")) << std::string(64 + file, 'x');
            }
        }
    }
    ~Workshop() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return root_; }

private:
    fs::path root_;
};

// One folder for every repetition: writing its 10,000 files takes far longer than the scans.
const Workshop& workshop() {
    static const Workshop shared(500, 20);
    return shared;
}

void scan_500_mods_of_20_files(benchmark::State& state) {
    const fs::path& folder = workshop().path();
    std::size_t found = 0;
    // The first scan warms the cache; the measured ones read it.
    benchmark::DoNotOptimize(vextral::desktop::scan_workshop_folder(folder));
    for (auto _ : state) {
        const auto scanned = vextral::desktop::scan_workshop_folder(folder);
        found = scanned ? scanned->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["mods"] = static_cast<double>(found);
}
BENCHMARK(scan_500_mods_of_20_files)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
