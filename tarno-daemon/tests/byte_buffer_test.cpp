// The text buffer keeps its bytes whichever way it grows: in the heap, from
// the heap into a mapping of its own, and as a mapping.

#include "byte_buffer.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarno
