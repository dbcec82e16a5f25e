#include "base/chunked_list.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace vextral::desktop {
namespace {

std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        // Longer than the small-string buffer, so an element's text lives where the element put it.
        texts.push_back("element number " + std::to_string(i) + " of the list");
    }
    return texts;
}

// Sizes around the chunk's: every element where it was given, in order, by index and by iteration.
TEST(ChunkedList, HoldsEveryElementInOrderWhateverItsSize) {
    constexpr std::size_t chunk = ChunkedList<std::string>::chunk_size;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 17}) {
        SCOPED_TRACE(size);
        const auto texts = numbered(size);
        const ChunkedList<std::string> list(texts);
        ASSERT_EQ(list.size(), size);
        EXPECT_EQ(list.empty(), size == 0);
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(list[i], texts[i]);
        }
        EXPECT_TRUE(std::ranges::equal(list, texts));
        std::size_t in_pieces = 0;
        for (const auto piece : list.pieces()) {
            EXPECT_LE(piece.size(), chunk);
            for (const auto& text : piece) {
                ASSERT_EQ(text, texts[in_pieces++]);
            }
        }
        EXPECT_EQ(in_pieces, size);
    }
}

// The list with one element replaced: that element new, every other one the very same object as in
// the list it came from (nothing else copied), and the older list unchanged for whoever holds it.
TEST(ChunkedList, ReplacingOneElementCopiesOnlyItsChunk) {
    constexpr std::size_t chunk = ChunkedList<std::string>::chunk_size;
    const std::size_t size = 3 * chunk + 17;
    const auto texts = numbered(size);
    const ChunkedList<std::string> before(texts);
    for (const std::size_t index : {std::size_t{0}, chunk - 1, chunk, 2 * chunk + 5, size - 1}) {
        SCOPED_TRACE(index);
        const auto after = before.with_element(index, "replaced");
        ASSERT_EQ(after.size(), size);
        EXPECT_EQ(after[index], "replaced");
        EXPECT_EQ(before[index], texts[index]);
        for (std::size_t i = 0; i < size; ++i) {
            if (i == index) {
                continue;
            }
            ASSERT_EQ(after[i], texts[i]);
            const bool same_chunk = i / chunk == index / chunk;
            ASSERT_EQ(&after[i] == &before[i], !same_chunk) << i;
        }
    }
}

// A list made from a vector of exactly its elements keeps them where the vector held them, one
// array: chunks allocated one by one among the elements' texts left the heap fuller of holes after
// every refresh of the server list.
TEST(ChunkedList, AListMadeFromAVectorKeepsItsArray) {
    auto texts = numbered(3 * ChunkedList<std::string>::chunk_size + 17);
    texts.shrink_to_fit();
    const std::string* array = texts.data();
    const ChunkedList<std::string> list(std::move(texts));
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(&list[i], array + i) << i;
    }
}

TEST(ChunkedList, IteratorsAreRandomAccess) {
    const ChunkedList<int> list = [] {
        std::vector<int> numbers(700);
        std::iota(numbers.begin(), numbers.end(), 0);
        return ChunkedList<int>(numbers);
    }();
    static_assert(std::random_access_iterator<ChunkedList<int>::const_iterator>);
    EXPECT_EQ(list.end() - list.begin(), 700);
    EXPECT_EQ(*(list.begin() + 300), 300);
    EXPECT_EQ(list.begin()[511], 511);
    EXPECT_TRUE(std::ranges::is_sorted(list));
    EXPECT_EQ(std::ranges::lower_bound(list, 600) - list.begin(), 600);
}

} // namespace
} // namespace vextral::desktop
