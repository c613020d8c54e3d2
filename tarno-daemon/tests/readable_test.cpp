#include "models/readable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "utf8.hpp"

namespace tarno::models {
namespace {

constexpr std::string_view kMark = "… #";

TEST(ReadableText, KeepsWhatPeopleReadAndCutsTheRestBetweenCharacters) {
  struct Case {
    std::string what;
    std::string text;
    bool cut;
  };
  const Case kCases[] = {
      {"empty", "", false},
      {"a name", "Bass & Drums", false},
      {"at the limit", std::string(kReadableBytes, 'a'), false},
      {"one byte past it", std::string(kReadableBytes + 1, 'a'), true},
      {"huge", std::string(8 << 20, 'a'), true},
      // Two-byte characters put a character across the cut.
      {"two-byte characters",
       [] {
         std::string s;
         while (s.size() <= kReadableBytes) s += "é";
         return s;
       }(),
       true},
      {"four-byte characters",
       [] {
         std::string s = "x";
         while (s.size() <= 2 * kReadableBytes) s += "🎹";
         return s;
       }(),
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string shown = readable_text(c.text);
    if (!c.cut) {
      EXPECT_EQ(shown, c.text);
      continue;
    }
    EXPECT_LE(shown.size(), kReadableBytes);
    EXPECT_TRUE(utf8::is_valid(shown));
    const std::size_t mark = shown.find(kMark);
    ASSERT_NE(mark, std::string::npos) << shown;
    EXPECT_TRUE(c.text.starts_with(shown.substr(0, mark))) << shown;
    EXPECT_GE(mark, kReadableBytes - kMark.size() - 8 - 3);  // at most one character less
    const std::string digits = shown.substr(mark + kMark.size());
    EXPECT_EQ(digits.size(), 8u);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
    // The same text is cut the same way, and a cut text stays as it is.
    EXPECT_EQ(readable_text(c.text), shown);
    EXPECT_EQ(readable_text(shown), shown);
  }
}

// What is not shown still counts: texts that differ only past the cut stay
// different, so a rename there is still a rename.
TEST(ReadableText, TextsThatDifferPastTheCutStayDifferent) {
  const std::string base(100'000, 'n');
  EXPECT_NE(readable_text(base + "1"), readable_text(base + "2"));
  EXPECT_NE(readable_text(base), readable_text(base + " "));
  EXPECT_EQ(readable_text(base + "1"), readable_text(std::string(base) + "1"));
}

}  // namespace
}  // namespace tarno::models
