#pragma once

#include "platform/process_list.hpp"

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

private:
    std::vector<platform::RunningProcess> processes_;
    bool failing_ = false;
    int refreshes_ = 0;
};

} // namespace vextral::desktop::testing
