#pragma once
// The edits that make one text of another, found line by line. Two versions
// of a set share nearly all their lines, so this costs about what comparing
// them does. The edits are not minimal, only true: each changed line is cut
// down to the bytes that differ (a value inside a start tag), and lines
// added or removed are whole lines, which is what lets edited_tree keep the
// rest of a tree.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "xml/xml.hpp"

namespace tarno::xml {

struct DiffLimits {
  std::size_t max_changed_bytes = 0;  // bytes inside edits, old and new together
  std::size_t max_edits = 0;
};

// The edits, in order and apart, that turn `old_text` into `new_text`; none
// at all for equal texts. Nothing once they would pass the limits: texts
// that far apart are read on their own faster.
std::optional<std::vector<TextEdit>> edits_between(std::string_view old_text,
                                                   std::string_view new_text,
                                                   const DiffLimits& limits);

}  // namespace tarno::xml
