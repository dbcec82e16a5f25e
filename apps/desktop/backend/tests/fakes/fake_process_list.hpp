#pragma once

#include "platform/process_list.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vextral::desktop::testing {

// A process list that answers what the test put in it and counts the refreshes.
class FakeProcessList final : public platform::ProcessList {
public:
    explicit FakeProcessList(std::vector<platform::RunningProcess> processes)
        : processes_(std::move(processes)) {}
    FakeProcessList() = default;

    void set(std::vector<platform::RunningProcess> processes) { processes_ = std::move(processes); }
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

    // How many single processes were read.
    [[nodiscard]] int reads() const { return reads_; }

private:
    std::vector<platform::RunningProcess> processes_;
    bool failing_ = false;
    int refreshes_ = 0;
    int reads_ = 0;
};

} // namespace vextral::desktop::testing
