#include "vextral/core/shared_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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
        if (keyed != nullptr) {
            for (std::size_t i = 0; i < std::size_t{2} << keyed_set_bits; ++i) {
                settle(keyed[i].slot);
            }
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

    // A text remembered by key, with its source inline so that recalling it reads this one cache
    // line and never the text's block. The sets work as those of texts do, keyed by the key alone,
    // and are made on the first text remembered: most readings remember none.
    struct alignas(64) KeyedSlot {
        std::uint64_t key = 0;
        Slot slot;
        std::uint8_t source_size = 0;
        std::array<char, 64 - sizeof(std::uint64_t) - sizeof(Slot) - 1> source{};
    };
    static_assert(sizeof(KeyedSlot) == 64);
    static constexpr std::size_t keyed_set_bits = 10;
    static constexpr std::size_t keyed_source_limit = std::tuple_size_v<decltype(KeyedSlot::source)>;

    static void hold(Slot& slot, const SharedText& text) {
        settle(slot);
        slot.text = text;
        slot.text.rep_->references.fetch_add(advance, std::memory_order_relaxed);
    }

    static KeyedSlot* keyed_set(KeyedSlot* keyed, std::uint64_t key) {
        return keyed + 2 * static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> (64 - keyed_set_bits));
    }

    std::array<Slot, std::size_t{2} << set_bits> slots;
    std::unique_ptr<KeyedSlot[]> keyed;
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

// Sources are short: word compares inline beat a library call. `n` is at most the source limit.
bool equal_source(const char* a, const char* b, std::size_t n) {
    if (n < 8) {
        for (std::size_t at = 0; at < n; ++at) {
            if (a[at] != b[at]) {
                return false;
            }
        }
        return true;
    }
    for (std::size_t at = 0; at + 8 < n; at += 8) {
        if (load_up_to_8(a + at, 8) != load_up_to_8(b + at, 8)) {
            return false;
        }
    }
    return load_up_to_8(a + n - 8, 8) == load_up_to_8(b + n - 8, 8);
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

bool SharedTextInterning::recall(std::uint64_t key, std::string_view written, SharedText& out,
                                 std::size_t& source_size) {
    if (innermost == nullptr || innermost->table_->keyed == nullptr) {
        return false;
    }
    // A hit stays in its way: two keys of one set taking turns would otherwise swap them each time.
    Table::KeyedSlot* set = Table::keyed_set(innermost->table_->keyed.get(), key);
    for (int way = 0; way < 2; ++way) {
        Table::KeyedSlot& slot = set[way];
        if (slot.key == key && slot.source_size <= written.size() && slot.slot.text.rep_ != nullptr &&
            equal_source(slot.source.data(), written.data(), slot.source_size)) {
            out = Table::draw(slot.slot);
            source_size = slot.source_size;
            return true;
        }
    }
    return false;
}

void SharedTextInterning::remember(std::uint64_t key, std::string_view source, const SharedText& text) {
    if (innermost == nullptr || text.empty() || source.size() > Table::keyed_source_limit) {
        return;
    }
    Table& table = *innermost->table_;
    if (table.keyed == nullptr) {
        table.keyed = std::make_unique<Table::KeyedSlot[]>(std::size_t{2} << Table::keyed_set_bits);
    }
    Table::KeyedSlot* set = Table::keyed_set(table.keyed.get(), key);
    // A key holds one way at most: its new text takes the place of its old one.
    if (set[1].key == key || set[0].key != key) {
        std::swap(set[0], set[1]);
    }
    Table::KeyedSlot& slot = set[0];
    slot.key = key;
    Table::hold(slot.slot, text);
    slot.source_size = static_cast<std::uint8_t>(source.size());
    std::memcpy(slot.source.data(), source.data(), source.size());
}

} // namespace vextral::core
