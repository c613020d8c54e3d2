// The text buffer keeps its bytes whichever way it grows: in the heap, from
// the heap into a mapping of its own, and as a mapping. Large arrays live in
// mappings of their own that start on a huge page and go when freed.

#include "byte_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/page_advice.hpp"

#include <string>
#include <utility>

namespace tarno {
namespace {

TEST(ByteBuffer, KeepsItsBytesAcrossEveryWayOfGrowing) {
  std::string want;
  ByteBuffer buffer;
  // Appends of odd sizes cross the heap's sizes, the mapping threshold and
  // several remaps.
  for (int n = 0; want.size() < (std::size_t{5} << 20); ++n) {
    const std::string piece(1 + (n * 7919) % 40'000, static_cast<char>('a' + n % 26));
    buffer.append(piece);
    want += piece;
    ASSERT_EQ(buffer.size(), want.size());
  }
  EXPECT_EQ(buffer.view(), want);
  EXPECT_GE(buffer.capacity(), buffer.size());

  // Reserving room up front, then writing in place.
  ByteBuffer direct;
  direct.reserve(want.size() + 1);
  direct.resize_for_overwrite(want.size());
  std::copy(want.begin(), want.end(), direct.data());
  EXPECT_EQ(direct.view(), want);

  // A buffer of a set's size, grown again: as a daemon's read buffer is for
  // the next, larger save.
  ByteBuffer large;
  const std::string text((std::size_t{12} << 20) + 12'345, 't');
  large.append(text);
  large.reserve(std::size_t{25} << 20);
  EXPECT_EQ(large.view(), text);
  large.clear();
  large.reserve(std::size_t{40} << 20);
  large.append(want);
  EXPECT_EQ(large.view(), want);

  // Moves hand the storage over; the one moved into frees its own first.
  ByteBuffer small;
  small.append("short");
  small = std::move(buffer);
  EXPECT_EQ(small.view(), want);
  EXPECT_TRUE(buffer.empty());
  ByteBuffer taken(std::move(direct));
  EXPECT_EQ(taken.view(), want);
  taken.release();
  EXPECT_EQ(taken.capacity(), 0u);
  taken.append("again");
  EXPECT_EQ(taken.view(), "again");
}

// Whether any page of [data, data + size) is mapped.
bool any_mapped(const void* data, std::size_t size) {
  std::vector<unsigned char> resident(platform::whole_pages(size) / platform::whole_pages(1));
  return mincore(const_cast<void*>(data), platform::whole_pages(size), resident.data()) == 0;
}

TEST(LargeArrayAllocator, KeepsItsElementsOnHugePageBoundariesAndUnmapsThem) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  std::vector<std::uint64_t, platform::LargeArrayAllocator<std::uint64_t>> values;
  const void* mapping = nullptr;
  std::size_t mapped_bytes = 0;
  // Grown from the heap across the threshold and through several mappings.
  for (std::uint64_t n = 0; n < (std::uint64_t{3} << 20); ++n) {
    values.push_back(n * 2654435761u);
    if (values.capacity() * sizeof(std::uint64_t) >= (std::size_t{2} << 20) && values.data() != mapping) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHuge, 0u);
      if (mapping != nullptr) {
        EXPECT_FALSE(any_mapped(mapping, mapped_bytes));
      }
      mapping = values.data();
      mapped_bytes = values.capacity() * sizeof(std::uint64_t);
    }
  }
  for (std::uint64_t n = 0; n < values.size(); ++n) ASSERT_EQ(values[n], n * 2654435761u);
  ASSERT_TRUE(any_mapped(mapping, mapped_bytes));
  decltype(values)().swap(values);
  EXPECT_FALSE(any_mapped(mapping, mapped_bytes));

  // A text buffer's first mapping starts on a boundary too.
  ByteBuffer text;
  text.reserve((std::size_t{5} << 20) + 17);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text.data()) % kHuge, 0u);
}

}  // namespace
}  // namespace tarno
