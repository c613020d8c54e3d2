#pragma once
// The checks a spliced set passes before it is committed: it reads as a set,
// has no structure Live would reject or repair, and differs from the into
// version by exactly the applied changes. Pure computation; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error.hpp"
#include "models/ast.hpp"
#include "splice/apply.hpp"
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

// What validation asks of the into text, taken beforehand so that text and
// its tree can go before the spliced text is read.
struct IntoFacts {
  // The PointeeId numbers that find their definition in it: the references
  // a splice must not leave dangling.
  std::unordered_set<std::uint64_t> resolved;
  // The most send holders a track has: Live keeps the holders of return
  // tracks that were deleted, so a set it saved may have more than returns.
  std::size_t send_holders = 0;
  // Tracks already in a group the set lacks: left as they are.
  std::unordered_set<std::string> in_missing_groups;
  // Groups whose tracks already stood apart: left as they are.
  std::unordered_set<std::string> groups_apart;
  // Tracks whose arrangement clips already claimed one stretch: left as
  // they are.
  std::unordered_set<std::string> clips_overlapping;
  // Clips whose envelopes went with a device an approved change removed
  // (clip_lane_key): their content differs by that alone. Known once the
  // edits are made (clips_losing_lanes).
  std::unordered_set<std::string> clips_losing_lanes;
  // Clips taken from the other side that kept into's envelopes of a device
  // the merge keeps (ApplyOutcome::clips_keeping_lanes): their content is
  // neither side's.
  std::unordered_set<std::string> clips_keeping_lanes;
};
IntoFacts into_facts(const DocIndex& into_index);
// The clips of `into` that hold the envelopes an apply dropped
// (ApplyOutcome::dropped_clip_lanes), as IntoFacts keeps them.
std::unordered_set<std::string> clips_losing_lanes(const models::ProjectAst& into, const DocIndex& into_index,
                                                   const std::vector<std::pair<std::string, std::size_t>>& dropped);

// What validation expects of the tracks a splice took whole and keeping
// into's values (ApplyOutcome::kept): from's track holding them as `into`
// has them, in `from`. Before expect_as_written.
void expect_kept(const std::vector<KeptValues>& kept, const models::ProjectAst& into,
                 models::ProjectAst& from);

// What validation expects of the tracks a splice took whole and wrote
// other than from has them (ApplyOutcome::tracks_as_written): each as it
// was written, in place of from's track in `applied` and in `from`.
void expect_as_written(const std::vector<std::pair<std::string, models::Track>>& written,
                       std::vector<SpliceChange>& applied, models::ProjectAst& from);

Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const IntoFacts& into_facts, std::string_view spliced,
                      const std::vector<SpliceChange>& applied);
// The same parsing the spliced text into the memory of `storage` (a tree no
// longer needed, of a set of about that size): fresh pages cost more than
// the parse's own work on them. Given `names`, a change the result lacks or
// holds beyond the applied ones is told over the check's text in the commit
// lines' words, as the musician reads it.
Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const IntoFacts& into_facts, std::string_view spliced,
                      const std::vector<SpliceChange>& applied, xml::Document storage,
                      const models::NameMap* names = nullptr);
// The same reading the spliced text's tree off into's tree and the edits
// that made the spliced text of into's (ApplyOutcome::edits), which reads
// again only what they touch, into the memory of `storage`. `into_done`
// runs once nothing more is read of into's tree and text, so the caller
// can free them.
Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const IntoFacts& into_facts, std::string_view spliced,
                      const std::vector<SpliceChange>& applied, const xml::Document& into_tree,
                      std::span<const xml::TextEdit> edits, xml::Document storage,
                      const std::function<void()>& into_done, const models::NameMap* names = nullptr);

}  // namespace tarno::splice
