#pragma once
// Which differences between two saves of a set are not the musician's edit,
// decided by what each thing is (What): Live's own writing (what a window
// shows, what is selected, where a window stands, how a value is drawn,
// what plays, what Live knows about a device or a file and where it found
// it, its counters, what it derives from other values and keeps for
// itself), and what the musician sets that nothing heard depends on
// (names, colours, solo and audition switches, MIDI maps, editing aids).
// One rule, by name and by kind, which every comparison of saves goes by:
// the reader's digests of what its model leaves out (the messages), the clip
// digests, the device hash and the merge engine's residues. Messages leave
// both out; merges carry the musician's. Pure functions and a walk over a
// parsed tree; any thread.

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

// Why a thing is what it is: the rule goes by what a thing is, and each
// entry of it says which of these it is.
enum class What : std::uint8_t {
  Heard,  // the song: a listener hears it change
  // Live's own writing.
  View,         // what a window or panel shows, folds, scrolls, zooms; sizes and splitters
  Selection,    // what is selected, highlighted or focused
  Window,       // where a window stands, and a plug-in editor's own state
  Display,      // how a value, a device or the time is drawn
  PlayState,    // what plays, is armed or recorded; the playhead; the cue
  Description,  // what Live knows about a device or a file (a plug-in's info, a sample's length)
  Location,     // where Live found a file, a device or a preset
  Counter,      // Live's own numbering: object ids and the counters that hand ids out
  Derived,      // what Live writes anew from other values (chooser texts, a knob's relative position)
  Internal,     // what Live keeps for itself: freezing, analysis, loading, recording
  // The musician's, but nothing heard depends on it.
  Name,        // names and info texts
  Colour,      // colours
  Audition,    // solo, cue and audition switches: heard only while the musician listens for them
  Mapping,     // MIDI and key maps, their ranges, controller layouts, macro defaults
  EditingAid,  // grid, snap, envelope locks, in-key highlight, note spelling, MIDI tools' panels
};

Kind kind_of(What what);
// "view", "editing aid", … for reports.
std::string_view describe(What what);

// What an element is by its local name alone (and an attribute by its
// name). Some elements are what they are only in their place (a colour, an
// editor's grid, a plug-in's description, clip markers, a file's path):
// Names::what and the functions below tell those.
What what_of(std::string_view local_name);
// The kind by the local name alone: kind_of(what_of(name)).
Kind kind_of(std::string_view local_name);

// Attributes Live renumbers on every save: Ids and Uuids.
bool is_own_attribute(std::string_view name);
// What an attribute is by its name: Ids and Uuids are Live's counters, and
// names the rule lists are what the list says (a track's MIDI tool panel
// shown, Live 12's Selected… attributes).
What attribute_what(std::string_view name);

// True when every part of a device parameter's path (element names, '/'
// between them, each maybe followed by "#Id") is heard by its name: a
// display's parameter or an audition switch tells no line.
bool is_heard_path(std::string_view path);

// A clip setting below the clip element ("Loop/OutMarker") that Live
// rewrites while the sound stays: the out marker and the hidden loop
// always, the loop end of a clip that does not loop (Live moves it with
// every trim; the clip's length tells where it ends).
bool is_own_clip_setting(std::string_view path, bool looping);

// What a FileRef says the file is: its name, and Live's own fingerprint of
// it (size and CRC) where Live wrote one, else its place below the project
// or Live's library where it lies there. The rest of a FileRef (paths
// beside a fingerprint, a path that leaves the project, the alias data, the
// search hints, the pack it came from) only tells Live where to look: it
// changes when the project moves to another computer.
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

// What walks ask of each element of one document: looked up once per
// name rather than once per element, with the few rules that go by place.
class Names {
 public:
  explicit Names(const xml::Document& doc);
  // What the element is, by its name and its place.
  What what(xml::ElementId e) const;
  Kind kind(xml::ElementId e) const { return kind_of(what(e)); }
  std::uint64_t hash(xml::ElementId e) const { return hashes_[doc_.name_id(e)]; }
  bool is_file_ref(xml::ElementId e) const { return marks_[doc_.name_id(e)] == kFileRef; }
  bool is_sample_ref(xml::ElementId e) const { return marks_[doc_.name_id(e)] == kSampleRef; }
  // A scene: up to Live 10 its name is its Value, which Live reads a tempo
  // and a signature from (scene_launch_text).
  bool is_scene(xml::ElementId e) const { return marks_[doc_.name_id(e)] == kScene; }

 private:
  enum Mark : std::uint8_t {
    kNone,
    kFileRef,
    kSampleRef,
    kColour,
    kGrid,
    kPluginInfo,
    kPluginPreset,
    kPreset,
    kPluginName,
    kPresetDescription,
    kFreeze,
    kTimeSignature,
    kScene,
    kClip,
    kMaxParameter,
  };
  std::uint8_t mark(xml::ElementId e) const { return marks_[doc_.name_id(e)]; }
  const xml::Document& doc_;
  std::vector<What> whats_;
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
  // The digests of the subtree's values and of its shape, what the walk
  // writes, values aside: the elements by their depth and names, their
  // attributes by name. A list counts by its first entry, so that one more
  // entry of a kind it holds (a Sampler's zone) keeps its shape. Both also
  // split by the top's children (models::Unread's pieces).
  models::Unread unread(xml::ElementId top) const;

 private:
  template <class Sink, class Shape>
  void walk(xml::ElementId top, Sink& out, Shape* shape) const;
};

}  // namespace tarno::parsers::live_writing
