#pragma once

#include "platform/process_list.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vextral::desktop::testing {

// A process list that answers what the test put in it and counts the refreshes.
class FakeProcessList final : public platform::ProcessList {
public:
    explicit FakeProcessList(std::vector<platform::RunningProcess> processes) { set(std::move(processes)); }
    FakeProcessList() = default;

    // The processes running from now on. Those not running before were started in list order: the
    // last of them holds the last id handed out, as a system hands ids out (after a wrap that
    // may be lower than before).
    void set(std::vector<platform::RunningProcess> processes) {
        for (const auto& process : processes) {
            const bool started = std::ranges::none_of(
                processes_, [&](const platform::RunningProcess& old) { return old.pid == process.pid; });
            if (started) {
                last_started_ = process.pid;
            }
        }
        processes_ = std::move(processes);
    }
    void fail() { failing_ = true; }
    [[nodiscard]] int refreshes() const { return refreshes_; }

    std::expected<std::vector<platform::RunningProcess>, platform::ProcessListError> refresh() override {
        ++refreshes_;
        if (failing_) {
            return std::unexpected(platform::ProcessListError::unavailable);
        }
        return processes_;
    }

    std::expected<std::vector<std::uint32_t>, platform::ProcessListError> ids() override {
        if (failing_) {
            return std::unexpected(platform::ProcessListError::unavailable);
        }
        std::vector<std::uint32_t> pids;
        for (const auto& process : processes_) {
            pids.push_back(process.pid);
        }
        return pids;
    }

    std::optional<platform::RunningProcess> read(std::uint32_t pid) override {
        ++reads_;
        for (const auto& process : processes_) {
            if (process.pid == pid) {
                return process;
            }
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> last_started_id() override {
        if (failing_ || !tells_last_started_) {
            return std::nullopt;
        }
        return last_started_;
    }

    bool is_process(std::uint32_t id) override {
        return std::ranges::any_of(processes_,
                                   [id](const platform::RunningProcess& p) { return p.pid == id; });
    }

    // A system that does not tell the last id handed out.
    void hide_last_started() { tells_last_started_ = false; }

    // How many single processes were read.
    [[nodiscard]] int reads() const { return reads_; }

private:
    std::vector<platform::RunningProcess> processes_;
    bool failing_ = false;
    int refreshes_ = 0;
    int reads_ = 0;
    std::uint32_t last_started_ = 0;
    bool tells_last_started_ = true;
};

} // namespace vextral::desktop::testing
