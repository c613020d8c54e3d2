#pragma once
// Which differences between two saves of a set are Live's own writing and
// not the musician's edit: the Ids Live renumbers and the counters that hand
// them out, where the window stands and what is selected, shown or armed,
// what was playing, the markers Live moves with a clip's end, and where a
// file was last found. One list, which every comparison of saves goes by:
// the reader's digests of what its model leaves out (the messages), the clip
// digests, the device hash and the merge engine's residues. Beside it, what
// the musician changes that nothing heard depends on (a device's or chain's
// name, a solo, colours, locators): messages leave it out, merges carry it.
// Every entry stands on a real save that wrote it without the musician.
// Pure functions and a walk over a parsed tree; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "digest/digest.hpp"
#include "models/ast.hpp"
#include "xml/xml.hpp"

namespace tarno::parsers::live_writing {

// What an element of a set is to a comparison of two saves.
enum class Kind : std::uint8_t {
  Edit,     // a difference here is the musician's edit
  Own,      // Live's own writing: never an edit
  Unheard,  // the musician's, but nothing heard depends on it
};

// The kind an element has by its local name alone. Some elements are
// Live's own writing only in their place (clip markers, a file's path);
// the functions below tell those.
Kind kind_of(std::string_view local_name);

// Attributes Live renumbers on every save: Ids and Uuids.
bool is_own_attribute(std::string_view name);

// A clip setting below the clip element ("Loop/OutMarker") that Live
// rewrites while the sound stays: the out marker and the hidden loop
// always, the loop end of a clip that does not loop (Live moves it with
// every trim; the clip's length tells where it ends).
bool is_own_clip_setting(std::string_view path, bool looping);

// What a FileRef says the file is: its name, and Live's own fingerprint of
// it (size and CRC) where Live wrote one, else its place relative to the
// project, else its path. The rest of a FileRef (absolute and relative
// paths beside a fingerprint, the alias data, the search hints, the pack it
// came from) only tells Live where to look: it changes when the project
// moves to another computer.
void append_file_identity(const xml::Document& doc, xml::ElementId file_ref, std::string& out);

// A 64-bit digest of the pieces fed, in order: the same pieces give the same
// value in every build, so digests can be stored and compared later. Not
// cryptographic: it compares versions of one set, which nobody crafts.
class Digest {
 public:
  static std::uint64_t hash(std::string_view piece);
  void add(std::string_view piece) { add_hashed(hash(piece), piece.size()); }
  // A piece whose hash() is known.
  void add_hashed(std::uint64_t piece_hash, std::size_t size);
  // An element's name, whose hash() is known.
  void name(std::string_view full, std::uint64_t full_hash) { add_hashed(full_hash, full.size()); }
  // Another digest, standing for what it digested.
  void digest(std::uint64_t value) { add_hashed(value, sizeof value); }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

// SHA-256 of the pieces fed, batched: a walk feeds many short ones.
class Sha256Feed {
 public:
  void add(std::string_view piece);
  void name(std::string_view full, std::uint64_t) { add(full); }
  void digest(std::uint64_t value);
  models::ContentHash finish();

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  void flush();
  digest::Hasher hasher_;
  std::string buffer_;
};

// What walks ask of each element name of one document, by name id: looked
// up once per document rather than once per element.
class Names {
 public:
  explicit Names(const xml::Document& doc);
  Kind kind(xml::ElementId e) const { return kinds_[doc_.name_id(e)]; }
  std::uint64_t hash(xml::ElementId e) const { return hashes_[doc_.name_id(e)]; }
  bool is_file_ref(xml::ElementId e) const { return marks_[doc_.name_id(e)] == kFileRef; }
  bool is_sample_ref(xml::ElementId e) const { return marks_[doc_.name_id(e)] == kSampleRef; }
  bool is_colour(xml::ElementId e) const { return marks_[doc_.name_id(e)] == kColour; }

 private:
  static constexpr std::uint8_t kFileRef = 1;
  static constexpr std::uint8_t kColour = 2;
  static constexpr std::uint8_t kSampleRef = 3;
  const xml::Document& doc_;
  std::vector<Kind> kinds_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint8_t> marks_;
};

// One walk over a subtree, feeding what the musician made into a digest:
// element names, attributes and the lines of texts in document order,
// without Live's own writing (and, unless asked for, what nothing heard
// depends on), a FileRef by what the file is and a SampleRef by its
// FileRef alone (the rest of it Live reads from the file: its length, its
// rate, its date, where it came from). `told` (sorted) are elements
// whose Value another comparison tells: one without children is left out
// whole, another keeps all but its Value. `skip` names subtrees walked on
// their own or carried whole; `stand_in` gives, for a subtree, a digest fed
// in its place (none: walked as any other). With `lanes_told`, the points
// of automation lanes are left out too, which the lanes' own comparison
// tells: an envelope event's Time and Value, a parameter's own events from
// the song's start on (Live 8 and 9). With `top_told`, so are the
// attributes of the element the walk starts at (a clip's Time, its start).
// Numbers are fed by their canonical text (models::canonical_number), so a
// float and another Live's rounding of it digest alike.
struct Walk {
  const xml::Document& doc;
  const Names& names;
  bool with_unheard = false;
  std::span<const xml::ElementId> told = {};
  std::function<bool(xml::ElementId)> skip = {};
  // The digests of the subtree's values and shape.
  std::function<std::optional<models::Unread>(xml::ElementId)> stand_in = {};
  bool lanes_told = false;
  bool top_told = false;

  // Sink: Digest or Sha256Feed.
  template <class Sink>
  void feed(xml::ElementId top, Sink& out) const;
  // Also feeds `shape` with what the walk writes, values aside: the
  // elements by their depth and names, their attributes by name. A list
  // counts by its first entry, so that one more entry of a kind it holds
  // (a Sampler's zone) keeps its shape.
  void feed(xml::ElementId top, Digest& out, Digest& shape) const;

 private:
  template <class Sink>
  void walk(xml::ElementId top, Sink& out, Digest* shape) const;
};

}  // namespace tarno::parsers::live_writing
