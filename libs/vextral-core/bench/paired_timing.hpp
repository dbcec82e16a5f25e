#pragma once

// Paired timing for comparisons on a shared machine: ours and an anchor run back to back, in
// alternating order, and each pair gives one ratio. Load that comes and goes hits both halves of a
// pair alike, so the median ratio over the pairs stays steady where two separate runs minutes
// apart do not; the range shows how far it can be trusted.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <charconv>
#include <cstddef>
#include <ctime>
#include <string_view>
#include <vector>

namespace bench_pairs {

// Thread CPU time: time this thread spent off the CPU (preempted by other work) is not counted,
// while page faults of the parse itself are.
inline double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct RatioSummary {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t pairs = 0;
};

inline RatioSummary summarize(std::vector<double> ratios) {
    RatioSummary summary;
    if (ratios.empty()) {
        return summary;
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    summary.median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    summary.min = ratios.front();
    summary.max = ratios.back();
    summary.pairs = n;
    return summary;
}

// Times one call of `work`; `work` returns false when its input was refused. What it leaves to
// free is freed by `work`'s own result going out of scope after the clock stopped, as `settle`
// is called outside the timed span.
template <class Work> double time_once(Work& work, bool& ok) {
    const double start = thread_seconds();
    auto result = work();
    const double seconds = thread_seconds() - start;
    ok = ok && static_cast<bool>(result);
    return seconds;
}

// Runs one untimed call of each first (the anchor's parser allocates its buffers then, and both
// find the document in cache), then one pair per benchmark iteration: ours first in even pairs,
// the anchor first in odd ones. The iteration's time is ours; the counters give the ratio ours /
// anchor as median, min and max over the pairs. Register the benchmark with
// ->UseManualTime()->Iterations(pairs).
template <class Ours, class Anchor>
RatioSummary run_pairs(benchmark::State& state, Ours&& ours, Anchor&& anchor) {
    bool ok = true;
    time_once(ours, ok);
    time_once(anchor, ok);
    if (!ok) {
        state.SkipWithError("a parser refused the document");
        return {};
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool ours_first = ratios.size() % 2 == 0;
        double ours_seconds = 0;
        double anchor_seconds = 0;
        if (ours_first) {
            ours_seconds = time_once(ours, ok);
            anchor_seconds = time_once(anchor, ok);
        } else {
            anchor_seconds = time_once(anchor, ok);
            ours_seconds = time_once(ours, ok);
        }
        if (!ok || anchor_seconds <= 0) {
            state.SkipWithError("a parser refused the document");
            return {};
        }
        state.SetIterationTime(ours_seconds);
        ratios.push_back(ours_seconds / anchor_seconds);
    }
    const RatioSummary summary = summarize(std::move(ratios));
    state.counters["ratio_median"] = summary.median;
    state.counters["ratio_min"] = summary.min;
    state.counters["ratio_max"] = summary.max;
    return summary;
}

// The number of pairs from "--pairs=N" (removed from the arguments), else `fallback`.
inline int take_pairs_argument(int& argc, char** argv, int fallback) {
    int pairs = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--pairs=")) {
            int value = 0;
            const auto digits = arg.substr(8);
            if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc()) {
                pairs = std::max(1, value);
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return pairs;
}

} // namespace bench_pairs
