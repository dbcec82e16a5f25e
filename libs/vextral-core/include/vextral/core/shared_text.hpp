#pragma once

#include "vextral/core/json_record.hpp"

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vextral::core {

// An immutable text whose copies share one block: a copy adds a reference instead of copying the
// bytes. For texts a list repeats thousands of times (a mod's name in every list naming the mod).
// Safe to copy and read from several threads at once, like a const std::string.
class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::string_view text); // NOLINT(google-explicit-constructor): stands for the text
    SharedText(const char* text)
        : SharedText(std::string_view(text)) {} // NOLINT(google-explicit-constructor)
    SharedText(const std::string& text)
        : SharedText(std::string_view(text)) {} // NOLINT(google-explicit-constructor)
    SharedText(const SharedText& other) noexcept : rep_(other.rep_) { retain(); }
    SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText(other).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedText() {
        // Most texts that end are moved-from or empty: no call for those.
        if (rep_ != nullptr) {
            release();
        }
    }

    void swap(SharedText& other) noexcept { std::swap(rep_, other.rep_); }

    [[nodiscard]] std::string_view view() const noexcept {
        return rep_ == nullptr ? std::string_view() : std::string_view(text_of(rep_), rep_->size);
    }
    operator std::string_view() const noexcept { return view(); } // NOLINT(google-explicit-constructor)
    [[nodiscard]] std::string str() const { return std::string(view()); }
    [[nodiscard]] const char* data() const noexcept { return view().data(); }
    [[nodiscard]] std::size_t size() const noexcept { return rep_ == nullptr ? 0 : rep_->size; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    // std::hash<std::string_view> of the text, computed once when the block was made: a list hashes
    // the same few hundred names thousands of times.
    [[nodiscard]] std::size_t hash() const noexcept {
        return rep_ == nullptr ? std::hash<std::string_view>{}(std::string_view()) : rep_->hash;
    }
    // Whether both hold the very same block (not only equal texts).
    [[nodiscard]] bool shares(const SharedText& other) const noexcept { return rep_ == other.rep_; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.rep_ == b.rep_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return a.view() <=> b.view();
    }

private:
    friend class SharedTextInterning;

    struct Rep {
        std::atomic<std::size_t> references;
        std::size_t size;
        std::size_t hash;
    };
    static const char* text_of(const Rep* rep) noexcept { return reinterpret_cast<const char*>(rep + 1); }
    void retain() const noexcept;
    void release() noexcept;

    Rep* rep_ = nullptr;
};

// While one lives on a thread, texts read there through JsonCodec<SharedText> that equal one read
// shortly before share its block: a server list names the same few hundred mods thousands of times.
// Texts stay held until it ends, so it lives only as long as one document is read.
class SharedTextInterning {
public:
    SharedTextInterning();
    ~SharedTextInterning();
    SharedTextInterning(const SharedTextInterning&) = delete;
    SharedTextInterning& operator=(const SharedTextInterning&) = delete;

    // The text of the innermost interning on this thread, or a new one when there is none.
    [[nodiscard]] static SharedText share(std::string_view text);

    // A text read under a key that nearly always comes with the same text (a mod's name under its
    // Workshop id) can be remembered with its source, the bytes it was read from (escapes and all),
    // so that the same key and source later give the text without reading the source again.
    //
    // The text last remembered under `key` when `written` starts with the source it came from,
    // whose length `source_size` then gives; false when there is none or no interning lives on this
    // thread.
    [[nodiscard]] static bool recall(std::uint64_t key, std::string_view written, SharedText& out,
                                     std::size_t& source_size);
    // Remembers `text`, read from `source`, under `key` in place of what was; a source too long to
    // keep is not remembered.
    static void remember(std::uint64_t key, std::string_view source, const SharedText& text);

private:
    struct Table;
    Table* table_;
    SharedTextInterning* outer_;
};

template <> struct JsonCodec<SharedText> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, SharedText& out) {
        if (std::string_view fast; reader.try_read_string_view(fast)) {
            out = SharedTextInterning::share(fast);
            return {};
        }
        const auto value = reader.read_string_view();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = SharedTextInterning::share(*value);
        return {};
    }
    static void write(JsonWriter& writer, const SharedText& value) { writer.string(value.view()); }
};

} // namespace vextral::core

template <> struct std::hash<vextral::core::SharedText> {
    std::size_t operator()(const vextral::core::SharedText& text) const noexcept { return text.hash(); }
};

template <> struct fmt::formatter<vextral::core::SharedText> : fmt::formatter<std::string_view> {
    template <class Context> auto format(const vextral::core::SharedText& text, Context& context) const {
        return fmt::formatter<std::string_view>::format(text.view(), context);
    }
};
