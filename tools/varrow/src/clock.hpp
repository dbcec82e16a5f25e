#pragma once

#include <chrono>

namespace varrow {

// Time as the polling loops see it; tests substitute a clock that advances only when slept on.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() override;
    void sleep_for(std::chrono::milliseconds duration) override;
};

} // namespace varrow
