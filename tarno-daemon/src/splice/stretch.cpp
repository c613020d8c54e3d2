#include "splice/stretch.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "differ.hpp"
#include "parsers/clip_identity.hpp"

namespace tarno::splice {

namespace {

using D = models::SemanticDelta;

struct Span {
  double start = 0;
  double end = 0;
};

bool near(double a, double b) { return std::fabs(a - b) < differ::kTolerance; }
bool overlaps(Span a, Span b) {
  return a.start < b.end - differ::kTolerance && b.start < a.end - differ::kTolerance;
}
bool same_span(Span a, Span b) { return near(a.start, b.start) && near(a.end, b.end); }
Span span_of(const models::Clip& clip) { return {clip.start, clip.start + clip.length}; }

bool in_arrangement(const models::ClipId& id) {
  return !std::holds_alternative<parsers::clip_identity::SessionSlot>(
      parsers::clip_identity::to_clip_key(id));
}

// A track's arrangement clips by id.
using Clips = std::map<std::string, const models::Clip*>;
Clips arrangement_clips(const models::ProjectAst& set, const models::TrackId& track) {
  Clips out;
  for (const models::Track& t : set.tracks) {
    if (t.id != track) continue;
    for (const models::Clip& c : t.clips) {
      if (in_arrangement(c.id)) out.emplace(c.id.text, &c);
    }
  }
  return out;
}

const models::Clip* in(const Clips& clips, const std::string& id) {
  const auto hit = clips.find(id);
  return hit == clips.end() ? nullptr : hit->second;
}

// The clip and the stretch a from row gives it once applied, as the splice
// places it; none for a row that places no arrangement clip.
struct Placing {
  std::size_t row;
  std::string clip;
  bool added = false;
  Span span;
};
std::optional<Placing> placing(std::size_t row, const D& delta, const Clips& base, const Clips& from,
                               const Clips& into) {
  if (const auto* added = std::get_if<D::ClipAdded>(&delta.value)) {
    if (!in_arrangement(added->clip.id)) return std::nullopt;
    return Placing{row, added->clip.id.text, true, span_of(added->clip)};
  }
  const auto scope = entity_scope(delta);
  if (!scope || scope->kind != EntityScope::Kind::Clip || !in_arrangement(models::ClipId{scope->item}))
    return std::nullopt;
  const models::Clip* theirs = in(from, scope->item);
  const models::Clip* ours = in(into, scope->item);
  if (theirs == nullptr || ours == nullptr) return std::nullopt;
  if (std::holds_alternative<D::ClipMoved>(delta.value)) {
    // Into's own length stays unless from changed it.
    const models::Clip* old = in(base, scope->item);
    const double length = old && !near(old->length, theirs->length) ? theirs->length : ours->length;
    return Placing{row, scope->item, false, {theirs->start, theirs->start + length}};
  }
  if (std::holds_alternative<D::ClipResized>(delta.value))
    return Placing{row, scope->item, false, {ours->start, ours->start + theirs->length}};
  // A rewritten clip goes in whole, in from's place.
  if (std::holds_alternative<D::ClipContentChanged>(delta.value))
    return Placing{row, scope->item, false, span_of(*theirs)};
  return std::nullopt;
}

bool places_clip(const D& delta) {
  return std::holds_alternative<D::ClipAdded>(delta.value) ||
         std::holds_alternative<D::ClipMoved>(delta.value) ||
         std::holds_alternative<D::ClipResized>(delta.value);
}

bool vacates_clip(const D& delta) {
  return std::holds_alternative<D::ClipRemoved>(delta.value) ||
         std::holds_alternative<D::ClipMoved>(delta.value) ||
         std::holds_alternative<D::ClipResized>(delta.value);
}

// The rows of one side on a clip of the track that `want` takes, not brought
// along by another row.
template <class Want>
std::vector<std::size_t> rows_on(const SplicePlan& plan, Side side, const models::TrackId& track,
                                 const std::string& clip, const Want& want) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < plan.changes.size(); ++i) {
    const SpliceChange& c = plan.changes[i];
    if (c.side != side || !is_delta_row(c) || c.carried_by || !want(c.delta)) continue;
    const auto* added = std::get_if<D::ClipAdded>(&c.delta.value);
    const auto scope = entity_scope(c.delta);
    if (scope && scope->track == track && scope->item == clip &&
        (added == nullptr || added->track == track))
      out.push_back(i);
  }
  return out;
}

// Makes the row go with `carrier`, and what went with the row too: a row
// brought along by one that is brought along would not go.
void carry(SplicePlan& plan, std::size_t row, const std::string& carrier) {
  const std::string id = plan.changes[row].id;
  for (SpliceChange& c : plan.changes) {
    if (c.carried_by == id) c.carried_by = carrier;
  }
  SpliceChange& change = plan.changes[row];
  change.carried_by = carrier;
  change.auto_approved = false;
  change.forced_pick = false;
}

struct Components {
  std::vector<std::size_t> parent;
  std::size_t find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void unite(std::size_t a, std::size_t b) { parent[find(a)] = find(b); }
};

}  // namespace

void settle_stretches(SplicePlan& plan, const models::ProjectAst& base, const models::ProjectAst& from,
                      const models::ProjectAst& into) {
  // From's rows that place a clip, by track.
  std::map<std::string, std::vector<std::size_t>> by_track;
  for (std::size_t i = 0; i < plan.changes.size(); ++i) {
    const SpliceChange& c = plan.changes[i];
    if (c.side != Side::From || !is_delta_row(c) || c.carried_by) continue;
    const auto* added = std::get_if<D::ClipAdded>(&c.delta.value);
    const auto scope = entity_scope(c.delta);
    if (scope && scope->kind == EntityScope::Kind::Clip)
      by_track[(added ? added->track : scope->track).text].push_back(i);
  }
  std::vector<SpliceChange> undo_rows;         // from's rows that take into's clips off the stretch
  std::vector<std::string> deduped;            // ids of from's additions into made alike
  std::vector<std::pair<std::size_t, std::size_t>> brought;  // (row, the row it goes with)
  for (const auto& [track_text, rows] : by_track) {
    const models::TrackId track{track_text};
    const Clips old = arrangement_clips(base, track);
    const Clips theirs = arrangement_clips(from, track);
    const Clips ours = arrangement_clips(into, track);
    std::vector<Placing> placings;
    for (std::size_t row : rows) {
      if (auto p = placing(row, plan.changes[row].delta, old, theirs, ours)) placings.push_back(std::move(*p));
    }
    if (placings.empty()) continue;
    // Nodes: the placings, then into's clips.
    std::vector<std::string> clip_ids;
    for (const auto& entry : ours) clip_ids.push_back(entry.first);
    Components parts{std::vector<std::size_t>(placings.size() + clip_ids.size())};
    std::iota(parts.parent.begin(), parts.parent.end(), 0);
    std::vector<bool> met(clip_ids.size(), false);
    // Into's clips whose from-side state a placing's own Id hides: an addition
    // under an Id into gave its own new clip.
    std::unordered_set<std::string> hidden;
    for (const Placing& p : placings) {
      if (p.added) hidden.insert(p.clip);
    }
    for (std::size_t k = 0; k < placings.size(); ++k) {
      const Placing& p = placings[k];
      const auto* added = std::get_if<D::ClipAdded>(&plan.changes[p.row].delta.value);
      // Both sides added the same clip on the same stretch: into holds it.
      const bool alike = added && std::any_of(ours.begin(), ours.end(), [&](const auto& entry) {
        return in(old, entry.first) == nullptr && clips_are_equivalent(added->clip, *entry.second);
      });
      if (alike) {
        deduped.push_back(plan.changes[p.row].id);
        continue;
      }
      for (std::size_t b = 0; b < clip_ids.size(); ++b) {
        const std::string& id = clip_ids[b];
        const models::Clip& clip = *ours.at(id);
        if ((!p.added && id == p.clip) || !overlaps(p.span, span_of(clip))) continue;
        const models::Clip* was = in(old, id);
        if (was == nullptr || !same_span(span_of(*was), span_of(clip))) {
          parts.unite(k, placings.size() + b);
          met[b] = true;
          continue;
        }
        // Into kept the clip where it was: from moved it away or removed it.
        for (std::size_t row :
             rows_on(plan, Side::From, track, id, [](const D& d) { return vacates_clip(d); }))
          brought.emplace_back(row, p.row);
      }
    }
    // One choice per group of clips that meet.
    std::map<std::size_t, std::pair<std::vector<std::size_t>, std::vector<std::string>>> groups;
    for (std::size_t k = 0; k < placings.size(); ++k) groups[parts.find(k)].first.push_back(placings[k].row);
    for (std::size_t b = 0; b < clip_ids.size(); ++b) {
      if (met[b]) groups[parts.find(placings.size() + b)].second.push_back(clip_ids[b]);
    }
    for (auto& [root, group] : groups) {
      auto& [from_rows, clips] = group;
      if (clips.empty()) continue;
      std::vector<std::size_t> into_rows;
      for (const std::string& id : clips) {
        for (std::size_t row : rows_on(plan, Side::From, track, id, [](const D& d) { return vacates_clip(d); })) {
          if (std::find(from_rows.begin(), from_rows.end(), row) == from_rows.end()) from_rows.push_back(row);
        }
        for (std::size_t row : rows_on(plan, Side::Into, track, id, [](const D& d) { return places_clip(d); }))
          into_rows.push_back(row);
      }
      if (into_rows.empty()) continue;
      // A choice already asked about these clips (both sides moved one)
      // becomes part of this one, with its other side.
      const auto row_of = [&](const std::string& id, Side side) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < plan.changes.size(); ++i) {
          if (plan.changes[i].id == id && plan.changes[i].side == side) return i;
        }
        return std::nullopt;
      };
      const auto has = [](const std::vector<std::size_t>& list, std::size_t row) {
        return std::find(list.begin(), list.end(), row) != list.end();
      };
      bool joined = true;
      bool apart = false;  // a choice of what no delta carries: left to the checks
      while (joined && !apart) {
        joined = false;
        for (auto it = plan.picks.begin(); it != plan.picks.end(); ++it) {
          const auto theirs_row = row_of(it->from_id, Side::From);
          const auto ours_row = row_of(it->into_id, Side::Into);
          if (!theirs_row || !ours_row || (!has(from_rows, *theirs_row) && !has(into_rows, *ours_row))) continue;
          if (!is_delta_row(plan.changes[*theirs_row]) || !is_delta_row(plan.changes[*ours_row])) {
            apart = true;
            break;
          }
          if (!has(from_rows, *theirs_row)) from_rows.push_back(*theirs_row);
          if (!has(into_rows, *ours_row)) into_rows.push_back(*ours_row);
          plan.picks.erase(it);
          joined = true;
          break;
        }
      }
      if (apart) continue;
      std::sort(from_rows.begin(), from_rows.end());
      std::sort(into_rows.begin(), into_rows.end());
      // The clips from's own rows place or clear: from has them where it does.
      std::unordered_set<std::string> from_placed;
      for (std::size_t row : from_rows) {
        if (const auto scope = entity_scope(plan.changes[row].delta)) from_placed.insert(scope->item);
      }
      SpliceChange& lead = plan.changes[from_rows.front()];
      SpliceChange& theirs_lead = plan.changes[into_rows.front()];
      for (std::size_t row : from_rows) {
        if (row != from_rows.front()) carry(plan, row, lead.id);
      }
      for (std::size_t row : into_rows) {
        if (row != into_rows.front()) carry(plan, row, theirs_lead.id);
      }
      lead.forced_pick = theirs_lead.forced_pick = true;
      lead.auto_approved = theirs_lead.auto_approved = false;
      plan.picks.push_back(
          {short_hash("ClipStretch(" + models::debug_text(track) + ", " + lead.id + ")"), lead.id, theirs_lead.id});
      // Taken from, into's clips there go, or go where from has them.
      for (const std::string& id : clips) {
        const models::Clip& clip = *ours.at(id);
        const models::Clip* as_from = hidden.contains(id) ? nullptr : in(theirs, id);
        std::vector<D> undo;
        if (as_from == nullptr) {
          undo.push_back(D::ClipRemoved{track, models::ClipId{id}});
        } else if (!from_placed.contains(id)) {
          if (!near(as_from->start, clip.start))
            undo.push_back(D::ClipMoved{track, models::ClipId{id}, clip.start, as_from->start});
          if (!near(as_from->length, clip.length))
            undo.push_back(D::ClipResized{track, models::ClipId{id}, clip.length, as_from->length});
        }
        for (D& d : undo) {
          SpliceChange row{stable_id(Side::From, d), d, Side::From, false, false, models::delta_class(d)};
          row.carried_by = lead.id;
          undo_rows.push_back(std::move(row));
        }
      }
    }
  }
  // A placing that lands where from itself cleared the stretch brings that along.
  for (const auto& [row, carrier] : brought) {
    const SpliceChange& c = plan.changes[row];
    if (c.carried_by || c.forced_pick) continue;
    const SpliceChange& target = plan.changes[carrier];
    carry(plan, row, target.carried_by ? *target.carried_by : target.id);
  }
  for (const std::string& id : deduped) {
    const auto hit = std::find_if(plan.changes.begin(), plan.changes.end(),
                                  [&](const SpliceChange& c) { return c.id == id && c.side == Side::From; });
    if (hit == plan.changes.end() || hit->forced_pick) continue;
    plan.dedupes.push_back({hit->id, hit->delta});
    plan.changes.erase(hit);
  }
  for (SpliceChange& row : undo_rows) {
    const auto lead = std::find_if(plan.changes.begin(), plan.changes.end(),
                                   [&](const SpliceChange& c) { return c.id == *row.carried_by; });
    plan.changes.insert(lead + 1, std::move(row));
  }
  order_picks(plan);
}

}  // namespace tarno::splice
