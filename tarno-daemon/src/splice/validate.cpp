#include "splice/validate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <list>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "differ.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "splice/whole_track.hpp"
#include "threads/side_thread.hpp"
#include "utf8.hpp"

namespace tarno::splice {

namespace {

using D = models::SemanticDelta;

Error failed(std::string text) { return Error("splice validation failed: " + std::move(text)); }

// The shortest decimal that reads back the same, never with an exponent.
std::string plain_number(double value) {
  std::array<char, 400> buf{};
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf.data(), end);
}

template <class Range>
std::string list_text(const Range& deltas) {
  std::string out = "[";
  bool first = true;
  for (const D& d : deltas) {
    if (!first) out += ", ";
    first = false;
    out += models::debug_text(d);
  }
  return out + "]";
}

Result<void> check_structure(const DocIndex& spliced, const IntoFacts& into) {
  if (const auto id = spliced.first_duplicate_pointee_id()) {
    return failed(fmt::format(
        "spliced output has duplicate pointee id {} — Live would reject the file as corrupt", *id));
  }
  if (const auto id = spliced.first_duplicate_structural_id()) {
    return failed(fmt::format(
        "duplicate {} id {} in spliced output — two entities share one identity", "track", *id));
  }
  if (const auto time = spliced.first_clip_order_violation()) {
    return failed(fmt::format(
        "arrangement clips out of time order (clip at {}) — Live would delete clips to repair this",
        plain_number(*time)));
  }
  for (const auto& overlap : spliced.clip_overlaps()) {
    if (into.clips_overlapping.contains(overlap.track)) continue;
    return failed(fmt::format(
        "two clips claim one stretch of track {} (at {}) — Live never writes overlapping clips on "
        "a track",
        overlap.track, plain_number(overlap.at)));
  }
  if (const auto id = spliced.track_after_returns()) {
    return failed(fmt::format(
        "track {} sits after the return tracks — Live requires regular tracks first and would "
        "reject the file",
        *id));
  }
  if (const auto excess = spliced.excess_send_holder(into.send_holders)) {
    return failed(fmt::format(
        "track {} has {} send holder(s) but the set has {} return track(s) — Live would reject "
        "the file",
        excess->track, excess->holders, excess->returns));
  }
  for (const std::string& track : spliced.tracks_in_missing_groups()) {
    if (into.in_missing_groups.contains(track)) continue;
    return failed(fmt::format(
        "track {} belongs to a group track the set doesn't have — Live would reject the file",
        track));
  }
  for (const auto& outside : spliced.tracks_outside_their_groups()) {
    if (into.groups_apart.contains(outside.group)) continue;
    return failed(fmt::format(
        "track {} stands outside the tracks of its group {} — Live would move or ungroup tracks to "
        "repair the file",
        outside.track, outside.group));
  }
  if (const auto counter = spliced.next_pointee_id()) {
    const std::uint64_t most = spliced.max_pointee_id();
    if (most >= counter->number) {
      return failed(fmt::format("NextPointeeId {} is not past the highest used pointee id {}",
                                counter->number, most));
    }
  }
  return success();
}

// A reference that found its target in into must still find one: the splice
// may have deleted what it points at.
Result<void> check_references(const std::unordered_set<std::uint64_t>& resolved_in_into,
                              const DocIndex& spliced) {
  std::unordered_set<std::uint64_t> defined;
  for (const NumberAt& d : spliced.pointee_definitions(spliced.doc().root())) {
    defined.insert(d.number);
  }
  for (const NumberAt& r : spliced.all_pointee_references()) {
    if (resolved_in_into.contains(r.number) && !defined.contains(r.number)) {
      return failed(
          fmt::format("pointee id {} is referenced but no longer defined", r.number));
    }
  }
  return success();
}

const models::Track* track_in(const models::ProjectAst& set, const models::TrackId& id) {
  for (const models::Track& t : set.tracks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// The merged track with its clips named as from names them (clips without
// an Id go by the ids from's side gives them); none where either lacks it.
std::optional<models::Track> aligned_to(const models::Track* ours, const models::Track* theirs) {
  if (ours == nullptr || theirs == nullptr) return std::nullopt;
  models::Track aligned = *ours;
  const auto ids = differ::aligned_clip_ids(*theirs, *ours);
  for (std::size_t i = 0; i < ids.size(); ++i) aligned.clips[i].id = ids[i];
  return aligned;
}

const models::Clip* clip_in(const models::Track* track, const models::ClipId& id) {
  if (track == nullptr) return nullptr;
  for (const models::Clip& c : track->clips) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// True when `a` lies where `b` lies and plays what it plays.
bool lies_like(const models::Clip* a, const models::Clip& b) {
  return a != nullptr && std::abs(a->start - b.start) < 1e-6 && std::abs(a->length - b.length) < 1e-6 &&
         a->content_hash == b.content_hash;
}

// How many arrangement clips of the track lie where `clip` lies and play
// what it plays.
std::size_t placed_like(const models::Track* track, const models::Clip& clip) {
  if (track == nullptr) return 0;
  return static_cast<std::size_t>(std::count_if(track->clips.begin(), track->clips.end(),
                                                [&](const models::Clip& c) { return !c.launch && lies_like(&c, clip); }));
}


// The track and clip of a change that places or clears an arrangement clip
// known only by its name and rank; none for any other.
std::optional<std::pair<models::TrackId, models::ClipId>> ranked_placement(const D& delta) {
  const auto of = [](const models::TrackId& t, const models::ClipId& c)
      -> std::optional<std::pair<models::TrackId, models::ClipId>> {
    if (!std::holds_alternative<parsers::clip_identity::NameRank>(parsers::clip_identity::to_clip_key(c)))
      return std::nullopt;
    return std::pair{t, c};
  };
  if (const auto* d = std::get_if<D::ClipAdded>(&delta.value)) return of(d->track, d->clip.id);
  if (const auto* d = std::get_if<D::ClipRemoved>(&delta.value)) return of(d->track, d->clip);
  if (const auto* d = std::get_if<D::ClipMoved>(&delta.value)) return of(d->track, d->clip);
  if (const auto* d = std::get_if<D::ClipResized>(&delta.value)) return of(d->track, d->clip);
  return std::nullopt;
}

// The clip a change places, as from has it; none for a removal.
const models::Clip* placed_clip(const D& delta, const models::ProjectAst& from) {
  if (const auto* added = std::get_if<D::ClipAdded>(&delta.value)) return &added->clip;
  if (std::holds_alternative<D::ClipRemoved>(delta.value)) return nullptr;
  const auto where = ranked_placement(delta);
  return where ? clip_in(track_in(from, where->first), where->second) : nullptr;
}

// Clips known by name and rank take other ranks when one side's clip gives
// way to the other's on one stretch, so the differ may tell the result as
// other moves: the change holds when the merged track has the clip where
// from put it, or no longer has into's clip where into put it.
bool ranked_placement_holds(const D& delta, const models::ProjectAst& into, const models::ProjectAst& from,
                            const models::ProjectAst& spliced, const std::vector<SpliceChange>& applied) {
  const auto where = ranked_placement(delta);
  if (!where) return false;
  const models::Track* ours = track_in(spliced, where->first);
  if (!std::holds_alternative<D::ClipRemoved>(delta.value)) {
    const models::Clip* theirs = placed_clip(delta, from);
    return theirs != nullptr && placed_like(ours, *theirs) > 0;
  }
  // Into's clip is gone, but for those from puts where it lay, alike.
  const models::Track* before = track_in(into, where->first);
  const models::Clip* gone = clip_in(before, where->second);
  if (gone == nullptr) return false;
  std::size_t alike = 0;
  for (const SpliceChange& change : applied) {
    const auto other = is_delta_row(change) ? ranked_placement(change.delta) : std::nullopt;
    const models::Clip* put = other && other->first == where->first ? placed_clip(change.delta, from) : nullptr;
    if (put != nullptr && lies_like(gone, *put)) ++alike;
  }
  return placed_like(ours, *gone) + 1 <= placed_like(before, *gone) + alike;
}

// Given names, a failure says over its text what it means in the commit
// lines' words: the musician reads that.
Result<void> check_effects(const models::ProjectAst& into, const models::ProjectAst& from,
                           const models::ProjectAst& spliced, const std::vector<SpliceChange>& applied,
                           const IntoFacts& into_facts, const models::NameMap* names) {
  const auto lacks = [&](Error error, const SpliceChange& change) {
    if (names == nullptr) return error;
    return std::move(error).context(
        fmt::format("the merged set would lack what was approved: {}", change_summary(change, *names)));
  };
  const std::vector<D> actual = differ::diff(into, spliced);
  std::list<D> remaining(actual.begin(), actual.end());
  // A whole track shows as the from side's track; its deltas are tolerated
  // below like those of a transplanted clip.
  std::vector<EntityScope> transplanted;
  for (const SpliceChange& change : applied) {
    if (!change.whole_track) continue;
    const models::TrackId& id = change.whole_track->track;
    const models::Track* theirs = track_in(from, id);
    const std::optional<models::Track> aligned = aligned_to(track_in(spliced, id), theirs);
    if (!aligned || !tracks_are_equivalent(*aligned, *theirs)) {
      return lacks(failed(fmt::format("expected effect of applied change {} not found in spliced output: "
                                      "whole track {}",
                                      change.id, models::debug_text(id))),
                   change);
    }
    transplanted.push_back(EntityScope{EntityScope::Kind::Track, id, {}});
  }
  // A piece shows as from has it; a device at a track's top carries from's
  // values, which tolerance takes below like a transplanted clip's.
  for (const SpliceChange& change : applied) {
    if (!change.part) continue;
    const TrackPart& part = *change.part;
    const models::Track* theirs = track_in(from, part.track);
    const std::optional<models::Track> aligned = aligned_to(track_in(spliced, part.track), theirs);
    if (!aligned || !part_holds(*aligned, *theirs, part)) {
      return lacks(failed(fmt::format("expected effect of applied change {} not found in spliced output: {} of track {}",
                                      change.id, part_key(part), models::debug_text(part.track))),
                   change);
    }
    if (part.kind == TrackPart::Kind::Device && part.path.size() == 1)
      transplanted.push_back(EntityScope{EntityScope::Kind::Device, part.track, part.path.front()});
  }
  for (const SpliceChange& change : applied) {
    if (!change.track_order) continue;
    std::unordered_set<std::string_view> ordered;
    for (const models::TrackId& id : change.track_order->tracks) ordered.insert(id.text);
    std::vector<models::TrackId> order;
    for (const models::Track& t : spliced.tracks) {
      if (ordered.contains(t.id.text)) order.push_back(t.id);
    }
    if (order != change.track_order->tracks) {
      return lacks(failed(fmt::format(
                       "expected effect of applied change {} not found in spliced output: track order", change.id)),
                   change);
    }
  }
  std::unordered_set<std::string> reranked;  // tracks whose ranked clips the differ may tell otherwise
  for (const SpliceChange& change : applied) {
    if (!is_delta_row(change)) continue;
    auto hit = remaining.begin();
    while (hit != remaining.end() && !deltas_match(change.delta, *hit)) ++hit;
    // A clip that kept into's envelopes of a device: changed, though not to from's.
    if (const auto* content = std::get_if<D::ClipContentChanged>(&change.delta.value);
        hit == remaining.end() && content != nullptr &&
        into_facts.clips_keeping_lanes.contains(clip_lane_key(content->track.text, content->clip.text))) {
      hit = std::find_if(remaining.begin(), remaining.end(), [&](const D& d) {
        const auto* now = std::get_if<D::ClipContentChanged>(&d.value);
        return now != nullptr && now->track == content->track && now->clip == content->clip;
      });
    }
    if (hit == remaining.end() && ranked_placement_holds(change.delta, into, from, spliced, applied)) {
      reranked.insert(ranked_placement(change.delta)->first.text);
      continue;
    }
    if (hit == remaining.end()) {
      return lacks(failed(fmt::format("expected effect of applied change {} not found in spliced output: {}",
                                      change.id, models::debug_text(change.delta))),
                   change);
    }
    remaining.erase(hit);
  }
  // There the differ may also pair a clip put in place with the one it
  // replaced, whose name and rank it took: what differs of that clip is the
  // placement's.
  const auto placed_here = [&](const D& d) {
    const auto scope = entity_scope(d);
    if (!scope || scope->kind != EntityScope::Kind::Clip || !reranked.contains(scope->track.text)) return false;
    const models::ClipId id{scope->item};
    if (!std::holds_alternative<parsers::clip_identity::NameRank>(parsers::clip_identity::to_clip_key(id)))
      return false;
    const models::Clip* now = clip_in(track_in(spliced, scope->track), id);
    if (now == nullptr) return false;
    return std::any_of(applied.begin(), applied.end(), [&](const SpliceChange& change) {
      const auto other = is_delta_row(change) ? ranked_placement(change.delta) : std::nullopt;
      const models::Clip* put = other && other->first == scope->track ? placed_clip(change.delta, from) : nullptr;
      return put != nullptr && lies_like(now, *put);
    });
  };
  // A device's lanes go with it: a lane into held for a device an applied
  // change removed, which from holds no more either.
  const auto gone_with_device = [&](const D& d) {
    const auto* lane = std::get_if<D::AutomationLaneRemoved>(&d.value);
    if (lane == nullptr) return false;
    const bool removed_here = std::any_of(applied.begin(), applied.end(), [&](const SpliceChange& change) {
      const auto* removed = is_delta_row(change) ? std::get_if<D::DeviceRemoved>(&change.delta.value) : nullptr;
      return removed != nullptr && removed->track == lane->track;
    });
    const models::Track* theirs = track_in(from, lane->track);
    return removed_here && theirs != nullptr &&
           std::none_of(theirs->automation.begin(), theirs->automation.end(),
                        [&](const models::AutomationLane& l) { return l.target_param == lane->param; });
  };
  // And its clips' envelopes of it.
  const auto lost_lanes = [&](const D& d) {
    const auto* content = std::get_if<D::ClipContentChanged>(&d.value);
    return content != nullptr &&
           into_facts.clips_losing_lanes.contains(clip_lane_key(content->track.text, content->clip.text));
  };
  remaining.remove_if([&](const D& d) {
    const auto where = ranked_placement(d);
    return (where && reranked.contains(where->first.text)) || placed_here(d) || gone_with_device(d) ||
           lost_lanes(d);
  });
  if (remaining.empty()) return success();
  // A transplanted clip brings the from side's name, position, length and
  // switches.
  for (const SpliceChange& change : applied) {
    if (std::holds_alternative<D::ClipContentChanged>(change.delta.value)) {
      if (auto scope = subtree_scope(change.delta)) transplanted.push_back(std::move(*scope));
    }
  }
  if (!transplanted.empty()) {
    const std::vector<D> tolerated = differ::diff(into, from);
    remaining.remove_if([&](const D& d) {
      // A whole track taken back after into removed it: checked above.
      const auto* added = std::get_if<D::TrackAdded>(&d.value);
      const auto scope = added ? std::optional(EntityScope{EntityScope::Kind::Track, added->track.id, {}})
                               : entity_scope(d);
      if (!scope) return false;
      bool inside = false;
      for (const EntityScope& outer : transplanted) inside = inside || scope_contains(outer, *scope);
      if (!inside) return false;
      if (added) return true;
      for (const D& t : tolerated) {
        if (deltas_match(t, d)) return true;
      }
      return false;
    });
  }
  if (remaining.empty()) return success();
  Error extra = failed(fmt::format("spliced output has {} unexpected extra change(s): {}",
                                   remaining.size(), list_text(remaining)));
  if (names == nullptr) return extra;
  std::string lines;
  for (const D& d : remaining) {
    if (!lines.empty()) lines += "; ";
    lines += d.display_summary(*names);
  }
  return std::move(extra).context(fmt::format("the merged set would also change what nobody approved: {}", lines));
}

}  // namespace

std::unordered_set<std::string> clips_losing_lanes(const models::ProjectAst& into, const DocIndex& into_index,
                                                   const std::vector<std::pair<std::string, std::size_t>>& dropped) {
  std::unordered_set<std::string> out;
  for (const auto& [track, at] : dropped) {
    const models::Track* ours = track_in(into, models::TrackId{track});
    if (ours == nullptr) continue;
    for (const models::Clip& clip : ours->clips) {
      const MaybeNode node = into_index.clip_node(track, clip.id.text);
      if (!node) continue;
      const xml::ByteRange r = into_index.doc().range(*node);
      if (r.begin <= at && at < r.end) out.insert(clip_lane_key(track, clip.id.text));
    }
  }
  return out;
}

IntoFacts into_facts(const DocIndex& into_index) {
  std::unordered_set<std::uint64_t> defined;
  for (const NumberAt& d : into_index.pointee_definitions(into_index.doc().root())) defined.insert(d.number);
  IntoFacts facts;
  for (const NumberAt& r : into_index.all_pointee_references()) {
    if (defined.contains(r.number)) facts.resolved.insert(r.number);
  }
  facts.send_holders = into_index.most_send_holders();
  for (std::string& track : into_index.tracks_in_missing_groups()) {
    facts.in_missing_groups.insert(std::move(track));
  }
  for (auto& outside : into_index.tracks_outside_their_groups()) {
    facts.groups_apart.insert(std::move(outside.group));
  }
  for (auto& overlap : into_index.clip_overlaps()) facts.clips_overlapping.insert(std::move(overlap.track));
  return facts;
}

namespace {

// From's track as the splice wrote it, where the two differ only in the
// hashes that renumbered ids and values put back move; none where they
// differ in anything else, so that validation still finds it. Clips without
// an Id go by the ids from's side gives them.
std::optional<models::Track> written_copy(const models::Track& theirs, models::Track written) {
  if (written.clips.size() != theirs.clips.size() || written.devices.size() != theirs.devices.size()) {
    return std::nullopt;
  }
  const auto ids = differ::aligned_clip_ids(theirs, written);
  for (std::size_t i = 0; i < ids.size() && i < written.clips.size(); ++i)
    written.clips[i].id = ids[i];
  models::Track same_hashes = written;
  for (std::size_t i = 0; i < theirs.clips.size(); ++i) {
    same_hashes.clips[i].content_hash = theirs.clips[i].content_hash;
  }
  for (std::size_t i = 0; i < theirs.devices.size(); ++i) {
    same_hashes.devices[i].content_hash = theirs.devices[i].content_hash;
  }
  if (!tracks_are_equivalent(same_hashes, theirs)) return std::nullopt;
  written.id = theirs.id;
  return written;
}

}  // namespace

void expect_kept(const std::vector<KeptValues>& kept, const models::ProjectAst& into,
                 models::ProjectAst& from) {
  for (const KeptValues& values : kept) {
    const auto ours = std::find_if(into.tracks.begin(), into.tracks.end(),
                                   [&](const models::Track& t) { return t.id == values.track; });
    const auto theirs = std::find_if(from.tracks.begin(), from.tracks.end(),
                                     [&](const models::Track& t) { return t.id == values.track; });
    if (ours == into.tracks.end() || theirs == from.tracks.end()) continue;
    for (const D& delta : values.deltas) put_back(*theirs, *ours, delta);
    for (const TrackPart& part : values.parts) put_back_part(*theirs, *ours, part);
  }
}

void expect_as_written(const std::vector<std::pair<std::string, models::Track>>& written_tracks,
                       std::vector<SpliceChange>& applied, models::ProjectAst& from) {
  for (const auto& [id, written] : written_tracks) {
    for (SpliceChange& change : applied) {
      if (change.id != id) continue;
      if (auto* added = std::get_if<D::TrackAdded>(&change.delta.value)) {
        if (auto copy = written_copy(added->track, written)) added->track = std::move(*copy);
      }
      if (!change.whole_track) continue;
      for (models::Track& t : from.tracks) {
        if (t.id != change.whole_track->track) continue;
        if (auto copy = written_copy(t, written)) t = std::move(*copy);
      }
    }
  }
}

Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const IntoFacts& into_facts, std::string_view spliced,
                      const std::vector<SpliceChange>& applied) {
  return validate(into, from, into_facts, spliced, applied, xml::Document());
}

namespace {

constexpr std::string_view kUnreadable = "splice validation: spliced output failed to parse";

// What any text must pass before its tree is read.
Result<void> check_text(std::string_view spliced) {
  if (spliced.size() > kMaxSplicedBytes) {
    return failed("spliced output exceeds 256 MB");
  }
  if (!utf8::is_valid(spliced)) {
    return Error("stream did not contain valid UTF-8")
        .context("Spliced XML is not valid UTF-8")
        .context(std::string(kUnreadable));
  }
  return success();
}

Result<void> check_tree(const models::ProjectAst& into, const models::ProjectAst& from,
                        const IntoFacts& into_facts, xml::Document tree,
                        const std::vector<SpliceChange>& applied,
                        const KnownReads& known = {}, const models::NameMap* names = nullptr) {
  models::ProjectAst model;
  {
    const DocIndex index(std::move(tree));
    // The whole-document checks and the model read one tree: side by side.
    Result<void> structure;
    Result<void> references;
    std::optional<Result<models::ProjectAst>> read;
    {
      threads::SideThread structure_check([&] { structure = check_structure(index, into_facts); });
      threads::SideThread reference_check(
          [&] { references = check_references(into_facts.resolved, index); });
      read = parsers::ableton::read_set(index.doc(), known.tracks);
      if (*read) parsers::ableton::read_device_hashes(index.doc(), **read, known.devices, known.device_hash);
      structure_check.join();
      reference_check.join();
    }
    if (!*read) return std::move(*read).error().context(std::string(kUnreadable));
    TARNO_TRY(structure);
    TARNO_TRY(references);
    model = std::move(**read);
  }  // the tree goes before the diff
  return check_effects(into, from, model, applied, into_facts, names);
}

Error unparsed(Error cause) {
  return std::move(cause).context("Failed to parse XML").context(std::string(kUnreadable));
}

}  // namespace

Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const IntoFacts& into_facts, std::string_view spliced,
                      const std::vector<SpliceChange>& applied, xml::Document storage,
                      const models::NameMap* names) {
  TARNO_TRY(check_text(spliced));
  if (auto parsed = xml::parse_into(spliced, storage); !parsed) {
    return unparsed(std::move(parsed).error());
  }
  return check_tree(into, from, into_facts, std::move(storage), applied, {}, names);
}

Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const IntoFacts& into_facts, std::string_view spliced,
                      const std::vector<SpliceChange>& applied, const xml::Document& into_tree,
                      std::span<const xml::TextEdit> edits, xml::Document storage,
                      const std::function<void()>& into_done, const models::NameMap* names) {
  Result<void> text = check_text(spliced);
  std::optional<Result<xml::Document>> tree;
  if (text) tree = xml::parse_edited(into_tree, spliced, edits, std::move(storage));
  const Untouched untouched = untouched_parts(into, into_tree, edits);
  if (into_done) into_done();
  TARNO_TRY(text);
  if (!*tree) return unparsed(std::move(*tree).error());
  // What no edit touched of into reads as into's did.
  const KnownReads known = known_reads(untouched);
  return check_tree(into, from, into_facts, std::move(**tree), applied, known, names);
}

Result<void> validate(const models::ProjectAst& into, const models::ProjectAst& from,
                      const DocIndex& into_index, std::string_view spliced,
                      const std::vector<SpliceChange>& applied) {
  return validate(into, from, into_facts(into_index), spliced, applied);
}

}  // namespace tarno::splice
