#include "vextral/core/shared_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

namespace vextral::core {

SharedText::SharedText(std::string_view text) {
    if (text.empty()) {
        return;
    }
    void* block = ::operator new(sizeof(Rep) + text.size());
    rep_ = new (block) Rep{1, text.size(), std::hash<std::string_view>{}(text)};
    std::memcpy(reinterpret_cast<char*>(rep_ + 1), text.data(), text.size());
}

void SharedText::retain() const noexcept {
    if (rep_ != nullptr) {
        rep_->references.fetch_add(1, std::memory_order_relaxed);
    }
}

void SharedText::release() noexcept {
    if (rep_ != nullptr && rep_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        rep_->~Rep();
        ::operator delete(rep_);
    }
    rep_ = nullptr;
}

// Direct-mapped: a slot holds the last text whose hash fell there. A list repeats a small set of
// names, so nearly every lookup hits, and a miss costs one allocation, as without the table.
struct SharedTextInterning::Table {
    static constexpr std::size_t slot_bits = 11;
    std::array<SharedText, std::size_t{1} << slot_bits> slots;
};

namespace {

thread_local SharedTextInterning* innermost = nullptr;

std::uint64_t load_up_to_8(const char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, count < 8 ? count : 8);
    return value;
}

// Cheap and good enough to spread names: both ends of the text and its length.
std::size_t slot_of(std::string_view text, std::size_t bits) {
    const std::size_t size = text.size();
    std::uint64_t hash = load_up_to_8(text.data(), size) * 0x9e3779b97f4a7c15ULL;
    if (size > 8) {
        hash ^= load_up_to_8(text.data() + size - 8, 8) * 0xc2b2ae3d27d4eb4fULL;
    }
    hash ^= size * 0x165667b19e3779f9ULL;
    hash ^= hash >> 29;
    hash *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(hash >> (64 - bits));
}

} // namespace

SharedTextInterning::SharedTextInterning() : table_(new Table), outer_(innermost) {
    innermost = this;
}

SharedTextInterning::~SharedTextInterning() {
    innermost = outer_;
    delete table_;
}

SharedText SharedTextInterning::share(std::string_view text) {
    if (innermost == nullptr || text.empty()) {
        return SharedText(text);
    }
    SharedText& slot = innermost->table_->slots[slot_of(text, Table::slot_bits)];
    if (slot.view() != text) {
        slot = SharedText(text);
    }
    return slot;
}

} // namespace vextral::core
