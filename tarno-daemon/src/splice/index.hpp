#pragma once
// A set's XML text with its byte-range element tree, and the questions the
// splice asks of it: where a change's subject sits, where an addition goes,
// which ids are in use. Pure reads; built per request and dropped after it.
// Every walk is a loop over the tree's document-order index ranges.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "byte_buffer.hpp"
#include "error.hpp"
#include "models/ast.hpp"
#include "models/delta.hpp"
#include "xml/xml.hpp"

namespace tarno::splice {

using xml::ElementId;
using MaybeNode = std::optional<ElementId>;

// A located subject: the bytes of an attribute value (between its quotes,
// undecoded) or the whole range of an element.
struct Region {
  enum class Kind { Value, Node };
  Kind kind = Kind::Value;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Region&) const = default;
};

// Where new text goes: before an offset (the '<' of an end tag or of a
// sibling), or in place of a self-closing container that must be expanded.
struct InsertAt {
  enum class Kind { Before, SelfClosing };
  Kind kind = Kind::Before;
  std::size_t start = 0;  // the offset for Before
  std::size_t end = 0;    // equal to start for Before
  bool operator==(const InsertAt&) const = default;
};

// A number read from an attribute, with the bytes of that attribute's value.
struct NumberAt {
  std::uint64_t number = 0;
  xml::ByteRange range{};
  bool operator==(const NumberAt&) const = default;
};

// An optional '+' and one or more ASCII digits that fit 64 bits; nothing else.
std::optional<std::uint64_t> parse_id_number(std::string_view text);

// The first child element of `node` named `name`.
MaybeNode find_child(const xml::Document& doc, ElementId node, std::string_view name);
// A device of a chain: in a Devices element, its first child whose Id is the
// id; elsewhere the first such device in any Devices list below, never
// inside a device.
MaybeNode find_device_in(const xml::Document& doc, ElementId node, std::string_view device_id);
// `node` itself when it is a Devices element, else the first one below it.
MaybeNode first_devices(const xml::Document& doc, ElementId node);
// The numeric Ids of the devices that find_device_in can reach, in order.
std::vector<std::uint64_t> collect_device_ids(const xml::Document& doc, ElementId node);
// The value region of the Value attribute of `node`.
std::optional<Region> attr_value_region(const xml::Document& doc, ElementId node);
// True for the names whose Ids NextPointeeId must stay above.
bool is_pointee_tag(std::string_view name);

class DocIndex {
 public:
  // Refuses document type declarations; the error reads "Failed to parse XML
  // for splice index: <reader's message>". The text must outlive the index.
  static Result<DocIndex> build(std::string_view text);
  // An index over a tree already parsed (by the set reader, say).
  explicit DocIndex(xml::Document doc);

  const xml::Document& doc() const { return doc_; }
  // The tree, for its memory to hold another parse (xml::parse_into); the
  // index is of nothing after.
  xml::Document take_doc() && { return std::move(doc_); }
  std::string_view text() const { return doc_.source(); }
  MaybeNode live_set() const { return live_set_; }
  // The element whose range starts at this offset.
  MaybeNode element_at(std::size_t start) const;

  // The clips of a track go by other ids than the reader gives them: pairs
  // of (the reader's id, the id it goes by). Their old ids name no clip.
  void rename_clips(const std::string& track_id,
                    const std::vector<std::pair<models::ClipId, models::ClipId>>& renames);

  // Navigation; a missing step gives nothing.
  MaybeNode track_node(std::string_view track_id) const;
  MaybeNode clip_node(std::string_view track_id, std::string_view clip_id) const;
  MaybeNode device_node(std::string_view track_id, std::string_view device_id) const;
  std::optional<Region> mixer_manual(std::string_view track_id, std::string_view name) const;

  // Counters and labels.
  std::optional<NumberAt> next_pointee_id() const;
  // The name of the element that owns the first AutomationTarget with this
  // numeric Id: the automated parameter.
  std::optional<std::string> automation_param_label(std::uint64_t target_id) const;
  // Pointee elements with a numeric Id inside the element's subtree, in
  // document order.
  std::vector<NumberAt> pointee_definitions(ElementId top) const;
  // The pointee an automation lane or clip envelope drives; none where it
  // names none by number.
  std::optional<std::uint64_t> envelope_target(ElementId envelope) const;
  // The clip envelopes inside the element's subtree, each with the pointee
  // it drives, in document order.
  std::vector<std::pair<ElementId, std::uint64_t>> clip_envelopes(ElementId top) const;
  // PointeeId elements with a numeric Value inside the subtree.
  std::vector<NumberAt> pointee_references(ElementId top) const;

  // Placement.
  InsertAt insertion_target(ElementId node) const;
  std::vector<InsertAt> empty_clip_slots(std::string_view track_id) const;
  // The slot at this position of the track's slot list (from 1) when it is
  // empty.
  std::optional<InsertAt> empty_clip_slot(std::string_view track_id, std::uint32_t position) const;
  // The arrangement's clip list of a track: the Events of the ArrangerAutomation
  // of the sequencer's clip timeable (ClipTimeable or Sample).
  MaybeNode arrangement_events(std::string_view track_id) const;
  // Where an added track or device goes; nothing for other kinds.
  std::optional<InsertAt> insertion_point(const models::SemanticDelta& delta) const;

  // The place the set reader takes the delta's subject from.
  std::optional<Region> locate(const models::SemanticDelta& delta) const;

  // Structural checks of a whole document.
  std::optional<std::uint64_t> first_duplicate_pointee_id() const;
  std::optional<std::string> first_duplicate_structural_id() const;
  std::optional<double> first_clip_order_violation() const;
  // Arrangement clips of one track that claim one stretch of its time: the
  // later clip starts before an earlier one ends. Live never writes them.
  struct ClipOverlap {
    std::string track;
    double at = 0;  // where the later clip starts
  };
  std::vector<ClipOverlap> clip_overlaps() const;
  std::optional<std::string> track_after_returns() const;
  struct ExcessSends {
    std::string track;
    std::size_t holders = 0;
    std::size_t returns = 0;
  };
  // A track with more send holders than the set has return tracks and
  // than `allowed`.
  std::optional<ExcessSends> excess_send_holder(std::size_t allowed = 0) const;
  // The most send holders any track has.
  std::size_t most_send_holders() const;
  // The group each track belongs to: its TrackGroupId text, by track id.
  std::unordered_map<std::string, std::string> track_groups() const;
  // The tracks whose group is no group track of the document, in order.
  std::vector<std::string> tracks_in_missing_groups() const;
  // The tracks that do not stand among the tracks of their group, in order:
  // Live keeps a group's tracks right after it, nested groups within.
  // Tracks of a group the document lacks are left to the check above.
  struct OutsideGroup {
    std::string track;
    std::string group;
  };
  std::vector<OutsideGroup> tracks_outside_their_groups() const;
  // The largest pointee definition of the document, 0 when there is none.
  std::uint64_t max_pointee_id() const;
  // Numeric PointeeId references of the whole document, in order.
  std::vector<NumberAt> all_pointee_references() const;
  // True when some pointee element defines this number.
  bool defines_pointee(std::uint64_t number) const;

 private:
  MaybeNode track_chain(std::string_view track_id) const;
  std::optional<Region> value_of(MaybeNode node) const;
  std::optional<InsertAt> empty_slot_target(ElementId slot) const;

  xml::Document doc_;
  MaybeNode live_set_;
  MaybeNode tracks_;
  // Per track: the ids clips go by, to the reader's ids, and the reader's ids
  // that were given up.
  struct ClipAliases {
    std::unordered_map<std::string, std::string> to_reader;
    std::unordered_set<std::string> given_up;
  };
  std::unordered_map<std::string, ClipAliases> clip_aliases_;
};

// One parse of a set's text giving both its model, with the device hashes a
// merge compares, and its index. Fails as the set reader does ("Failed to
// parse XML", "Missing <LiveSet> element").
struct IndexedSet {
  models::ProjectAst model;
  DocIndex index;
};
// `beside`, when given, reads the tree and the model on a thread of its own
// while the device hashes are taken (it reads no hash).
using ReadBeside = std::function<void(const xml::Document&, const models::ProjectAst&)>;
Result<IndexedSet> read_indexed(std::string_view text, const ReadBeside& beside = {});

// A set's text with its read; the read refers into the text.
struct IndexedAls {
  ByteBuffer text;
  IndexedSet set;
};
// The read of .als bytes: parsers::ableton::decompress_als, then
// read_indexed, with their result and errors. When the gzip trailer gives a
// size the text can be decoded into in place, a thread of its own decodes
// it while the text is parsed, so the read takes about the longer of the
// two instead of their sum.
Result<IndexedAls> read_indexed_als(std::string_view als, const ReadBeside& beside = {});
// Told once, from any thread, whether the text is decoded in full and
// valid (the text) or not (nothing); the text stays where it is for the
// read's life.
using TextDecoded = std::function<void(std::optional<std::string_view>)>;
// The same taking the bytes, which go as soon as they are decoded in full:
// the parse goes on without them.
Result<IndexedAls> read_indexed_als(std::string&& als, const ReadBeside& beside = {},
                                    const TextDecoded& decoded = {});

// What an edited text keeps whole of the text it was made from, by where
// each element starts in the edited text: the same bytes, so the same model
// and hashes. `tracks` holds the tracks of `old_model` no edit touches;
// `devices` the devices no edit touches in the other tracks (and the main
// track), with where each started in the old text and its model there. A
// track whose Id another shares is left out with its devices, and so is a
// device whose Id another of its track shares: which of them an element
// is, the Id cannot tell.
struct UntouchedDevice {
  std::uint32_t old_begin = 0;
  const models::Device* model = nullptr;
};
struct Untouched {
  std::unordered_map<std::uint32_t, const models::Track*> tracks;
  std::unordered_map<std::uint32_t, UntouchedDevice> devices;
};
Untouched untouched_parts(const models::ProjectAst& old_model, const xml::Document& old_tree,
                          std::span<const xml::TextEdit> edits);
// What a read of the edited text takes whole from the untouched parts:
// the tracks' models and device hashes, and the other devices' hashes.
// Refers to `untouched`.
struct KnownReads {
  std::function<const models::Track*(std::uint32_t track_begin)> tracks;
  std::function<const std::vector<models::Device>*(std::uint32_t track_begin)> devices;
  std::function<const models::ContentHash*(std::uint32_t device_begin)> device_hash;
};
KnownReads known_reads(const Untouched& untouched);

// The model of `tree`, the tree of a text some edits made of another (as
// xml::parse_edited builds it), taking the untouched tracks whole. The same
// model and errors as read_indexed of that text; the tree is only read, so
// others may read it meanwhile.
Result<models::ProjectAst> read_edited_model(const xml::Document& tree, const Untouched& untouched,
                                             const ReadBeside& beside = {});

// Element names of track kinds.
bool is_track_tag(std::string_view name);

}  // namespace tarno::splice
