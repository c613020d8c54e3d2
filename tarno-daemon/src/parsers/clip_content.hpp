#pragma once
// The digest of a clip's music: what a listener would hear change, and
// nothing Live rewrites on its own. Live renumbers Ids on every save, a newer
// Live leaves out note attributes at their defaults, a moved project folder
// or a bandmate's computer changes where a sample lies, and a tempo change
// recomputes the warp markers of clips that are not warped; none of those
// changes the digest. Called by the set reader for every clip.

#include "models/ast.hpp"
#include "xml/xml.hpp"

namespace tarno::parsers::clip_content {

// SHA-256 over, in this order:
// - the notes: every note of every key as (key, time, duration, velocity,
//   off velocity, velocity deviation, probability, enabled), Live's defaults
//   filled in, sorted, so key-track order, key-track Ids and note ids do not
//   count; then per-note data (expression lists, probability groups) with
//   note ids replaced by the notes they name and Ids left out;
// - the sample: its file name and Live's size and CRC of the file, or, where
//   Live wrote neither, its path relative to the project;
// - the warping of an audio clip: whether it is warped and, only when it is,
//   its warp markers by their times.
// Numbers count by value ("1" and "1.0" are one). A clip with none of these
// parts has the digest of empty input.
models::ContentHash content_hash(const xml::Document& doc, xml::ElementId clip);

// The clip's two digests: `content` as content_hash gives it, and `played`,
// the same without the markers Live rewrites while the sound stays: the out
// marker and the hidden loop always, and the loop end of a clip that does
// not loop (Live moves it with every trim; the clip's length tells where it
// ends); and without its start marker (the loop start of a clip that does
// not loop, the start's offset into a loop), which the clip's start_marker
// holds: a trim from the left edge moves it on with the clip's start.
struct Digests {
  models::ContentHash content;
  models::ContentHash played;
};
Digests digests(const xml::Document& doc, xml::ElementId clip);

}  // namespace tarno::parsers::clip_content
