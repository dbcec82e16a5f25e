// Verifying a 256 MiB update package (the prehashed minisign check: BLAKE2b-512 of the bytes,
// then two Ed25519 checks) beside the b2sum tool hashing the same bytes from a file in the same
// run. Target: verification takes at most 1.3 times as long as b2sum. The counter `vs_b2sum` of
// the verification row is that ratio, against the b2sum row's mean measured first.

#include "support/test_signer.hpp"
#include "update/minisign.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace vextral::desktop;

// 256U << 20U is 268,435,456 bytes, the 256 MiB both rows hash.
constexpr std::size_t package_bytes = 256U << 20U;

// Holds the package bytes, the file copy b2sum reads, the signer and its signature, so both rows
// work on the same content.
struct Package {
    std::string bytes;
    std::filesystem::path file;
    testing::TestSigner signer;
    std::string signature;

    Package() {
        // The fixed seed makes the bytes the same on every run; 256 MiB is a multiple of 8, so the
        // 8-byte loop fills every byte.
        std::mt19937_64 random(7);
        bytes.resize(package_bytes);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto word = random();
            std::memcpy(bytes.data() + i, &word, 8);
        }
        file =
            std::filesystem::temp_directory_path() / ("skelvane-verify-bench-" + std::to_string(::getpid()));
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Signing happens once here, outside any timed loop.
        signature = signer.sign(bytes, {});
    }
    ~Package() {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
};

// Built on first use, before either row's loop starts, so generating, writing and signing are
// never timed; the destructor at exit removes the file.
Package& package() {
    static Package shared;
    return shared;
}

// Set by B2sumSameFile and read by VerifyPackage, so the b2sum row must run first; it stays 0 if
// b2sum failed, and then no ratio is written.
double b2sum_seconds = 0.0;

void B2sumSameFile(benchmark::State& state) {
    auto& p = package();
    const std::string command = "b2sum '" + p.file.string() + "' > /dev/null";
    double total = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // The timing includes starting the shell and the b2sum process, not only hashing.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("b2sum failed");
            return;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(took.count());
        total += took.count();
    }
    b2sum_seconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_bytes));
}

void VerifyPackage(benchmark::State& state) {
    auto& p = package();
    const std::string key = p.signer.public_key_base64();
    const auto data = std::span(reinterpret_cast<const unsigned char*>(p.bytes.data()), p.bytes.size());
    double total = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto verified = verify_minisign(data, p.signature, key, "0.2.0");
        // The clock stops before the result is checked, so only the verification is timed.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        if (!verified) {
            state.SkipWithError("the package did not verify");
            return;
        }
        state.SetIterationTime(took.count());
        total += took.count();
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_bytes));
    if (b2sum_seconds > 0.0) {
        // For example, a 0.26 s verification mean against a 0.20 s b2sum mean gives 1.3, exactly
        // at the target.
        state.counters["vs_b2sum"] = mean / b2sum_seconds;
    }
}

// UseManualTime makes the rows report the SetIterationTime values; registered first, this row runs
// before VerifyPackage.
BENCHMARK(B2sumSameFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(VerifyPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
