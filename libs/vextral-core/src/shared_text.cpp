#include "vextral/core/shared_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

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

// Two ways per set: a set holds the last two texts whose hash fell there, the latest used first. A
// list repeats a small set of names, so nearly every lookup hits, and a miss costs one allocation,
// as without the table; with one way, two popular names meeting in a slot would push each other
// out on every turn and allocate each time.
//
// A text entering a slot takes a large advance of references in one atomic step, and each copy the
// slot hands out then draws on that advance with a plain increment; leaving the slot returns what
// was not drawn. The count so never falls to zero while the slot holds the text, even when copies
// handed out end before then, and the texts a list shares cost no atomic operation per name. Only
// this thread sees the slot, and every copy handed out is accounted for before the table ends.
struct SharedTextInterning::Table {
    static constexpr std::size_t set_bits = 10;
    static constexpr std::size_t advance = std::size_t{1} << 40;

    struct Slot {
        SharedText text;
        std::size_t drawn = 0;
    };

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() {
        for (Slot& slot : slots) {
            settle(slot);
        }
    }

    static void settle(Slot& slot) noexcept {
        if (slot.text.rep_ != nullptr) {
            slot.text.rep_->references.fetch_sub(advance - slot.drawn, std::memory_order_acq_rel);
        }
        slot.drawn = 0;
    }

    static void enter(Slot& slot, std::string_view text) {
        settle(slot);
        slot.text = SharedText(text);
        slot.text.rep_->references.fetch_add(advance, std::memory_order_relaxed);
    }

    static SharedText draw(Slot& slot) noexcept {
        if (slot.drawn == advance - 1) [[unlikely]] {
            slot.text.rep_->references.fetch_add(slot.drawn, std::memory_order_relaxed);
            slot.drawn = 0;
        }
        ++slot.drawn;
        SharedText copy;
        copy.rep_ = slot.text.rep_;
        return copy;
    }

    std::array<Slot, std::size_t{2} << set_bits> slots;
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
    Table::Slot* set = &innermost->table_->slots[2 * slot_of(text, Table::set_bits)];
    if (set[0].text.view() != text) {
        if (set[1].text.view() != text) {
            Table::settle(set[1]);
            set[1] = std::move(set[0]);
            set[0] = Table::Slot{};
            Table::enter(set[0], text);
        } else {
            std::swap(set[0], set[1]);
        }
    }
    return Table::draw(set[0]);
}

} // namespace vextral::core
