#include "splice/song.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "differ.hpp"
#include "parsers/ableton.hpp"
#include "splice/validate.hpp"
#include "threads/side_thread.hpp"
#include "utf8.hpp"
#include "xml/text_diff.hpp"

namespace tarno::splice {

namespace {

using threads::SideThread;
using D = models::SemanticDelta;

// A side whose text differs from the base's by more than this is read on
// its own: building its tree from the base's would save little.
xml::DiffLimits side_limits(std::size_t size) {
  return {.max_changed_bytes = size / 8, .max_edits = 5'000};
}

// The base's text once decoded, or word that it will not be, told once to
// the side waiting for it (from's; into is decoded once the base's text is
// gone). The read that tells it keeps the text until that side is done
// with it: a base that fails to parse would free it.
class BaseText {
 public:
  static constexpr int kSides = 1;
  void tell(std::optional<std::string_view> text) {
    const std::lock_guard lock(mutex_);
    if (told_) return;
    text_ = text;
    told_ = true;
    changed_.notify_all();
  }
  std::optional<std::string_view> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return told_; });
    return text_;
  }
  // A side no longer reads the text.
  void done() {
    const std::lock_guard lock(mutex_);
    ++done_;
    changed_.notify_all();
  }
  void wait_until_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ == kSides; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool told_ = false;
  int done_ = 0;
  std::optional<std::string_view> text_;
};

// A side as it is read: its text, then either the edits that make it of the
// text it is built from (the base's for from, from's for into), or its
// read, when it is too far from that text to be built from it.
struct SideRead {
  ByteBuffer text;
  std::optional<std::vector<xml::TextEdit>> edits;
  std::optional<Result<xml::Document>> tree;
  Untouched untouched;  // of the text it is built from, by where they start in this one
  std::optional<models::ProjectAst> model;  // read from the tree, which it stays beside
  std::optional<IndexedSet> set;
  SetResidue residue;
  bool unreadable = false;
};

// A side too far from the text it would be built from: read whole.
void read_whole(SideRead& side) {
  auto set = read_indexed(side.text.view(),
                          [&](const xml::Document& tree, const models::ProjectAst& model) {
                            side.residue = residue_of(tree, model);
                          });
  if (!set) {
    side.unreadable = true;
    return;
  }
  side.set = std::move(*set);
}

// Decodes a side while the base is read, and compares the two texts; a side
// far from the base is read whole at once.
void start_side(std::string&& als, BaseText& base_text, SideRead& side) {
  {
    // Done on every way out, a failure's too: the base's read waits for it.
    struct DoneOnExit {
      BaseText& text;
      ~DoneOnExit() { text.done(); }
    } done_on_exit{base_text};
    auto text = parsers::ableton::decompress_als_consuming(std::move(als));
    if (!text) {
      side.unreadable = true;
      return;
    }
    side.text = std::move(*text);
    const auto base = base_text.wait();
    if (base) side.edits = xml::edits_between(*base, side.text.view(), side_limits(side.text.size()));
  }
  if (!side.edits) read_whole(side);
}

// From's tree: built from the base's, or read whole.
const xml::Document* tree_of(const SideRead& side) {
  if (side.tree && *side.tree) return &**side.tree;
  return side.set ? &side.set->index.doc() : nullptr;
}

// Into, decoded once the base's text is gone, so three texts are never held
// at once, compared with from's text and, where the two are close, its tree
// built from from's in the memory of the base's; all while from's model is
// read from its tree, which both only read.
void start_into(std::string&& als, const SideRead& from, SideRead& into, xml::Document storage) {
  auto text = parsers::ableton::decompress_als_consuming(std::move(als));
  if (!text) {
    into.unreadable = true;
    return;
  }
  into.text = std::move(*text);
  const xml::Document* from_tree = tree_of(from);
  if (from_tree == nullptr) return;
  into.edits =
      xml::edits_between(from.text.view(), into.text.view(), side_limits(into.text.size()));
  if (into.edits)
    into.tree = xml::parse_edited(*from_tree, into.text.view(), *into.edits, std::move(storage));
}

// The tree of a side that is the base's text with a few edits, built from
// the base's while the base's hashes are taken.
void build_tree(const xml::Document& base_tree, SideRead& side) {
  if (side.edits) side.tree = xml::parse_edited(base_tree, side.text.view(), *side.edits);
}

// The model of a side whose tree was built through edits: each track the
// edits leave alone keeps the model and hashes of the text it was built
// from, whose residue is `old_residue`.
void finish_side(const SetResidue& old_residue, SideRead& side) {
  if (!side.tree) return;
  if (!*side.tree) {
    side.unreadable = true;
    return;
  }
  const Untouched& untouched = side.untouched;
  auto model = read_edited_model(**side.tree, untouched,
                                 [&](const xml::Document& tree, const models::ProjectAst& read) {
                                   side.residue = residue_of(tree, read, old_residue, untouched);
                                 });
  side.untouched = {};
  if (!model) {
    side.unreadable = true;
    return;
  }
  side.model = std::move(*model);
}

// Into's model where its tree was built from from's: the tracks and devices
// its edits leave alone take from's model and hashes. Else it is read
// whole. From is read by now.
void read_into(const SideRead& from, SideRead& into) {
  const xml::Document* from_tree = tree_of(from);
  const models::ProjectAst* from_model = from.model ? &*from.model
                                         : from.set ? &from.set->model
                                                    : nullptr;
  if (!into.tree || !into.edits || from_tree == nullptr || from_model == nullptr) {
    into.edits.reset();
    into.tree.reset();
    read_whole(into);
    return;
  }
  into.untouched = untouched_parts(*from_model, *from_tree, *into.edits);
  into.edits.reset();
  finish_side(from.residue, into);
}

// A side's read: its model and the tree it was read from.
void take_tree(SideRead& side) {
  if (side.model) {
    side.set = IndexedSet{std::move(*side.model), DocIndex(std::move(**side.tree))};
    side.model.reset();
  }
  side.tree.reset();
}

}  // namespace

namespace {

void align_clips(const models::ProjectAst& base, IndexedSet& side) {
  std::unordered_map<std::string_view, const models::Track*> base_tracks;
  for (const models::Track& t : base.tracks) base_tracks.emplace(t.id.text, &t);
  for (models::Track& t : side.model.tracks) {
    const auto hit = base_tracks.find(t.id.text);
    if (hit == base_tracks.end()) continue;
    std::vector<models::ClipId> ids = differ::aligned_clip_ids(*hit->second, t);
    std::vector<std::pair<models::ClipId, models::ClipId>> renames;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == t.clips[i].id) continue;
      renames.emplace_back(t.clips[i].id, ids[i]);
      t.clips[i].id = std::move(ids[i]);
    }
    if (!renames.empty()) side.index.rename_clips(t.id.text, renames);
  }
}

// A clip's text with the white space between its tags left out and an
// emptied envelope list written as Live writes an empty one.
std::string canonical_clip(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '>') {
      out += c;
      std::size_t next = at + 1;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r'))
        ++next;
      if (next < text.size() && text[next] == '<') {
        at = next;
        continue;
      }
    } else {
      out += c;
    }
    ++at;
  }
  constexpr std::string_view kOpened = "<Envelopes></Envelopes>", kEmpty = "<Envelopes />";
  for (auto hit = out.find(kOpened); hit != std::string::npos; hit = out.find(kOpened, hit))
    out.replace(hit, kOpened.size(), kEmpty);
  return out;
}

// Live takes a device's clip envelopes with it: a clip of from's whose only
// change is the loss of envelopes that drove a device from removed goes as
// that removal is answered, not as an edit of the clip of its own.
void carry_clip_lanes_with_removals(SplicePlan& plan, const IndexedSet& from, const IndexedSet& into) {
  struct Removal {
    const SpliceChange* row;
    std::unordered_set<std::uint64_t> defined;  // the pointees of the device it removes
  };
  std::vector<Removal> removals;
  for (const SpliceChange& row : plan.changes) {
    if (row.side != Side::From || !is_delta_row(row) || !std::holds_alternative<D::DeviceRemoved>(row.delta.value))
      continue;
    const auto region = into.index.locate(row.delta);
    const MaybeNode device = region ? into.index.element_at(region->start) : std::nullopt;
    if (!device) continue;
    Removal removal{&row, {}};
    for (const NumberAt& d : into.index.pointee_definitions(*device)) removal.defined.insert(d.number);
    removals.push_back(std::move(removal));
  }
  if (removals.empty()) return;
  const xml::Document& doc = into.index.doc();
  for (SpliceChange& row : plan.changes) {
    const auto* content = std::get_if<D::ClipContentChanged>(&row.delta.value);
    if (row.side != Side::From || content == nullptr || !is_delta_row(row) || row.carried_by) continue;
    const MaybeNode ours = into.index.clip_node(content->track.text, content->clip.text);
    const MaybeNode theirs = from.index.clip_node(content->track.text, content->clip.text);
    if (!ours || !theirs) continue;
    const auto on_track = [&](const Removal& r) {
      return std::get<D::DeviceRemoved>(r.row->delta.value).track == content->track;
    };
    if (std::none_of(removals.begin(), removals.end(), on_track)) continue;
    const auto envelopes = into.index.clip_envelopes(*ours);
    const xml::ByteRange their_range = from.index.doc().range(*theirs);
    const std::string their_text =
        canonical_clip(from.index.text().substr(their_range.begin, their_range.end - their_range.begin));
    for (const Removal& removal : removals) {
      if (!on_track(removal)) continue;
      // Into's clip without the envelopes of that device.
      const xml::ByteRange own = doc.range(*ours);
      std::string kept;
      std::size_t at = own.begin;
      for (const auto& [envelope, number] : envelopes) {
        if (!removal.defined.contains(number)) continue;
        const xml::ByteRange r = doc.range(envelope);
        kept += into.index.text().substr(at, r.begin - at);
        at = r.end;
      }
      if (at == own.begin) continue;  // no envelope of it
      kept += into.index.text().substr(at, own.end - at);
      if (canonical_clip(kept) != their_text) continue;
      row.carried_by = removal.row->id;
      break;
    }
  }
}

SplicePlan plan_aligned(const models::ProjectAst& base, IndexedSet& from, IndexedSet& into,
                        const Residues* residues) {
  align_clips(base, from);
  align_clips(base, into);
  const auto from_deltas = differ::diff(base, from.model);
  const auto into_deltas = differ::diff(base, into.model);
  const TrackGroups from_groups = from.index.track_groups();
  const TrackGroups into_groups = into.index.track_groups();
  SplicePlan planned =
      plan(base, from.model, into.model, from_deltas, into_deltas, &from_groups, &into_groups, residues);
  carry_clip_lanes_with_removals(planned, from, into);
  return planned;
}

}  // namespace

SplicePlan plan_sets(const models::ProjectAst& base, IndexedSet& from, IndexedSet& into,
                     const SetResidue* base_residue) {
  if (base_residue == nullptr) return plan_aligned(base, from, into, nullptr);
  SetResidue from_residue, into_residue;
  {
    SideThread into_walk([&] { into_residue = residue_of(into.index.doc(), into.model); });
    from_residue = residue_of(from.index.doc(), from.model);
    into_walk.join();
  }
  const Residues residues{*base_residue, from_residue, into_residue};
  return plan_aligned(base, from, into, &residues);
}

SplicePlan plan_sets(const models::ProjectAst& base, IndexedSet& from, IndexedSet& into,
                     const Residues& residues) {
  return plan_aligned(base, from, into, &residues);
}

void name_things(PlannedSong& song) {
  song.names = models::NameMap::from_asts({song.base, song.from->model, song.into->model});
  song.from_names = models::NameMap::from_asts({song.base, song.into->model, song.from->model});
}

models::NameMap pick_names(const PlannedSong& song) {
  models::NameMap names = models::NameMap::from_asts({song.base, song.into->model});
  names.add_ast(song.from->model, [](std::string_view entered, const models::Track& track) {
    return utf8::is_blank(track.name) || same_track_name(entered, track.name);
  });
  // Both halves of a pick name one place, so both count bars as into does.
  names.number_as(song.into->model);
  return names;
}

std::unique_ptr<PlannedSong> plan_song(std::string base, std::string from, std::string into) {
  auto song = std::make_unique<PlannedSong>();
  // What earlier work freed stays resident in its arena, where the side
  // threads cannot reuse it: hand it back first.
  malloc_trim(0);
  // The sides are decoded and compared with the base's text while the base
  // is read; their trees are then built from the base's, so a merge parses
  // one whole text, not three.
  BaseText base_text;
  SideRead from_side, into_side;
  std::optional<IndexedAls> base_read;
  SetResidue base_residue;
  {
    SideThread from_start([&] { start_side(std::move(from), base_text, from_side); });
    // Told in every case, so no side waits for ever.
    struct TellOnExit {
      BaseText& text;
      ~TellOnExit() { text.tell(std::nullopt); }
    } tell_on_exit{base_text};
    auto read = read_indexed_als(
        std::move(base),
        [&](const xml::Document& tree, const models::ProjectAst& model) {
          // From is compared by now: the text's teller waited for it.
          SideThread from_tree([&] { build_tree(tree, from_side); });
          base_residue = residue_of(tree, model);
          from_tree.join();
        },
        [&](std::optional<std::string_view> text) {
          base_text.tell(text);
          if (text) base_text.wait_until_done();
        });
    if (read) base_read = std::move(*read);
    // The read tells it in every other case; from's failure comes out here.
    base_text.tell(std::nullopt);
    from_start.join();
  }
  if (!base_read || from_side.unreadable) return nullptr;
  song->base = std::move(base_read->set.model);
  // What from takes whole of the base is found while its text is here; then
  // its text goes, and into is decoded and its tree built while from's
  // model is read.
  if (from_side.edits) {
    from_side.untouched = untouched_parts(song->base, base_read->set.index.doc(), *from_side.edits);
    from_side.edits.reset();
  }
  {
    xml::Document base_tree = std::move(base_read->set.index).take_doc();
    base_read.reset();
    SideThread into_start(
        [&] { start_into(std::move(into), from_side, into_side, std::move(base_tree)); });
    finish_side(base_residue, from_side);
  }
  if (from_side.unreadable || into_side.unreadable) return nullptr;
  read_into(from_side, into_side);
  take_tree(from_side);
  take_tree(into_side);
  malloc_trim(0);
  if (!from_side.set || !into_side.set) return nullptr;
  song->from_xml = std::move(from_side.text);
  song->into_xml = std::move(into_side.text);
  song->from = std::move(from_side.set);
  song->into = std::move(into_side.set);
  song->base_residue = std::move(base_residue);
  song->plan = plan_sets(song->base, *song->from, *song->into,
                         Residues{song->base_residue, from_side.residue, into_side.residue});
  name_things(*song);
  return song;
}

Result<SplicedSong> splice_song(PlannedSong& song, const ApprovalSet& approvals) {
  song.base = {};  // the plan and names hold what the rest needs of it
  // Each side's text and tree go as soon as nothing reads them: from once
  // the edits are taken, into once what validation needs of it is taken.
  std::optional<models::ProjectAst> from;
  // What validation asks of into is taken while the edits are made.
  IntoFacts facts;
  SideThread facts_reader([&] { facts = into_facts(song.into->index); });
  // From's tree, whose memory the result's tree takes: fresh pages cost
  // more than building the tree.
  xml::Document spare;
  // And from's text, whose memory the result's text takes.
  auto outcome = apply(song.into->index, song.from->index, song.plan, approvals, [&] {
    from = std::move(song.from->model);
    spare = std::move(song.from->index).take_doc();
    song.from.reset();
    return std::move(song.from_xml);
  });
  // Compressed from now on, beside all that follows; the bytes are used
  // only once the text validates.
  SplicedSong spliced;
  std::optional<SideThread> compressor;
  if (outcome)
    compressor.emplace([&] { spliced.als = parsers::ableton::compress_als(outcome->xml); });
  facts_reader.join();
  if (!outcome) {
    return std::move(outcome).error().context(
        "some approved changes couldn't be combined — nothing was written");
  }
  std::vector<SpliceChange> applied;
  for (const auto& id : outcome->applied) {
    if (const SpliceChange* change = find_change(song.plan, id)) applied.push_back(*change);
  }
  facts.clips_losing_lanes = clips_losing_lanes(song.into->model, song.into->index, outcome->dropped_clip_lanes);
  facts.clips_keeping_lanes.insert(outcome->clips_keeping_lanes.begin(), outcome->clips_keeping_lanes.end());
  const models::ProjectAst into = std::move(song.into->model);
  // Tracks taken whole with into's values kept, or whose ids the splice
  // renumbered, are expected as written.
  expect_kept(outcome->kept, into, *from);
  expect_as_written(outcome->tracks_as_written, applied, *from);
  const auto release_into = [&] {
    song.into.reset();
    song.into_xml.release();
  };

  Result<void> valid = success();
  {
    if (outcome->edits) {
      // The result's tree is into's with what the edits touched read again.
      valid = validate(into, *from, facts, outcome->xml, applied, song.into->index.doc(),
                       *outcome->edits, std::move(spare), release_into, &song.names);
    } else {
      spare = {};
      xml::Document tree = std::move(song.into->index).take_doc();
      release_into();
      valid = validate(into, *from, facts, outcome->xml, applied, std::move(tree), &song.names);
    }
    compressor->join();
  }
  if (!valid) {
    // The musician reads which check failed, and on what, in words: the
    // outermost text; what lies under it is for the log.
    const std::string detail = valid.error().chain().back();
    return std::move(valid).error().context(
        fmt::format("the combined file failed safety checks ({}) — nothing was written", detail));
  }
  spliced.outcome = std::move(*outcome);
  spliced.outcome.xml = {};
  return spliced;
}

}  // namespace tarno::splice
