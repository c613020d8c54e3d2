#pragma once
// The applying half of a change-by-change merge: turns the approved from-side
// changes of a plan into byte-range edits of the into set's XML text (copied
// values, transplanted elements with fresh pointee and structural ids,
// deleted elements, inserted elements), applied in one pass. Untouched bytes
// stay as they are. Pure computation; any thread.

#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "byte_buffer.hpp"
#include "error.hpp"
#include "splice/index.hpp"
#include "splice/plan.hpp"

namespace tarno::splice {

// The change ids to apply; only from-side changes are looked up in it.
struct ApprovalSet {
  std::unordered_set<std::string> ids;
  static ApprovalSet from_ids(const std::vector<std::string>& ids);
  bool contains(const std::string& id) const { return ids.contains(id); }
};

enum class SkipReason { AlreadyApplied, ReferencesOutside, NoEmptySlot, TargetChanged };
// "already applied on the other side", "references content outside what was
// added", "no empty clip slot left on that track", "its target changed too
// much to place automatically".
std::string_view to_text(SkipReason reason);

struct KeptValues {
  std::string change;  // the whole track's change id
  models::TrackId track;
  std::vector<models::SemanticDelta> deltas;
  std::vector<TrackPart> parts;  // into's pieces, values all
};

struct ApplyOutcome {
  ByteBuffer xml;
  // The edits that made `xml` of the into text, in order; none when tracks
  // moved, which rearranges the text after them.
  std::optional<std::vector<xml::TextEdit>> edits;
  std::vector<std::string> applied;                          // in plan order
  std::vector<std::pair<std::string, SkipReason>> skipped;  // in plan order
  // Tracks taken whole that are not from's as it is, as written, by change
  // id: where pointee ids had to be renumbered, their clips' envelopes and
  // their devices name the new numbers, and where into's values were put
  // back their devices hold them, so their hashes are no longer from's.
  std::vector<std::pair<std::string, models::Track>> tracks_as_written;
  // The values of into's a track taken whole keeps: the changes whose
  // subject it holds as into has it, by change id of the whole track.
  std::vector<KeptValues> kept;
  // Clip envelopes of into's that went with a device an approved change
  // removed: (track, where the envelope began in into's text).
  std::vector<std::pair<std::string, std::size_t>> dropped_clip_lanes;
  // Clips taken from from that keep into's envelopes of a device from
  // removed and the merge keeps (clip_lane_key): not from's as it is.
  std::vector<std::string> clips_keeping_lanes;
};
// How the lists of clips above name a clip.
inline std::string clip_lane_key(std::string_view track, std::string_view clip) {
  std::string key(track);
  key += '\x1f';
  key += clip;
  return key;
}

// The into text with the approved changes of `plan` spliced in. The indexes
// are of the two sides' decompressed texts, the plan made from the same
// versions. Errors mean plan and documents disagree ("splice plan bug: …")
// or an id counter ran out; nothing is written then.
// `from_done`, when given, runs once nothing more is read of `from`, before
// the output is written, so the caller can free that side first; the
// output is written in the memory it hands back (a text no longer needed,
// whose pages are in already), or in fresh memory when that holds none.
using FromDone = std::function<ByteBuffer()>;
Result<ApplyOutcome> apply(const DocIndex& into, const DocIndex& from, const SplicePlan& plan,
                           const ApprovalSet& approvals, const FromDone& from_done = {});
// The same from the two texts; errors "splice apply: from_xml failed to
// parse" and "splice apply: into_xml failed to parse" over the index's.
Result<ApplyOutcome> apply(std::string_view into_xml, std::string_view from_xml,
                           const SplicePlan& plan, const ApprovalSet& approvals);

// An element of the from text with its pointee ids renumbered from `first`.
struct Transplant {
  std::string text;
  std::uint64_t count = 0;         // ids given out
  std::uint64_t highest_kept = 0;  // the largest id that kept its number, 0 when none
  std::uint64_t next_free = 0;     // the number after the last one given out
};
// How a transplant treats its pointee ids; empty rules renumber every
// definition and refuse every reference out of the element.
struct FixupRules {
  // A reference to this number outside the element stays as written.
  std::function<bool(std::uint64_t)> resolves_outside;
  // A definition of this number keeps it.
  std::function<bool(std::uint64_t)> keeps_number;
  // Elements inside it that a replacement puts another in place of whole:
  // their ids go with them.
  std::vector<xml::ByteRange> replaced;
  // The ids the replacing elements define: a reference to one stands as
  // written, a definition of one elsewhere takes a fresh number.
  std::unordered_set<std::uint64_t> replacing;
};
// Text put in place of ranges of the element's own text (attribute values
// its ids are not in, or the elements the rules name), by offsets in from's
// text.
using Replacements = std::vector<std::pair<xml::ByteRange, std::string>>;
// None when the element refers (PointeeId) to a pointee outside itself that
// the rules do not let stand; an error when the numbers would pass the
// largest 64-bit value, or a replacement lies outside the element or over
// an id.
Result<std::optional<Transplant>> fixup_ids(const DocIndex& from, ElementId element,
                                            std::uint64_t first, const FixupRules& rules = {},
                                            const Replacements& replacements = {});

}  // namespace tarno::splice
