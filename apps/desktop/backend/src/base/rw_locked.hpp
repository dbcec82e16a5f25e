#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vextral::desktop {

// A value behind a reader-writer lock that can only be reached while the lock is held. These are
// thread-blocking locks: hold them for a copy or a few fields, never across an await.
template <class T> class RwLocked {
public:
    template <class... Args> explicit RwLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    class Read {
    public:
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

    private:
        friend class RwLocked;
        Read(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
        std::shared_lock<std::shared_mutex> lock_;
        const T* value_;
    };

    class Write {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class RwLocked;
        Write(std::shared_mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::shared_mutex> lock_;
        T* value_;
    };

    [[nodiscard]] Read read() const { return Read(mutex_, value_); }
    [[nodiscard]] Write write() { return Write(mutex_, value_); }

private:
    mutable std::shared_mutex mutex_;
    T value_;
};

} // namespace vextral::desktop
