#pragma once
// The digest of a clip's music: what a listener would hear change, and
// nothing Live rewrites on its own. Live renumbers Ids on every save, a newer
// Live leaves out note attributes at their defaults, a moved project folder
// or a bandmate's computer changes where a sample lies, a tempo change
// recomputes the warp markers of clips that are not warped, and Live moves
// a clip's out marker and hidden loop as it likes; none of those changes the
// digest. Called by the set reader for every clip.

#include <cstdint>
#include <vector>

#include "models/ast.hpp"
#include "xml/xml.hpp"

namespace tarno::parsers::clip_content {

// SHA-256 over, in this order:
// - the notes: every note of every key as (key, time, duration, velocity,
//   off velocity, velocity deviation, probability, enabled), Live's defaults
//   filled in, sorted, so key-track order, key-track Ids and note ids do not
//   count; then per-note data (expression lists, probability groups) with
//   note ids replaced by the notes they name and Ids left out;
// - the sample: what the file is (live_writing::append_file_identity);
// - the warping of an audio clip: whether it is warped and, only when it is,
//   its warp markers by their times;
// - how it plays them (loop, pitch, gain, warp mode, groove, fades), without
//   the markers Live rewrites on its own (live_writing::is_own_clip_setting);
// - its envelopes, by the parameters they drive.
// Numbers count by value ("1" and "1.0" are one). A clip with none of these
// parts has the digest of empty input.
models::ContentHash content_hash(const xml::Document& doc, xml::ElementId clip);

// The clip's two digests: `content` as content_hash gives it, and `played`,
// the same without its start marker (the loop start of a clip that does
// not loop, the start's offset into a loop), which the clip's start_marker
// holds: a trim from the left edge moves it on with the clip's start.
// `loop_free` leaves out the loop and every marker too: what the clip holds
// beside them, which a loop switched (Live moves the markers with it) leaves
// as it was.
struct Digests {
  models::ContentHash content;
  models::ContentHash played;
  std::uint64_t loop_free = 0;
};
Digests digests(const xml::Document& doc, xml::ElementId clip);
// The elements below the clip whose subtrees content_hash reads, in
// document order.
std::vector<xml::ElementId> read_parts(const xml::Document& doc, xml::ElementId clip);

}  // namespace tarno::parsers::clip_content
