#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vextral::desktop {

// A list that never changes once made, kept in chunks of `chunk_size` elements that lists share.
// The list with one element replaced (with_element) shares every chunk but that element's with the
// list it came from, so it costs one chunk's copy and a table of chunk pointers, not the whole
// list; whoever holds the older list keeps it as it was. Copies share every chunk. Reading an
// element takes two loads: the chunk's first element, then the element.
template <class T> class ChunkedList {
public:
    static constexpr std::size_t chunk_size = 256;

    ChunkedList() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a vector of elements is such a list.
    ChunkedList(std::vector<T> elements) : size_(elements.size()) {
        chunks_.reserve((size_ + chunk_size - 1) / chunk_size);
        for (std::size_t start = 0; start < size_; start += chunk_size) {
            const std::size_t end = std::min(size_, start + chunk_size);
            Chunk chunk;
            chunk.reserve(end - start);
            for (std::size_t i = start; i < end; ++i) {
                chunk.push_back(std::move(elements[i]));
            }
            add(std::make_shared<const Chunk>(std::move(chunk)));
        }
    }
    ChunkedList(std::initializer_list<T> elements) : ChunkedList(std::vector<T>(elements)) {}

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] const T& operator[](std::size_t index) const {
        assert(index < size_);
        return firsts_[index / chunk_size][index % chunk_size];
    }

    // The list with the element at `index` (below size()) replaced by `element`.
    [[nodiscard]] ChunkedList with_element(std::size_t index, T element) const {
        assert(index < size_);
        ChunkedList changed = *this;
        const std::size_t at = index / chunk_size;
        auto chunk = std::make_shared<Chunk>(*chunks_[at]);
        (*chunk)[index % chunk_size] = std::move(element);
        changed.firsts_[at] = chunk->data();
        changed.chunks_[at] = std::move(chunk);
        return changed;
    }

    // Element by element, whatever the chunks.
    friend bool operator==(const ChunkedList& a, const ChunkedList& b) { return std::ranges::equal(a, b); }
    friend bool operator==(const ChunkedList& a, const std::vector<T>& b) { return std::ranges::equal(a, b); }

    // The elements in list order, one span per chunk: for writers that take them as they come.
    [[nodiscard]] std::vector<std::span<const T>> pieces() const {
        std::vector<std::span<const T>> spans;
        spans.reserve(chunks_.size());
        for (const auto& chunk : chunks_) {
            spans.emplace_back(*chunk);
        }
        return spans;
    }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const ChunkedList* list, std::size_t index) : list_(list), index_(index) {}
        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        reference operator[](difference_type n) const { return (*list_)[index_ + n]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        const_iterator& operator--() {
            --index_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator before = *this;
            --index_;
            return before;
        }
        const_iterator& operator+=(difference_type n) {
            index_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            index_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        const ChunkedList* list_ = nullptr;
        std::size_t index_ = 0;
    };

    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size_}; }

private:
    using Chunk = std::vector<T>;

    void add(std::shared_ptr<const Chunk> chunk) {
        firsts_.push_back(chunk->data());
        chunks_.push_back(std::move(chunk));
    }

    std::vector<std::shared_ptr<const Chunk>> chunks_;
    // chunks_[i]->data(), beside them: a lookup need not go through the shared pointer.
    std::vector<const T*> firsts_;
    std::size_t size_ = 0;
};

} // namespace vextral::desktop
