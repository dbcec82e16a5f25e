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
//
// A list made from a vector keeps the vector's own array, shrunk to its elements, and its chunks
// are pieces of it: nothing is copied, and the array is one allocation, as large as the list,
// which the allocator maps on its own and hands back whole when the last list using it goes.
// Chunks of their own (a few tens of KB each, from the heap among the elements' texts) left the
// heap's pages a little fuller of holes after every refresh, and the resident peak grew with
// them. A chunk replaced by with_element is a copy of its own; the array stays while any list
// uses any chunk of it, so a list with k chunks replaced holds at most k chunks more than one
// array.
template <class T> class ChunkedList {
public:
    static constexpr std::size_t chunk_size = 256;

    ChunkedList() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a vector of elements is such a list.
    ChunkedList(std::vector<T> elements) : size_(elements.size()) {
        // A vector read element by element has room for up to twice its elements.
        elements.shrink_to_fit();
        const auto array = std::make_shared<const std::vector<T>>(std::move(elements));
        chunks_.reserve((size_ + chunk_size - 1) / chunk_size);
        for (std::size_t start = 0; start < size_; start += chunk_size) {
            chunks_.emplace_back(array, array->data() + start);
        }
    }
    ChunkedList(std::initializer_list<T> elements) : ChunkedList(std::vector<T>(elements)) {}

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] const T& operator[](std::size_t index) const {
        assert(index < size_);
        return chunks_[index / chunk_size].get()[index % chunk_size];
    }

    // The list with the element at `index` (below size()) replaced by `element`.
    [[nodiscard]] ChunkedList with_element(std::size_t index, T element) const {
        assert(index < size_);
        ChunkedList changed = *this;
        const std::size_t at = index / chunk_size;
        const T* first = chunks_[at].get();
        auto chunk = std::make_shared<std::vector<T>>(first, first + chunk_length(at));
        (*chunk)[index % chunk_size] = std::move(element);
        changed.chunks_[at] = std::shared_ptr<const T>(chunk, chunk->data());
        return changed;
    }

    // Element by element, whatever the chunks.
    friend bool operator==(const ChunkedList& a, const ChunkedList& b) { return std::ranges::equal(a, b); }
    friend bool operator==(const ChunkedList& a, const std::vector<T>& b) { return std::ranges::equal(a, b); }

    // The elements in list order, one span per chunk: for writers that take them as they come.
    [[nodiscard]] std::vector<std::span<const T>> pieces() const {
        std::vector<std::span<const T>> spans;
        spans.reserve(chunks_.size());
        for (std::size_t at = 0; at < chunks_.size(); ++at) {
            spans.emplace_back(chunks_[at].get(), chunk_length(at));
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
    [[nodiscard]] std::size_t chunk_length(std::size_t at) const {
        return std::min(chunk_size, size_ - at * chunk_size);
    }

    // Each the first element of its chunk, owning (or sharing) the memory the chunk lives in: a
    // lookup reads the pointer itself, never the owner's count.
    std::vector<std::shared_ptr<const T>> chunks_;
    std::size_t size_ = 0;
};

} // namespace vextral::desktop
