#include "splice/song.hpp"

#include <malloc.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "differ.hpp"
#include "parsers/ableton.hpp"
#include "splice/validate.hpp"
#include "threads/side_thread.hpp"

namespace tarno::splice {

namespace {

using threads::SideThread;

struct BaseRead {
  models::ProjectAst model;
  SetResidue residue;
};

// A side's text, model with its device hashes, and index, decoded while it
// is parsed, and its residue, walked beside the hashes. The bytes go once
// decoded: they would count in the plan's peak, when all three texts and
// trees are there.
std::optional<IndexedAls> read_with_residue(std::string&& als, SetResidue& residue) {
  auto read = read_indexed_als(std::move(als),
                               [&](const xml::Document& tree, const models::ProjectAst& model) {
                                 residue = residue_of(tree, model);
                               });
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Read on a thread of its own: its arena would keep the text and tree
// resident, beside the other sides, unless they are handed back. Only the
// model and the residue stay.
std::optional<BaseRead> read_base(std::string&& als) {
  std::optional<BaseRead> out;
  {
    SetResidue residue;
    auto read = read_with_residue(std::move(als), residue);
    if (!read) return std::nullopt;
    out.emplace(BaseRead{std::move(read->set.model), std::move(residue)});
  }
  malloc_trim(0);
  return out;
}

// The residue is taken while the side is read: walked after the reads it
// would add its time to the plan's.
bool read_side(std::string&& als, ByteBuffer& text, std::optional<IndexedSet>& set,
               SetResidue& residue) {
  auto read = read_with_residue(std::move(als), residue);
  if (!read) return false;
  text = std::move(read->text);
  set = std::move(read->set);
  return true;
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

SplicePlan plan_aligned(const models::ProjectAst& base, IndexedSet& from, IndexedSet& into,
                        const Residues* residues) {
  align_clips(base, from);
  align_clips(base, into);
  const auto from_deltas = differ::diff(base, from.model);
  const auto into_deltas = differ::diff(base, into.model);
  const TrackGroups from_groups = from.index.track_groups();
  const TrackGroups into_groups = into.index.track_groups();
  return plan(base, from.model, into.model, from_deltas, into_deltas, &from_groups, &into_groups,
              residues);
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

std::unique_ptr<PlannedSong> plan_song(std::string base, std::string from, std::string into) {
  auto song = std::make_unique<PlannedSong>();
  // All three sides are read at once, so planning waits for one read, not
  // two; the base's text and tree go once its model is taken.
  std::optional<BaseRead> base_read;
  bool from_read = false;
  bool into_read = false;
  SetResidue from_residue, into_residue;
  {
    // What earlier work freed stays resident in its arena, where the side
    // threads cannot reuse it: hand it back first.
    malloc_trim(0);
    SideThread base_reader([&] { base_read = read_base(std::move(base)); });
    SideThread into_reader(
        [&] { into_read = read_side(std::move(into), song->into_xml, song->into, into_residue); });
    from_read = read_side(std::move(from), song->from_xml, song->from, from_residue);
    base_reader.join();
    into_reader.join();
  }
  if (!base_read || !from_read || !into_read) return nullptr;
  song->base = std::move(base_read->model);
  song->base_residue = std::move(base_read->residue);
  song->plan = plan_sets(song->base, *song->from, *song->into,
                         Residues{song->base_residue, from_residue, into_residue});
  song->names = models::NameMap::from_asts({song->base, song->from->model, song->into->model});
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
  auto outcome = apply(song.into->index, song.from->index, song.plan, approvals, [&] {
    from = std::move(song.from->model);
    spare = std::move(song.from->index).take_doc();
    song.from.reset();
    song.from_xml.release();
  });
  facts_reader.join();
  if (!outcome) {
    return std::move(outcome).error().context(
        "some approved changes couldn't be combined — nothing was written");
  }
  std::vector<SpliceChange> applied;
  for (const auto& id : outcome->applied) {
    if (const SpliceChange* change = find_change(song.plan, id)) applied.push_back(*change);
  }
  const models::ProjectAst into = std::move(song.into->model);
  const auto release_into = [&] {
    song.into.reset();
    song.into_xml.release();
  };

  // Compressed meanwhile; the bytes are used only once the text validates.
  SplicedSong spliced;
  Result<void> valid = success();
  {
    SideThread compressor([&] { spliced.als = parsers::ableton::compress_als(outcome->xml); });
    if (outcome->edits) {
      // The result's tree is into's with what the edits touched read again.
      valid = validate(into, *from, facts, outcome->xml, applied, song.into->index.doc(),
                       *outcome->edits, std::move(spare), release_into);
    } else {
      spare = {};
      xml::Document tree = std::move(song.into->index).take_doc();
      release_into();
      valid = validate(into, *from, facts, outcome->xml, applied, std::move(tree));
    }
    compressor.join();
  }
  if (!valid) {
    return std::move(valid).error().context(
        "the combined file failed safety checks — nothing was written");
  }
  spliced.outcome = std::move(*outcome);
  spliced.outcome.xml = {};
  return spliced;
}

}  // namespace tarno::splice
