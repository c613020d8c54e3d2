#pragma once
// The checks a spliced set passes before it is committed: it reads as a set,
// has no structure Live would reject or repair, and differs from the into
// version by exactly the applied changes. Pure computation; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "models/ast.hpp"
#include "splice/index.hpp"
#include "splice/plan.hpp"

namespace tarno::splice {

// The largest spliced text accepted: what the set reader accepts (256 MiB).
inline constexpr std::size_t kMaxSplicedBytes = 268'435'456;

// `into` and `from` are the models the plan was made from, `into_index` the
// index of the into text, `spliced` the apply's output and `applied` the
// plan's changes that it applied, in plan order. The first failing check
// ends the call with its text.
Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const DocIndex& into_index, std::string_view spliced,
                      const std::vector<SpliceChange>& applied);

// The PointeeId numbers of a text that find their definition in it: the
// references a splice must not leave dangling.
using ResolvedIds = std::unordered_set<std::uint64_t>;
ResolvedIds resolved_references(const DocIndex& index);

// The same checks with into's resolved references taken beforehand, so its
// text and tree can go before the spliced text is read.
Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const ResolvedIds& into_resolved, std::string_view spliced,
                      const std::vector<SpliceChange>& applied);

}  // namespace tarno::splice
