#pragma once
// Texts from a set as people read them. A set may hold a name of any
// length; cut here, none makes a commit message, a plan row or a reply grow
// with it. The set reader cuts the names it takes into the model; texts that
// identify things (ids, element names), which the model must keep whole, are
// cut where they are written into words. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarno::models {

// The most bytes a text from a set is shown with, its cut mark included.
inline constexpr std::size_t kReadableBytes = 256;

// `text` whole when it holds at most kReadableBytes bytes. A longer one is
// cut between characters and ends in "… #" and eight hexadecimal digits of a
// digest of the whole text, kReadableBytes bytes at most in all: two texts
// that differ only past the cut still differ, so a rename there is still a
// rename. A text already cut comes back as it is.
std::string readable_text(std::string_view text);

}  // namespace tarno::models
