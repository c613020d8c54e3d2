/*
 * Checks how Error builds its message from a chain of contexts, and how Result carries either a
 * value or an error up through TARNO_TRY_ASSIGN and context().
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace tarno {
namespace {

// Returns an Error for zero and negative input and the value otherwise, so the tests below can
// drive both branches.
Result<int> parse_positive(int v) {
  if (v <= 0) return Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  // When the parse fails, this returns the same error from doubled at once, and the doubling below
  // never runs.
  TARNO_TRY_ASSIGN(x, parse_positive(v));
  return x * 2;
}

TEST(Error, ChainPrintsOuterFirst) {
  // Each context() wraps the one before it, so the last one added is printed first, with ": "
  // between the parts.
  Error e = Error("No such file or directory").context("Failed to read 'Song.als'").context("Save failed");
  EXPECT_EQ(e.message(), "Save failed: Failed to read 'Song.als': No such file or directory");
  EXPECT_EQ(posix_error("open 'x'", ENOENT).message(), "open 'x': No such file or directory");
}

TEST(Result, PropagatesErrorsAndValues) {
  EXPECT_EQ(*doubled(4), 8);
  // context() on a failed Result prefixes the inner message, giving "outer: not positive".
  auto bad = doubled(-1).context("outer");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "outer: not positive");
}

}  // namespace
}  // namespace tarno
