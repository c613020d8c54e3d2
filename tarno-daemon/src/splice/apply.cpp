#include "splice/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "differ.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "splice/arrange.hpp"
#include "splice/whole_track.hpp"

namespace tarno::splice {

namespace {

// An element that stands on lines of its own goes with them: its indentation
// before and its line break after, so no line of blanks stays in its place.
std::pair<std::size_t, std::size_t> own_lines(std::string_view text, std::size_t start, std::size_t end) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t before = start;
  while (before > 0 && blank(text[before - 1])) --before;
  if (before > 0 && text[before - 1] != '\n') return {start, end};
  std::size_t after = end;
  while (after < text.size() && blank(text[after])) ++after;
  if (after < text.size() && text[after] == '\r') ++after;
  if (after >= text.size() || text[after] != '\n') return {start, end};
  return {before, after + 1};
}

using D = models::SemanticDelta;
namespace reader = parsers::ableton;

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

// Applied (none) or skipped with a reason.
using Step = std::optional<SkipReason>;

// One located edit of the into text. An expansion replaces a self-closing
// container by the container holding `children`.
struct Op {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  bool exclusive = true;
  std::size_t seq = 0;
  std::string container;  // set for an expansion
  std::vector<std::string> children;
  bool absorbed = false;  // taken into a rebuilt clip list
};

// By start; at one offset an insertion before a range.
bool comes_first(const Op& a, const Op& b) {
  if (a.start != b.start) return a.start < b.start;
  return a.start == a.end && b.start != b.end;
}

Error plan_bug(std::string_view what) { return Error(fmt::format("splice plan bug: {}", what)); }

Error counter_overflow() { return Error("splice apply: id counter passed the largest id"); }

// A track element's text read as a set would read it, device hashes too;
// none when it does not read as a track.
std::optional<models::Track> track_as_written(std::string_view text) {
  const std::string set = fmt::format("<Ableton><LiveSet><Tracks>{}</Tracks></LiveSet></Ableton>", text);
  auto tree = xml::parse(set);
  if (!tree) return std::nullopt;
  auto model = parsers::ableton::read_set(*tree);
  if (!model || model->tracks.size() != 1) return std::nullopt;
  parsers::ableton::read_device_hashes(*tree, *model);
  return std::move(model->tracks.front());
}

std::string_view slice(std::string_view text, std::size_t start, std::size_t end) {
  return text.substr(start, end - start);
}

std::string_view slice(std::string_view text, xml::ByteRange r) {
  return text.substr(r.begin, r.size());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// "<Devices Id="1" />" → "<Devices Id="1">\n<child>\n</Devices>"
std::string expanded(std::string_view container_text, std::string_view name,
                     const std::vector<std::string>& children) {
  std::string_view head = trim_end(container_text);
  if (head.ends_with("/>")) head.remove_suffix(2);
  head = trim_end(head);
  std::string out(head);
  out += ">\n";
  for (const std::string& child : children) {
    out += child;
    out += '\n';
  }
  out += "</";
  out += name;
  out += '>';
  return out;
}

// A clip's start and end as the reader takes them.
struct ClipSpan {
  std::optional<double> start;
  std::optional<double> end;
  std::optional<double> length() const {
    if (!start) return std::nullopt;
    return end.value_or(*start) - *start;
  }
};

ClipSpan clip_span(const xml::Document& doc, ElementId clip) {
  ClipSpan span;
  if (const auto time = doc.attribute(clip, "Time")) span.start = reader::read_number(*time);
  const auto value_of = [&](std::string_view child) -> std::optional<double> {
    const MaybeNode e = doc.child(clip, child);
    const auto text = e ? doc.attribute(*e, "Value") : std::nullopt;
    return text ? reader::read_number(*text) : std::nullopt;
  };
  if (!span.start) span.start = value_of("CurrentStart");
  if (span.start) span.end = value_of("CurrentEnd");
  return span;
}

bool same_number(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return !a && !b;
  return std::fabs(*a - *b) < differ::kTolerance;
}

// The raw range of a clip's time place: the Time attribute, or the Value of
// one of its children.
std::optional<xml::ByteRange> time_place(const xml::Document& doc, ElementId clip,
                                         std::string_view place) {
  if (place == "Time") return doc.attribute_range(clip, "Time");
  const MaybeNode e = doc.child(clip, place);
  return e ? doc.attribute_range(*e, "Value") : std::nullopt;
}

bool is_session_clip(const xml::Document& doc, ElementId clip) {
  for (MaybeNode at = doc.parent(clip); at; at = doc.parent(*at)) {
    const std::string_view name = doc.local_name(*at);
    if (name == "ClipSlotList") return true;
    if (name == "MainSequencer") return false;
  }
  return false;
}

// The neighbouring element children of `node` that carry an Id.
std::pair<MaybeNode, MaybeNode> id_neighbours(const xml::Document& doc, ElementId node) {
  MaybeNode before;
  MaybeNode after;
  const MaybeNode parent = doc.parent(node);
  if (!parent) return {before, after};
  bool passed = false;
  for (ElementId c : doc.children(*parent)) {
    if (c == node) {
      passed = true;
      continue;
    }
    if (!doc.attribute(c, "Id")) continue;
    if (!passed) {
      before = c;
    } else {
      after = c;
      break;
    }
  }
  return {before, after};
}

bool is_regular_track(std::string_view name) { return name == "AudioTrack" || name == "MidiTrack"; }

std::string scope_text(const EntityScope& scope) {
  return std::to_string(static_cast<int>(scope.kind)) + '\n' + scope.track.text + '\n' + scope.item;
}

// Fresh numbers for the Ids of added elements of one kind and scope.
struct IdCounter {
  std::unordered_set<std::uint64_t> taken;
  std::optional<std::uint64_t> next;  // set on first clash
};

// An arrangement clip list whose clips move, come or go: rebuilt in one
// piece so its clips end in time order, whatever the edits inside them.
struct ClipList {
  std::vector<std::pair<std::string, double>> added;  // transplant text, time
  std::unordered_map<ElementId, double> new_times;    // clips whose time changes
};

// Where each pointee number of a document is defined: the track around it
// ("" outside tracks) and the parameter that owns it. Numbers defined in
// more than one place have no home.
struct PointeeHome {
  std::string track;
  std::string owner;
  bool operator==(const PointeeHome&) const = default;
};
using PointeeHomes = std::unordered_map<std::uint64_t, std::optional<PointeeHome>>;

PointeeHomes pointee_homes(const DocIndex& index) {
  const xml::Document& doc = index.doc();
  PointeeHomes homes;
  const auto record = [&](ElementId e, std::string_view track) {
    if (!is_pointee_tag(doc.local_name(e))) return;
    const auto text = doc.attribute(e, "Id");
    const auto number = text ? parse_id_number(*text) : std::nullopt;
    if (!number) return;
    const MaybeNode owner = doc.parent(e);
    PointeeHome home{std::string(track),
                     owner ? std::string(doc.local_name(*owner)) : std::string()};
    const auto [at, fresh] = homes.try_emplace(*number, home);
    if (!fresh && at->second != home) at->second.reset();
  };
  // Each track's subtree, in document order.
  struct Span {
    ElementId begin, end;
    std::string_view id;
  };
  std::vector<Span> spans;
  const MaybeNode live_set = index.live_set();
  if (const MaybeNode tracks = live_set ? doc.child(*live_set, "Tracks") : std::nullopt) {
    for (ElementId t : doc.children(*tracks)) {
      if (is_track_tag(doc.local_name(t)))
        spans.push_back({t, doc.subtree_end(t), doc.attribute(t, "Id").value_or("")});
    }
  }
  auto span = spans.begin();
  for (ElementId e = 0; e < doc.element_count(); ++e) {
    while (span != spans.end() && e >= span->end) ++span;
    record(e, span != spans.end() && e >= span->begin ? span->id : std::string_view());
  }
  return homes;
}

// The element whose start tag holds this offset.
MaybeNode owner_of(const DocIndex& index, std::size_t offset) {
  const xml::Document& doc = index.doc();
  std::size_t low = 0;
  std::size_t high = doc.element_count();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (doc.range(static_cast<ElementId>(mid)).begin <= offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == 0) return std::nullopt;
  return static_cast<ElementId>(low - 1);
}

// True when `range` lies inside one of `ranges`.
bool within_any(const std::vector<xml::ByteRange>& ranges, xml::ByteRange range) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const xml::ByteRange& r) { return r.begin <= range.begin && range.end <= r.end; });
}

// The edits of `target`'s text that give the subject of `delta` the value
// `source` holds for it, as written, its two located value regions given:
// the value the reader reads; the default events older sets keep beside it
// (both go, or Live reads the old one); and a renamed track's user name,
// which Live shows (the effective name alone would be recomputed from it on
// load).
Replacements value_copies(const DocIndex& source, const DocIndex& target, const D& delta,
                          const Region& source_region, const Region& target_region) {
  Replacements out;
  const auto range = [](std::size_t begin, std::size_t end) {
    return xml::ByteRange{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
  };
  out.emplace_back(range(target_region.start, target_region.end),
                   std::string(slice(source.text(), source_region.start, source_region.end)));
  const auto events = [](const DocIndex& index, std::size_t offset) {
    std::vector<xml::ByteRange> found;
    const xml::Document& doc = index.doc();
    const auto owner = owner_of(index, offset);
    if (!owner) return found;
    for (const ElementId e : default_events(doc, *owner)) {
      if (const auto value = doc.attribute_range(e, "Value")) found.push_back(*value);
    }
    return found;
  };
  const std::vector<xml::ByteRange> theirs = events(source, source_region.start);
  const std::vector<xml::ByteRange> ours = events(target, target_region.start);
  if (theirs.size() == ours.size()) {
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const std::string_view value = slice(source.text(), theirs[i]);
      if (value != slice(target.text(), ours[i])) out.emplace_back(ours[i], std::string(value));
    }
  }
  if (const auto* renamed = std::get_if<D::TrackRenamed>(&delta.value)) {
    const auto user_name = [&](const DocIndex& index) -> std::optional<xml::ByteRange> {
      const MaybeNode t = index.track_node(renamed->id.text);
      const MaybeNode name = t ? index.doc().path(*t, "Name/UserName") : std::nullopt;
      const MaybeNode effective = t ? index.doc().path(*t, "Name/EffectiveName") : std::nullopt;
      if (!name || !effective) return std::nullopt;
      return index.doc().attribute_range(*name, "Value");
    };
    const auto theirs_name = user_name(source);
    const auto ours_name = user_name(target);
    if (theirs_name && ours_name)
      out.emplace_back(*ours_name, std::string(slice(source.text(), *theirs_name)));
  }
  return out;
}

// The same locating both regions; none when a side lacks the place or it
// is no value.
std::optional<Replacements> value_copies(const DocIndex& source, const DocIndex& target,
                                         const D& delta) {
  const auto source_region = source.locate(delta);
  const auto target_region = target.locate(delta);
  if (!source_region || !target_region || source_region->kind != Region::Kind::Value ||
      target_region->kind != Region::Kind::Value) {
    return std::nullopt;
  }
  return value_copies(source, target, delta, *source_region, *target_region);
}

// The edits of `target`'s text that give it a piece of a track as `source`
// has it: its values as written (with the default events beside them), or
// its routing element; none where a side lacks a place of it.
std::optional<Replacements> part_copies(const DocIndex& source, const DocIndex& target,
                                        const TrackPart& part) {
  const auto theirs = part_region(source, part);
  const auto ours = part_region(target, part);
  if (!theirs || !ours || theirs->kind != ours->kind) return std::nullopt;
  if (theirs->kind == Region::Kind::Value) {
    return value_copies(source, target, D::TrackSettingsChanged{part.track}, *theirs, *ours);
  }
  // A routing element: no ids inside.
  const MaybeNode from_element = source.element_at(theirs->start);
  const MaybeNode into_element = target.element_at(ours->start);
  if (!from_element || !into_element ||
      source.doc().local_name(*from_element) != target.doc().local_name(*into_element) ||
      !source.pointee_definitions(*from_element).empty() || !source.pointee_references(*from_element).empty()) {
    return std::nullopt;
  }
  Replacements out;
  out.emplace_back(xml::ByteRange{static_cast<std::uint32_t>(ours->start), static_cast<std::uint32_t>(ours->end)},
                   std::string(slice(source.text(), theirs->start, theirs->end)));
  return out;
}

class Splicer {
 public:
  Splicer(const DocIndex& into, const DocIndex& from, const SplicePlan& plan,
          const ApprovalSet& approvals)
      : into_(into), from_(from), plan_(plan), approvals_(approvals) {
    for (std::size_t i = 0; i < plan.changes.size(); ++i) {
      const SpliceChange& change = plan.changes[i];
      if (change.whole_track) {
        by_track_[change.whole_track->track.text].push_back(i);
        continue;
      }
      if (change.track_order) continue;
      if (const auto scope = change_scope(change)) {
        by_entity_[scope_text(*scope)].push_back(i);
        by_track_[scope->track.text].push_back(i);
      }
    }
    plan_track_places();
    for (const PickGroup& pick : plan.picks) {
      pick_partner_.insert_or_assign(pick.from_id, pick.into_id);
      // Taken from, a choice against into's removal brings the thing back.
      const SpliceChange* gone = find_change(plan, pick.into_id);
      if (gone && !gone->whole_track) {
        if (auto scope = subtree_scope(gone->delta); scope && models::delta_class(gone->delta) ==
                                                                  models::DeltaClass::Removal) {
          brings_back_.insert_or_assign(pick.from_id, std::move(*scope));
        }
      }
    }
  }

  Result<ApplyOutcome> run(const FromDone& from_done) {
    // Whole tracks, then whole clips: what they carry along is known before
    // the changes inside them come up.
    std::unordered_map<std::string, Step> decided;
    for (const SpliceChange& change : plan_.changes) {
      if (change.side != Side::From || !change.whole_track || !approvals_.contains(change.id))
        continue;
      auto step = take_track(change);
      if (!step) return std::move(step).error();
      decided.emplace(change.id, *step);
    }
    for (const SpliceChange& change : plan_.changes) {
      if (change.side != Side::From || !approvals_.contains(change.id)) continue;
      if (!std::holds_alternative<D::ClipContentChanged>(change.delta.value) || carried(change))
        continue;
      auto step = transplant_clip(change);
      if (!step) return std::move(step).error();
      decided.emplace(change.id, *step);
    }
    // Devices taken whole, and what they carry along, before their values.
    for (const SpliceChange& change : plan_.changes) {
      if (change.side != Side::From || !change.part || change.part->kind != TrackPart::Kind::Device ||
          !approvals_.contains(change.id) || taken_tracks_.contains(change.part->track.text))
        continue;
      auto step = take_device(change);
      if (!step) return std::move(step).error();
      decided.emplace(change.id, *step);
    }
    ApplyOutcome outcome;
    for (const SpliceChange& change : plan_.changes) {
      if (change.side != Side::From || !approvals_.contains(change.id)) continue;
      // Brought back whole with what it holds: nothing of it to apply or show.
      if (brought_back(change)) continue;
      Step step;
      if (const auto hit = decided.find(change.id); hit != decided.end()) {
        step = hit->second;
      } else if (change.track_order) {
        step = placed(change.id);
      } else if (change.part && (transplanted_clips_.contains(scope_text(*change_scope(change))) ||
                                 taken_tracks_.contains(change.part->track.text))) {
        step = Step();  // the rewritten clip or the track taken whole brings it
      } else if (change.part) {
        step = copy_part(change);
      } else if (carried(change)) {
        step = placed(change.id);  // a regroup a whole track carries still moves it
      } else {
        auto applied = apply_change(change);
        if (!applied) return std::move(applied).error();
        step = *applied;
        const auto back = brings_back_.find(change.id);
        if (!step && back != brings_back_.end()) back_.push_back(back->second);
      }
      if (step) {
        outcome.skipped.emplace_back(change.id, *step);
      } else {
        outcome.applied.push_back(change.id);
      }
    }
    drop_clip_lanes();
    if (const auto counter = into_.next_pointee_id()) {
      start_counter();
      if (renumbered_ > 0 || next_pointee_ > counter->number) {
        add_replace(counter->range.begin, counter->range.end, std::to_string(next_pointee_));
      }
    }
    // The edits hold copies of all they take from the from side.
    auto text = render(from_done ? from_done() : ByteBuffer());
    if (!text) return std::move(text).error();
    outcome.xml = std::move(*text);
    if (arrangement_.empty() && device_orders_.empty()) outcome.edits = std::move(edits_);
    outcome.tracks_as_written = std::move(tracks_as_written_);
    outcome.kept = std::move(kept_values_);
    outcome.dropped_clip_lanes = std::move(dropped_clip_lanes_);
    outcome.clips_keeping_lanes = std::move(clips_keeping_lanes_);
    return outcome;
  }

 private:
  // ---- operations -----------------------------------------------------------

  Op& add_op(std::size_t start, std::size_t end, std::string text, bool exclusive) {
    Op op;
    op.start = start;
    op.end = end;
    op.text = std::move(text);
    op.exclusive = exclusive;
    op.seq = ops_.size();
    return ops_.emplace_back(std::move(op));
  }

  void add_replace(std::size_t start, std::size_t end, std::string text) {
    add_op(start, end, std::move(text), true);
  }

  void add_insert(std::size_t at, std::string text, bool exclusive) {
    add_op(at, at, std::move(text), exclusive);
  }

  // Several additions into one self-closing container share one expansion,
  // in plan order.
  void add_into(const InsertAt& at, std::string text, std::string_view container, bool exclusive) {
    if (at.kind == InsertAt::Kind::Before) return add_insert(at.start, std::move(text), exclusive);
    if (!exclusive) {
      if (const auto hit = expansions_.find(at.start); hit != expansions_.end()) {
        ops_[hit->second].children.push_back(std::move(text));
        return;
      }
      expansions_.emplace(at.start, ops_.size());
    }
    Op& op = add_op(at.start, at.end, {}, true);
    op.container = std::string(container);
    op.children.push_back(std::move(text));
  }

  // The arrangement list a clip of into sits in, when it sits in one.
  MaybeNode clip_list_of(ElementId clip) const {
    const MaybeNode parent = into_.doc().parent(clip);
    if (!parent || into_.doc().local_name(*parent) != "Events" ||
        is_session_clip(into_.doc(), clip)) {
      return std::nullopt;
    }
    return parent;
  }

  // The ops inside [start, end) applied to that stretch of the into text;
  // none when two of them overlap.
  static std::optional<std::string> edited(std::string_view source, std::size_t start,
                                           std::size_t end, std::vector<const Op*> ops) {
    std::stable_sort(ops.begin(), ops.end(),
                     [](const Op* a, const Op* b) { return comes_first(*a, *b); });
    std::string out;
    std::size_t at = start;
    for (const Op* op : ops) {
      if (op->start < at) return std::nullopt;
      out.append(slice(source, at, op->start));
      out += op->text;
      at = op->end;
    }
    out.append(slice(source, at, end));
    return out;
  }

  // One list rebuilt: every child with the edits inside it, the removed ones
  // left out, the added ones put in, then all in time order. Children keep
  // the white space between them by position, so a list whose order stays
  // comes out as the edits alone would make it; an addition goes in just
  // before the child that follows it, or after the last.
  Result<void> rebuild_list(ElementId events, const ClipList& list) {
    const xml::Document& doc = into_.doc();
    const std::string_view source = into_.text();
    std::vector<ElementId> children(doc.children(events).begin(), doc.children(events).end());
    const InsertAt end_tag = into_.insertion_target(events);
    const std::size_t start = children.empty() ? end_tag.start : doc.range(children.front()).begin;
    const std::size_t end = children.empty() ? end_tag.end : end_tag.start;

    struct Piece {
      std::string text;
      std::optional<double> time;
      bool added = false;
    };
    std::vector<Piece> pieces;
    std::vector<Op*> inner;
    for (Op& op : ops_) {
      if (!children.empty() && op.start >= start && op.end <= end) inner.push_back(&op);
    }
    std::vector<std::string> gaps;  // gaps[k] goes before the k-th child out, k >= 1
    std::size_t taken = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const xml::ByteRange r = doc.range(children[i]);
      if (i > 0) gaps.emplace_back(slice(source, doc.range(children[i - 1]).end, r.begin));
      std::vector<const Op*> mine;
      bool removed = false;
      for (const Op* op : inner) {
        if (op->start >= r.begin && op->end <= r.end && !(op->start == r.end && op->end == r.end)) {
          if (op->start == r.begin && op->end == r.end && op->text.empty() &&
              op->container.empty()) {
            removed = true;
          }
          mine.push_back(op);
        }
      }
      taken += mine.size();
      if (removed) {
        if (mine.size() > 1) return plan_bug("overlapping or duplicate approved op ranges");
        continue;
      }
      auto text = edited(source, r.begin, r.end, mine);
      if (!text) return plan_bug("overlapping or duplicate approved op ranges");
      std::optional<double> time;
      if (const auto hit = list.new_times.find(children[i]); hit != list.new_times.end()) {
        time = hit->second;
      } else if (const auto written = doc.attribute(children[i], "Time")) {
        time = reader::read_number(*written);
      }
      pieces.push_back({std::move(*text), time, false});
    }
    // An edit between the children is none of theirs.
    if (taken != inner.size()) return plan_bug("overlapping or duplicate approved op ranges");

    // Additions before the first child that starts later, in plan order.
    for (const auto& addition : list.added) {
      const auto& [text, time] = addition;
      auto at = std::find_if(pieces.begin(), pieces.end(), [&addition](const Piece& p) {
        return p.time && *p.time > addition.second;
      });
      pieces.insert(at, Piece{text, time, true});
    }
    // A child without a readable time stays behind the one before it.
    std::vector<double> keys;
    double previous = -std::numeric_limits<double>::infinity();
    for (const Piece& p : pieces) keys.push_back(previous = p.time.value_or(previous));
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    std::string out;
    std::vector<const std::string*> pending;
    std::size_t existing = 0;
    const auto flush = [&] {
      for (const std::string* text : pending) out += *text;
      pending.clear();
    };
    for (std::size_t i : order) {
      const Piece& p = pieces[i];
      if (p.added) {
        pending.push_back(&p.text);
        continue;
      }
      if (existing > 0 && existing - 1 < gaps.size()) out += gaps[existing - 1];
      ++existing;
      flush();
      out += p.text;
    }
    if (!children.empty()) out.append(slice(source, doc.range(children.back()).end, end));

    // The rebuilt list replaces its children, or fills an empty list.
    for (Op* op : inner) op->absorbed = true;
    std::erase_if(ops_, [](const Op& op) { return op.absorbed; });
    if (children.empty() && end_tag.kind == InsertAt::Kind::SelfClosing) {
      std::vector<std::string> texts;
      for (const std::string* text : pending) texts.push_back(*text);
      Op& op = add_op(start, end, {}, true);
      op.container = "Events";
      op.children = std::move(texts);
      return success();
    }
    flush();
    add_replace(start, end, std::move(out));
    return success();
  }

  // One pass over the into text, after the clip lists are rebuilt: sorted
  // by start (equal starts in the order they were made, insertions first),
  // gaps copied, replacements emitted.
  Result<ByteBuffer> render(ByteBuffer out) {
    for (const auto& [events, list] : lists_) TARNO_TRY(rebuild_list(events, list));
    // At one offset insertions go first: they stand before the element a
    // range there rewrites or removes (a track added before the return
    // track that is taken whole).
    std::stable_sort(ops_.begin(), ops_.end(), comes_first);
    for (std::size_t i = 1; i < ops_.size(); ++i) {
      const Op& a = ops_[i - 1];
      const Op& b = ops_[i];
      const bool insertion = a.start == a.end;
      const bool shared_insertion =
          !a.exclusive && !b.exclusive && insertion && b.start == b.end && a.start == b.start;
      const bool before_range = insertion && b.start == a.start && b.end > b.start;
      if (!shared_insertion && !before_range && (b.start == a.start || b.start < a.end)) {
        return plan_bug("overlapping or duplicate approved op ranges");
      }
    }
    const std::string_view source = into_.text();
    std::size_t size = source.size();
    for (Op& op : ops_) {
      if (!op.container.empty()) {
        op.text = expanded(slice(source, op.start, op.end), op.container, op.children);
      }
      size = size - (op.end - op.start) + op.text.size();
    }
    out.clear();
    out.reserve(size);
    std::size_t at = 0;
    for (const Op& op : ops_) {
      out.append(slice(source, at, op.start));
      out.append(op.text);
      at = op.end;
      edits_.push_back({static_cast<std::uint32_t>(op.start), static_cast<std::uint32_t>(op.end),
                        static_cast<std::uint32_t>(op.text.size())});
    }
    out.append(source.substr(at));
    // Devices change places inside their lists, which keeps every track
    // where it was: the tracks move after.
    if (const auto moves = device_moves(); !moves.empty()) {
      auto reordered = arranged(out.view(), moves);
      if (!reordered) return std::move(reordered).error();
      out = std::move(*reordered);
    }
    if (!arrangement_.empty()) return arranged(out.view(), arrangement_);
    return out;
  }

  // A set's tracks as its text lists them, with their elements; those in
  // `left_out` are not listed. None when two share an Id: which is which
  // cannot be told.
  static std::optional<std::pair<TrackList, std::vector<ElementId>>> listed_tracks(
      const DocIndex& index, const std::unordered_set<std::string>& left_out) {
    std::pair<TrackList, std::vector<ElementId>> out;
    const xml::Document& doc = index.doc();
    const MaybeNode tracks = index.live_set() ? doc.child(*index.live_set(), "Tracks") : std::nullopt;
    if (!tracks) return out;
    std::unordered_set<std::string_view> seen;
    for (ElementId t : doc.children(*tracks)) {
      if (!is_track_tag(doc.local_name(t))) continue;
      const std::string_view id = doc.attribute(t, "Id").value_or("");
      if (!seen.insert(id).second) return std::nullopt;
      if (left_out.contains(std::string(id))) continue;
      const MaybeNode group = doc.child(t, "TrackGroupId");
      out.first.push_back({std::string(id), std::string(group ? doc.attribute(*group, "Value").value_or("-1") : "-1"),
                           doc.local_name(t) == "ReturnTrack"});
      out.second.push_back(t);
    }
    return out;
  }

  // Where into's tracks go: in the order taken, each other track beside the
  // one it stood after; a track moved into another group among that group's
  // tracks. Each track takes the place of the into track whose range it
  // fills (the arrangement); an addition's neighbour is sought there.
  void plan_track_places() {
    const SpliceChange* order = nullptr;
    std::vector<const SpliceChange*> regroups;
    std::unordered_set<std::string> removed;
    for (const SpliceChange& change : plan_.changes) {
      if (change.side != Side::From || !approvals_.contains(change.id)) continue;
      if (change.track_order) order = &change;
      if (!is_delta_row(change)) continue;
      if (std::holds_alternative<D::TrackGroupChanged>(change.delta.value)) regroups.push_back(&change);
      if (const auto* gone = std::get_if<D::TrackRemoved>(&change.delta.value)) removed.insert(gone->id.text);
    }
    const auto skip_all = [&] {
      if (order != nullptr) place_steps_[order->id] = SkipReason::TargetChanged;
      for (const SpliceChange* change : regroups) place_steps_[change->id] = SkipReason::TargetChanged;
    };
    const auto ours = listed_tracks(into_, removed);
    const auto theirs = listed_tracks(from_, {});
    if (!ours || !theirs) return skip_all();
    const TrackList& list = ours->first;
    const auto& elements = ours->second;
    // Where tracks from added into a group land is sought in this list.
    const auto keep_places = [&](TrackList arranged) {
      track_places_ = TrackPlaces{std::move(arranged), elements, theirs->first};
    };
    if (order == nullptr && regroups.empty()) return keep_places(list);
    TrackList arranged = list;
    if (order != nullptr) {
      auto ordered = in_order(arranged, order->track_order->tracks);
      place_steps_[order->id] = ordered ? Step() : Step(SkipReason::TargetChanged);
      if (ordered) arranged = std::move(*ordered);
    }
    for (const SpliceChange* change : regroups) {
      const auto& regroup = std::get<D::TrackGroupChanged>(change->delta.value);
      auto moved = regrouped(arranged, theirs->first, regroup.id.text);
      place_steps_[change->id] = moved ? Step() : Step(SkipReason::TargetChanged);
      if (moved) arranged = std::move(*moved);
    }
    std::unordered_map<std::string_view, ElementId> element_of;
    for (std::size_t i = 0; i < list.size(); ++i) element_of.emplace(list[i].id, elements[i]);
    for (std::size_t i = 0; i < list.size(); ++i) {
      order_places_.insert_or_assign(arranged[i].id, list[i].id);
      if (arranged[i].id == list[i].id) continue;
      arrangement_.emplace_back(into_.doc().range(elements[i]),
                                into_.doc().range(element_of.at(arranged[i].id)));
    }
    keep_places(std::move(arranged));
  }

  // The arrangement's word on an order or a regroup taken.
  Step placed(const std::string& id) const {
    const auto hit = place_steps_.find(id);
    return hit == place_steps_.end() ? Step() : hit->second;
  }

  // Where a place of into's text lands in the output: the edits before it
  // moved it. An insertion at an element's start stands before the element,
  // one at its end after it. None when an edit cuts through the place.
  std::optional<std::size_t> landed(std::size_t at, bool element_end) const {
    std::size_t place = at;
    for (const Op& op : ops_) {
      if (op.start < at && at < op.end) return std::nullopt;
      const bool before = element_end ? op.end <= at && op.start < at : op.end <= at;
      if (before) place = place + op.text.size() - (op.end - op.start);
    }
    return place;
  }

  // Each list's devices in the order taken, as moves of into's elements
  // (where each is, what goes there), all lists in text order. A device an
  // edit removed or reaches over takes no place.
  std::vector<std::pair<xml::ByteRange, xml::ByteRange>> device_moves() const {
    std::vector<std::pair<xml::ByteRange, xml::ByteRange>> out;
    const xml::Document& doc = into_.doc();
    for (const auto& [list, order] : device_orders_) {
      TrackList slots;
      std::vector<ElementId> elements;
      std::unordered_set<std::string> ids;
      for (ElementId d : doc.children(list)) {
        const auto id = doc.attribute(d, "Id");
        const xml::ByteRange r = doc.range(d);
        const bool reached = std::any_of(ops_.begin(), ops_.end(), [&](const Op& op) {
          const bool over = op.start <= r.begin && r.end <= op.end;
          const bool cuts = (op.start < r.begin && r.begin < op.end) || (op.start < r.end && r.end < op.end);
          return cuts || (over && (op.start != r.begin || op.end != r.end || op.text.empty()));
        });
        if (!id || reached) continue;
        if (!ids.insert(std::string(*id)).second) return {};  // which is which cannot be told
        slots.push_back({std::string(*id)});
        elements.push_back(d);
      }
      std::vector<models::TrackId> taken;
      for (const std::string& id : order) {
        if (ids.contains(id)) taken.push_back(models::TrackId{id});
      }
      const auto ordered = in_order(slots, taken);
      if (!ordered) continue;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if ((*ordered)[i].id == slots[i].id) continue;
        const auto source = std::find_if(slots.begin(), slots.end(),
                                         [&](const TrackSlot& s) { return s.id == (*ordered)[i].id; });
        out.emplace_back(doc.range(elements[i]), doc.range(elements[static_cast<std::size_t>(source - slots.begin())]));
      }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
    return out;
  }

  Result<ByteBuffer> arranged(std::string_view out,
                              const std::vector<std::pair<xml::ByteRange, xml::ByteRange>>& moves) const {
    const auto in_output = [&](const xml::ByteRange& range) -> std::optional<xml::ByteRange> {
      const auto begin = landed(range.begin, false);
      const auto end = landed(range.end, true);
      if (!begin || !end) return std::nullopt;
      return xml::ByteRange{static_cast<std::uint32_t>(*begin), static_cast<std::uint32_t>(*end)};
    };
    ByteBuffer text;
    text.reserve(out.size());
    std::size_t at = 0;
    for (const auto& [place, source] : moves) {
      const auto to = in_output(place);
      const auto from = in_output(source);
      if (!to || !from) return plan_bug("an approved change cuts through a track that moves");
      text.append(slice(out, at, to->begin));
      text.append(slice(out, from->begin, from->end));
      at = to->end;
    }
    text.append(out.substr(at));
    return text;
  }

  // ---- changes --------------------------------------------------------------

  Result<Step> apply_change(const SpliceChange& change) {
    const D& delta = change.delta;
    if (const auto scope = entity_scope(delta);
        scope && scope->kind != EntityScope::Kind::Track && kind_changed(scope->track.text)) {
      return Step(SkipReason::TargetChanged);
    }
    if (std::holds_alternative<D::TrackAdded>(delta.value) ||
        std::holds_alternative<D::ClipAdded>(delta.value) ||
        std::holds_alternative<D::DeviceAdded>(delta.value)) {
      return place_addition(change);
    }
    if (std::holds_alternative<D::TrackRemoved>(delta.value) ||
        std::holds_alternative<D::ClipRemoved>(delta.value) ||
        std::holds_alternative<D::DeviceRemoved>(delta.value)) {
      const auto region = into_.locate(delta);
      if (!region) return Step(SkipReason::AlreadyApplied);
      if (std::holds_alternative<D::ClipRemoved>(delta.value)) {
        if (const MaybeNode clip = into_.element_at(region->start)) {
          if (const MaybeNode list = clip_list_of(*clip)) lists_.try_emplace(*list);
        }
        add_replace(region->start, region->end, {});  // its list is rebuilt, gaps and all
        return Step();
      }
      const auto [start, end] = own_lines(into_.text(), region->start, region->end);
      add_replace(start, end, {});
      if (const auto* device = std::get_if<D::DeviceRemoved>(&delta.value))
        drop_lanes_of(device->track.text, *region);
      return Step();
    }
    if (const auto* moved = std::get_if<D::ClipMoved>(&delta.value)) {
      return move_clip(change, moved->track.text, moved->clip.text);
    }
    if (const auto* resized = std::get_if<D::ClipResized>(&delta.value)) {
      return resize_clip(change, resized->track.text, resized->clip.text);
    }
    if (const auto* regroup = std::get_if<D::TrackGroupChanged>(&delta.value)) {
      return move_to_group(change, *regroup);
    }
    return copy_place(change);
  }

  // Live removes a device's automation with it: into's lanes on the track,
  // and its clips' envelopes, that drive a parameter of the removed device go
  // too, where from holds none of that parameter either. A clip envelope goes
  // once every change is placed, unless a change rewrites its clip.
  void drop_lanes_of(std::string_view track, const Region& device) {
    const MaybeNode element = into_.element_at(device.start);
    const MaybeNode ours = into_.track_node(track);
    if (!element || !ours) return;
    std::unordered_set<std::uint64_t> defined;
    for (const NumberAt& d : into_.pointee_definitions(*element)) defined.insert(d.number);
    if (defined.empty()) return;
    std::unordered_set<std::uint64_t> theirs;
    if (const MaybeNode t = from_.track_node(track)) {
      for (const auto& lane : lanes_on(from_, *t)) theirs.insert(lane.target);
    }
    for (const auto& lane : lanes_on(into_, *ours)) {
      if (!defined.contains(lane.target) || theirs.contains(lane.target)) continue;
      const xml::ByteRange range = into_.doc().range(lane.envelope);
      const auto [start, end] = own_lines(into_.text(), range.begin, range.end);
      if (lane.in_clip) clip_lanes_dropped_.push_back({std::string(track), start, end});
      else add_replace(start, end, {});
    }
  }

  struct Lane {
    ElementId envelope;
    std::uint64_t target;  // the pointee it drives
    bool in_clip;
  };
  // A track's automation lanes and its clips' envelopes.
  static std::vector<Lane> lanes_on(const DocIndex& index, ElementId track) {
    const xml::Document& doc = index.doc();
    std::vector<Lane> out;
    const auto add = [&](ElementId envelope, bool in_clip) {
      if (const auto number = index.envelope_target(envelope)) out.push_back({envelope, *number, in_clip});
    };
    if (const MaybeNode list = doc.path(track, "AutomationEnvelopes/Envelopes")) {
      for (ElementId envelope : doc.children(*list)) add(envelope, false);
    }
    for (const auto& [envelope, number] : index.clip_envelopes(track)) out.push_back({envelope, number, true});
    return out;
  }

  // Into's envelopes of a clip that from's copy lacks only because from
  // removed the device they drive, where the merge keeps that device: they
  // stay in the copy put in its place. The replacement of from's envelope
  // list that keeps them, if any.
  std::optional<std::pair<xml::ByteRange, std::string>> kept_clip_lanes(ElementId into_clip, ElementId from_clip) {
    std::string kept;
    for (const auto& [envelope, number] : into_.clip_envelopes(into_clip)) {
      if (removed_pointees().contains(number) || from_pointees().contains(number)) continue;
      kept += slice(into_.text(), into_.doc().range(envelope));
    }
    if (kept.empty()) return std::nullopt;
    const MaybeNode list = from_.doc().path(from_clip, "Envelopes/Envelopes");
    if (!list) return std::nullopt;
    const xml::ByteRange r = from_.doc().range(*list);
    const std::string_view text = slice(from_.text(), r);
    constexpr std::string_view kEnd = "</Envelopes>";
    if (text.ends_with("/>")) return std::pair{r, "<Envelopes>" + kept + std::string(kEnd)};
    if (!text.ends_with(kEnd)) return std::nullopt;
    const auto end_tag = static_cast<decltype(r.end)>(r.end - kEnd.size());
    return std::pair{xml::ByteRange{end_tag, r.end}, kept + std::string(kEnd)};
  }

  // The pointees of into's devices that approved removals take away.
  const std::unordered_set<std::uint64_t>& removed_pointees() {
    if (removed_pointees_) return *removed_pointees_;
    removed_pointees_.emplace();
    for (const SpliceChange& change : plan_.changes) {
      if (change.side != Side::From || !approvals_.contains(change.id) ||
          !std::holds_alternative<D::DeviceRemoved>(change.delta.value))
        continue;
      const auto region = into_.locate(change.delta);
      const MaybeNode element = region ? into_.element_at(region->start) : std::nullopt;
      if (!element) continue;
      for (const NumberAt& d : into_.pointee_definitions(*element)) removed_pointees_->insert(d.number);
    }
    return *removed_pointees_;
  }

  // Every pointee the from side defines.
  const std::unordered_set<std::uint64_t>& from_pointees() {
    if (from_pointees_) return *from_pointees_;
    from_pointees_.emplace();
    for (const NumberAt& d : from_.pointee_definitions(from_.doc().root())) from_pointees_->insert(d.number);
    return *from_pointees_;
  }

  // The clip envelopes of removed devices, dropped where no change touches
  // them: a clip taken from the other side or removed brings its own.
  void drop_clip_lanes() {
    for (const DroppedLane& lane : clip_lanes_dropped_) {
      const bool touched = std::any_of(ops_.begin(), ops_.end(), [&](const Op& op) {
        return op.start < lane.end && lane.start < op.end;
      });
      if (touched) continue;
      add_replace(lane.start, lane.end, {});
      dropped_clip_lanes_.emplace_back(lane.track, lane.start);
    }
  }

  // A track moved into another group takes from's group, and from's output
  // where it enters a group from the top level or leaves for it, as Live
  // routes it on the way, unless into routes it elsewhere of its own; the
  // arrangement puts it among the group's tracks.
  Result<Step> move_to_group(const SpliceChange& change, const D::TrackGroupChanged& regroup) {
    if (const Step step = placed(change.id)) return step;
    const MaybeNode theirs = from_.track_node(regroup.id.text);
    const MaybeNode ours = into_.track_node(regroup.id.text);
    if (!theirs) return plan_bug(fmt::format("approved change {} did not locate in from_xml", change.id));
    const MaybeNode their_group = from_.doc().child(*theirs, "TrackGroupId");
    const MaybeNode our_group = ours ? into_.doc().child(*ours, "TrackGroupId") : std::nullopt;
    const auto from_value = their_group ? from_.doc().attribute_range(*their_group, "Value") : std::nullopt;
    const auto into_value = our_group ? into_.doc().attribute_range(*our_group, "Value") : std::nullopt;
    if (!into_value) return Step(SkipReason::TargetChanged);
    // A set that writes no group for a track holds it in none.
    const std::string_view from_group = from_value ? slice(from_.text(), *from_value) : "-1";
    const std::string_view into_group = slice(into_.text(), *into_value);
    add_replace(into_value->begin, into_value->end, std::string(from_group));
    if ((from_group == "-1") == (into_group == "-1")) return Step();
    struct Output {
      MaybeNode routing;
      std::string_view target;
    };
    const auto output = [](const DocIndex& index, ElementId track) {
      const MaybeNode routing = index.doc().path(track, "DeviceChain/AudioOutputRouting");
      const MaybeNode target = routing ? index.doc().child(*routing, "Target") : std::nullopt;
      return Output{routing, target ? index.doc().attribute(*target, "Value").value_or("") : ""};
    };
    const Output theirs_out = output(from_, *theirs);
    const Output ours_out = output(into_, *ours);
    const bool as_live_routes = ours_out.target.ends_with("/GroupTrack") || ours_out.target == "AudioOut/Master" ||
                                ours_out.target == "AudioOut/Main";
    if (theirs_out.routing && ours_out.routing && as_live_routes &&
        theirs_out.target.ends_with("/GroupTrack") != ours_out.target.ends_with("/GroupTrack")) {
      const xml::ByteRange range = into_.doc().range(*ours_out.routing);
      add_replace(range.begin, range.end,
                  std::string(slice(from_.text(), from_.doc().range(*theirs_out.routing))));
    }
    return Step();
  }

  // True for a change inside a track, clip or device into removed and the
  // splice brought back whole.
  bool brought_back(const SpliceChange& change) const {
    if (!is_delta_row(change)) return false;
    const auto scope = entity_scope(change.delta);
    if (!scope) return false;
    for (const EntityScope& outer : back_) {
      if (scope_contains(outer, *scope) && !(outer == *scope && brings_back_.contains(change.id))) {
        return true;
      }
    }
    return false;
  }

  // True for an approved change that a whole track or a whole clip taken
  // from `from` already brings along.
  bool carried(const SpliceChange& change) const {
    if (!is_delta_row(change)) return false;
    const auto scope = entity_scope(change.delta);
    if (!scope) return false;
    if (taken_tracks_.contains(scope->track.text)) return true;
    if (scope->kind == EntityScope::Kind::Device && taken_devices_.contains(scope_text(*scope))) {
      return std::holds_alternative<D::DeviceEnabled>(change.delta.value) ||
             std::holds_alternative<D::DeviceParamChanged>(change.delta.value);
    }
    if (scope->kind != EntityScope::Kind::Clip ||
        !transplanted_clips_.contains(scope_text(*scope))) {
      return false;
    }
    return std::holds_alternative<D::ClipMoved>(change.delta.value) ||
           std::holds_alternative<D::ClipResized>(change.delta.value) ||
           std::holds_alternative<D::ClipRenamed>(change.delta.value) ||
           std::holds_alternative<D::ClipActivated>(change.delta.value) ||
           std::holds_alternative<D::ClipLoopSwitched>(change.delta.value);
  }

  // A track that became another kind of track takes no change of its clips
  // or devices: they are the other kind's, and only its whole track carries
  // them.
  bool kind_changed(std::string_view track) const {
    const MaybeNode ours = from_.track_node(track);
    const MaybeNode theirs = into_.track_node(track);
    return ours && theirs && from_.doc().local_name(*ours) != into_.doc().local_name(*theirs);
  }

  // An arrangement clip of into that takes the from clip's time: its list is
  // put in order once all its edits are known.
  void note_new_place(ElementId into_clip, ElementId from_clip) {
    const MaybeNode list = clip_list_of(into_clip);
    if (!list) return;
    ClipList& edits = lists_[*list];
    const auto time = from_.doc().attribute(from_clip, "Time");
    if (const auto number = time ? reader::read_number(*time) : std::nullopt) {
      edits.new_times[into_clip] = *number;
    }
  }

  // A rewritten clip goes in whole: its content, and with it the from side's
  // name, place, length and switches.
  Result<Step> transplant_clip(const SpliceChange& change) {
    if (transplant_would_override(change)) return Step(SkipReason::TargetChanged);
    const auto& content = std::get<D::ClipContentChanged>(change.delta.value);
    if (kind_changed(content.track.text)) return Step(SkipReason::TargetChanged);
    const MaybeNode from_clip = from_.clip_node(content.track.text, content.clip.text);
    if (!from_clip)
      return plan_bug(fmt::format("approved change {} did not locate in from_xml", change.id));
    const MaybeNode into_clip = into_.clip_node(content.track.text, content.clip.text);
    if (!into_clip) return Step(SkipReason::TargetChanged);
    // A clip's colour is its whole track's to carry: the clip keeps into's.
    Replacements colour;
    const auto colour_of = [](const DocIndex& index,
                              ElementId clip) -> std::optional<xml::ByteRange> {
      const MaybeNode holder = reader::color_element(index.doc(), clip);
      return holder ? index.doc().attribute_range(*holder, "Value") : std::nullopt;
    };
    const auto theirs = colour_of(from_, *from_clip);
    const auto ours = colour_of(into_, *into_clip);
    if (theirs && ours && slice(from_.text(), *theirs) != slice(into_.text(), *ours) &&
        !takes_piece(TrackPart::Kind::ClipColour, content.track, content.clip))
      colour.emplace_back(*theirs, std::string(slice(into_.text(), *ours)));
    if (auto kept = kept_clip_lanes(*into_clip, *from_clip)) {
      colour.push_back(std::move(*kept));
      clips_keeping_lanes_.push_back(clip_lane_key(content.track.text, content.clip.text));
    }
    auto transplant = take(*from_clip, outside_rules(), colour);
    if (!transplant) return std::move(transplant).error();
    if (!*transplant) return Step(SkipReason::ReferencesOutside);
    const xml::ByteRange range = into_.doc().range(*into_clip);
    add_replace(range.begin, range.end, std::move((*transplant)->text));
    note_new_place(*into_clip, *from_clip);
    const auto scope = entity_scope(change.delta);
    transplanted_clips_.insert(scope_text(*scope));
    return Step();
  }

  // A track taken whole replaces into's track where it stands. Its pointee
  // ids stay unless into uses them elsewhere, so its automation still names
  // its parameters as the from side does.
  Result<Step> take_track(const SpliceChange& change) {
    const std::string& track = change.whole_track->track.text;
    const MaybeNode from_track = from_.track_node(track);
    if (!from_track)
      return plan_bug(fmt::format("approved change {} did not locate in from_xml", change.id));
    const MaybeNode into_track = into_.track_node(track);
    // Into's values of what the review answered apart: into's own changes
    // it listed as staying, and from's it did not take. The plan leaves
    // none here that one value cannot carry.
    Replacements kept_values;
    KeptValues kept{change.id, change.whole_track->track, {}, {}};
    FixupRules rules = outside_rules();
    if (into_track) {
      const xml::ByteRange own = from_.doc().range(*from_track);
      // Into's devices first: its values inside one go with it.
      for (std::size_t i : rows_on_track(track)) {
        const SpliceChange& row = plan_.changes[i];
        if (!keeps_into_value(row) || !row.part || row.part->kind != TrackPart::Kind::Device) continue;
        auto copy = into_element_for(*row.part);
        if (!copy || copy->replaced.begin < own.begin || copy->replaced.end > own.end)
          return Step(SkipReason::TargetChanged);
        rules.replaced.push_back(copy->replaced);
        rules.replacing.merge(copy->numbers);
        kept_values.emplace_back(copy->replaced, std::move(copy->text));
        kept.parts.push_back(*row.part);
      }
      for (std::size_t i : rows_on_track(track)) {
        const SpliceChange& row = plan_.changes[i];
        if (!keeps_into_value(row) || (row.part && row.part->kind == TrackPart::Kind::Device)) continue;
        auto copies = row.part ? (is_value_part(*row.part) ? part_copies(into_, from_, *row.part) : std::nullopt)
                      : can_put_back(row.delta) ? value_copies(into_, from_, row.delta)
                                                : std::nullopt;
        if (!copies) return Step(SkipReason::TargetChanged);
        for (auto& copy : *copies) {
          if (copy.first.begin < own.begin || copy.first.end > own.end)
            return Step(SkipReason::TargetChanged);
          if (within_any(rules.replaced, copy.first)) continue;  // into's device holds it already
          const bool twice =
              std::any_of(kept_values.begin(), kept_values.end(),
                          [&](const auto& other) { return other.first == copy.first; });
          if (!twice) kept_values.push_back(std::move(copy));
        }
        if (row.part) {
          kept.parts.push_back(*row.part);
        } else {
          kept.deltas.push_back(row.delta);
        }
      }
    }
    kept_.insert(rules.replacing.begin(), rules.replacing.end());
    // Not a number this splice gave out or kept already, nor one into uses
    // outside the track.
    rules.keeps_number = [this, track](std::uint64_t n) {
      if ((n >= first_pointee_ && n < next_pointee_) || kept_.contains(n)) return false;
      const auto& homes = into_homes();
      const auto hit = homes.find(n);
      if (hit != homes.end() && !(hit->second && hit->second->track == track)) return false;
      kept_.insert(n);
      return true;
    };
    // Into removed the track: it comes back where it stands on the from side.
    std::optional<InsertAt> at;
    models::Track probe_track;
    probe_track.id = change.whole_track->track;
    probe_track.kind = from_.doc().local_name(*from_track) == "MidiTrack" ? models::TrackKind::Midi
                                                                          : models::TrackKind::Audio;
    const D probe = D::TrackAdded{.track = probe_track};
    if (!into_track) {
      if (!is_regular_track(from_.doc().local_name(*from_track))) return Step(SkipReason::TargetChanged);
      at = track_place(probe, *from_track);
      if (!at) return Step(SkipReason::TargetChanged);
    }
    auto transplant = take(*from_track, rules, kept_values);
    if (!transplant) return std::move(transplant).error();
    if (!*transplant) return Step(SkipReason::ReferencesOutside);
    const bool renumbered_ids = (*transplant)->count > 0;
    std::string text = std::move((*transplant)->text);
    if (into_track) {
      if (renumbered_ids || !kept_values.empty()) keep_as_written(change, text);
      if (!kept.deltas.empty() || !kept.parts.empty()) kept_values_.push_back(std::move(kept));
      const xml::ByteRange range = into_.doc().range(*into_track);
      add_replace(range.begin, range.end, std::move(text));
    } else {
      auto renumbered = fresh_id(probe, {}, *from_track, text);
      if (!renumbered) return std::move(renumbered).error();
      if (renumbered_ids) keep_as_written(change, text);
      add_into(*at, std::move(text), "Tracks", false);
      back_.push_back(EntityScope{EntityScope::Kind::Track, change.whole_track->track, {}});
    }
    taken_tracks_.insert(track);
    return Step();
  }

  struct ElementCopy {
    xml::ByteRange replaced;                 // from's element, in from's text
    std::string text;                        // into's, as written
    std::unordered_set<std::uint64_t> numbers;  // the ids into's defines
  };
  // Into's device (or chain) of a piece, to stand in place of from's inside
  // a track taken whole; none where a side lacks it or into's refers to a
  // pointee outside itself.
  std::optional<ElementCopy> into_element_for(const TrackPart& part) const {
    const auto theirs = part_region(from_, part);
    const auto ours = part_region(into_, part);
    if (!theirs || !ours || theirs->kind != Region::Kind::Node || ours->kind != Region::Kind::Node)
      return std::nullopt;
    const MaybeNode element = into_.element_at(ours->start);
    if (!element) return std::nullopt;
    ElementCopy out{{static_cast<std::uint32_t>(theirs->start), static_cast<std::uint32_t>(theirs->end)},
                    std::string(slice(into_.text(), ours->start, ours->end)),
                    {}};
    for (const NumberAt& d : into_.pointee_definitions(*element)) out.numbers.insert(d.number);
    for (const NumberAt& r : into_.pointee_references(*element)) {
      if (!out.numbers.contains(r.number)) return std::nullopt;
    }
    return out;
  }

  // True when from's piece of this kind on the clip is taken.
  bool takes_piece(TrackPart::Kind kind, const models::TrackId& track, const models::ClipId& clip) const {
    return std::any_of(plan_.changes.begin(), plan_.changes.end(), [&](const SpliceChange& c) {
      return c.side == Side::From && c.part && c.part->kind == kind && c.part->track == track &&
             c.part->clip == clip && approvals_.contains(c.id);
    });
  }

  // A piece of a track as from has it: its values, its routing or the
  // order of its devices.
  Step copy_part(const SpliceChange& change) {
    const TrackPart& part = *change.part;
    if (kind_changed(part.track.text)) return Step(SkipReason::TargetChanged);
    if (part.kind == TrackPart::Kind::DeviceOrder) {
      // Into's devices take from's order once the text is written, so what
      // either side changed inside them stays.
      const auto list = part_region(into_, part);
      const MaybeNode element = list ? into_.element_at(list->start) : std::nullopt;
      if (!element) return Step(SkipReason::TargetChanged);
      device_orders_.emplace_back(*element, part.order);
      return Step();
    }
    auto copies = part_copies(from_, into_, part);
    if (!copies) return Step(SkipReason::TargetChanged);
    for (auto& [range, text] : *copies) add_replace(range.begin, range.end, std::move(text));
    return Step();
  }

  // A device (or a chain in a rack) taken whole from from in place of
  // into's; at a track's top, the values the review kept on into's side put
  // back. Its pointee ids stay unless into uses them outside it.
  Result<Step> take_device(const SpliceChange& change) {
    const TrackPart& part = *change.part;
    if (kind_changed(part.track.text)) return Step(SkipReason::TargetChanged);
    const auto theirs = part_region(from_, part);
    const MaybeNode element = theirs && theirs->kind == Region::Kind::Node ? from_.element_at(theirs->start)
                                                                           : std::nullopt;
    if (!element) return plan_bug(fmt::format("approved change {} did not locate in from_xml", change.id));
    const auto ours = part_region(into_, part);
    const MaybeNode replaced = ours && ours->kind == Region::Kind::Node ? into_.element_at(ours->start)
                                                                        : std::nullopt;
    if (!replaced) return Step(SkipReason::TargetChanged);
    const EntityScope device{EntityScope::Kind::Device, part.track, part.path.front()};
    Replacements kept_values;
    if (part.path.size() == 1) {
      const xml::ByteRange own = from_.doc().range(*element);
      for (std::size_t i : rows_on_track(part.track.text)) {
        const SpliceChange& row = plan_.changes[i];
        if (!is_delta_row(row) || !keeps_into_value(row) || entity_scope(row.delta) != device) continue;
        if (!std::holds_alternative<D::DeviceEnabled>(row.delta.value) &&
            !std::holds_alternative<D::DeviceParamChanged>(row.delta.value))
          continue;
        auto copies = value_copies(into_, from_, row.delta);
        if (!copies) return Step(SkipReason::TargetChanged);
        for (auto& copy : *copies) {
          if (copy.first.begin < own.begin || copy.first.end > own.end) return Step(SkipReason::TargetChanged);
          const bool twice = std::any_of(kept_values.begin(), kept_values.end(),
                                         [&](const auto& other) { return other.first == copy.first; });
          if (!twice) kept_values.push_back(std::move(copy));
        }
      }
    }
    std::unordered_map<std::uint64_t, std::size_t> inside;  // into's definitions it replaces
    for (const NumberAt& d : into_.pointee_definitions(*replaced)) ++inside[d.number];
    FixupRules rules = outside_rules();
    rules.keeps_number = [this, inside](std::uint64_t n) {
      if ((n >= first_pointee_ && n < next_pointee_) || kept_.contains(n)) return false;
      const auto hit = inside.find(n);
      if (into_definitions(n) > (hit == inside.end() ? 0 : hit->second)) return false;
      kept_.insert(n);
      return true;
    };
    auto transplant = take(*element, rules, kept_values);
    if (!transplant) return std::move(transplant).error();
    if (!*transplant) return Step(SkipReason::ReferencesOutside);
    add_replace(ours->start, ours->end, std::move((*transplant)->text));
    if (part.path.size() == 1) taken_devices_.insert(scope_text(device));
    return Step();
  }

  // How many pointee definitions of this number into's text holds.
  std::size_t into_definitions(std::uint64_t number) {
    if (!into_counts_) {
      into_counts_.emplace();
      for (const NumberAt& d : into_.pointee_definitions(into_.doc().root())) ++(*into_counts_)[d.number];
    }
    const auto hit = into_counts_->find(number);
    return hit == into_counts_->end() ? 0 : hit->second;
  }

  // True for a row whose subject a track taken whole holds as into has it:
  // into's own change the review listed as staying, or a change of from's
  // it did not take (not one that goes with the track whatever was asked).
  bool keeps_into_value(const SpliceChange& row) const {
    if (!is_delta_row(row) && !row.part) return false;
    if (row.side == Side::Into) return !row.forced_pick && !row.carried_by;
    if (approvals_.contains(row.id)) return false;
    return !row.forced_pick || pick_partner_.contains(row.id);
  }

  std::vector<std::size_t> rows_on_track(const std::string& track) const {
    const auto hit = by_track_.find(track);
    return hit == by_track_.end() ? std::vector<std::size_t>{} : hit->second;
  }

  // References out of a transplanted element stay as written where into
  // holds the same pointee: the same parameter on the same track.
  FixupRules outside_rules() {
    FixupRules rules;
    rules.resolves_outside = [this](std::uint64_t n) {
      const auto& theirs = from_homes();
      const auto& ours = into_homes();
      const auto a = theirs.find(n);
      const auto b = ours.find(n);
      return a != theirs.end() && b != ours.end() && a->second && b->second &&
             *a->second == *b->second;
    };
    return rules;
  }

  const PointeeHomes& from_homes() {
    if (!from_homes_) from_homes_ = pointee_homes(from_);
    return *from_homes_;
  }
  const PointeeHomes& into_homes() {
    if (!into_homes_) into_homes_ = pointee_homes(into_);
    return *into_homes_;
  }

  // The plan rows on the same entity as `change`, itself included.
  std::vector<const SpliceChange*> same_entity(const SpliceChange& change) const {
    std::vector<const SpliceChange*> out;
    const auto scope = entity_scope(change.delta);
    if (!scope) return out;
    const auto hit = by_entity_.find(scope_text(*scope));
    if (hit == by_entity_.end()) return out;
    for (std::size_t i : hit->second) out.push_back(&plan_.changes[i]);
    return out;
  }

  // A whole clip carries every from-side change of it along and replaces
  // every into-side one: only when each of those was chosen.
  bool transplant_would_override(const SpliceChange& change) const {
    const auto pick = pick_partner_.find(change.id);
    const std::string partner = pick == pick_partner_.end() ? std::string() : pick->second;
    for (const SpliceChange* row : same_entity(change)) {
      const SpliceChange& other = *row;
      if (other.id == change.id) continue;
      if (other.side == Side::From && !approvals_.contains(other.id)) return true;
      // Into's colour stays with the clip taken in whole.
      const bool colour = other.part && other.part->kind == TrackPart::Kind::ClipColour;
      if (other.side == Side::Into && other.id != partner && !other.carried_by && !colour) return true;
    }
    return false;
  }

  // A device replaced under its Id is another device: a value of the new
  // one means nothing on the old (its whole track carries it).
  bool device_replaced(const D& delta) const {
    const auto devices = [&](const auto& k) -> std::pair<MaybeNode, MaybeNode> {
      return {from_.device_node(k.track.text, k.device.text),
              into_.device_node(k.track.text, k.device.text)};
    };
    std::pair<MaybeNode, MaybeNode> pair;
    if (const auto* p = std::get_if<D::DeviceParamChanged>(&delta.value))
      pair = devices(*p);
    else if (const auto* e = std::get_if<D::DeviceEnabled>(&delta.value))
      pair = devices(*e);
    const auto [ours, theirs] = pair;
    return ours && theirs && from_.doc().local_name(*ours) != into_.doc().local_name(*theirs);
  }

  // The from side's value of the place the reader reads, copied as written.
  Result<Step> copy_place(const SpliceChange& change) {
    const D& delta = change.delta;
    if (device_replaced(delta)) return Step(SkipReason::TargetChanged);
    const auto from_region = from_.locate(delta);
    if (!from_region) {
      // A colour taken away, or a switch that was never written, leaves
      // nothing to copy.
      if (std::holds_alternative<D::TrackColorChanged>(delta.value) ||
          std::holds_alternative<D::DeviceEnabled>(delta.value) ||
          std::holds_alternative<D::ClipActivated>(delta.value) ||
          std::holds_alternative<D::ClipLoopSwitched>(delta.value)) {
        return Step(SkipReason::TargetChanged);
      }
      return plan_bug(fmt::format("approved change {} did not locate in from_xml", change.id));
    }
    const auto into_region = into_.locate(delta);
    if (!into_region) return Step(SkipReason::TargetChanged);
    if (from_region->kind != into_region->kind) {
      // Time signatures are kept as a list entry or as one encoded count.
      const auto* sig = std::get_if<D::TimeSigChanged>(&delta.value);
      const auto code = sig ? reader::encode_time_signature(sig->to) : std::nullopt;
      if (into_region->kind != Region::Kind::Value || !code) return Step(SkipReason::TargetChanged);
      add_replace(into_region->start, into_region->end, std::to_string(*code));
      return Step();
    }
    if (from_region->kind == Region::Kind::Value) {
      for (auto& [range, text] : value_copies(from_, into_, delta, *from_region, *into_region))
        add_replace(range.begin, range.end, std::move(text));
      return Step();
    }
    const MaybeNode element = from_.element_at(from_region->start);
    if (!element) return plan_bug(fmt::format("approved change {} did not locate in from_xml", change.id));
    auto transplant = take(*element);
    if (!transplant) return std::move(transplant).error();
    if (!*transplant) return Step(SkipReason::ReferencesOutside);
    add_replace(into_region->start, into_region->end, std::move((*transplant)->text));
    return Step();
  }

  // The edits that copy the clip's time places from the from side; none
  // when the into clip has a place the from clip lacks, or the reverse.
  using Edits = std::vector<std::pair<xml::ByteRange, std::string>>;
  std::optional<Edits> time_edits(ElementId from_clip, ElementId into_clip,
                                  std::initializer_list<std::string_view> places) const {
    Edits edits;
    for (std::string_view place : places) {
      const auto into_range = time_place(into_.doc(), into_clip, place);
      const auto from_range = time_place(from_.doc(), from_clip, place);
      if (!into_range && !from_range) continue;
      if (!into_range || !from_range) return std::nullopt;
      edits.emplace_back(*into_range, std::string(slice(from_.text(), *from_range)));
    }
    if (edits.empty()) return std::nullopt;
    return edits;
  }

  bool copy_time_places(ElementId from_clip, ElementId into_clip,
                        std::initializer_list<std::string_view> places) {
    auto edits = time_edits(from_clip, into_clip, places);
    if (!edits) return false;
    for (auto& [range, text] : *edits) add_replace(range.begin, range.end, std::move(text));
    return true;
  }

  // A clip that does not loop stops in its material at its loop end, which
  // Live moves with the clip's end: from's, as far from into's start marker
  // as from has it from its own. Nothing where either clip loops.
  void carry_end_marker(ElementId from_clip, ElementId into_clip) {
    struct Marker {
      std::optional<xml::ByteRange> place;
      std::optional<double> value;
    };
    const auto marker = [](const DocIndex& index, ElementId clip, std::string_view path) {
      Marker out;
      const MaybeNode e = index.doc().path(clip, path);
      out.place = e ? index.doc().attribute_range(*e, "Value") : std::nullopt;
      if (out.place) out.value = reader::read_number(slice(index.text(), *out.place));
      return out;
    };
    const auto loops = [&](const DocIndex& index, ElementId clip) {
      const MaybeNode on = index.doc().path(clip, "Loop/LoopOn");
      return !on || index.doc().attribute(*on, "Value") != std::optional<std::string_view>("false");
    };
    if (loops(from_, from_clip) || loops(into_, into_clip)) return;
    const Marker from_end = marker(from_, from_clip, "Loop/LoopEnd");
    const Marker into_end = marker(into_, into_clip, "Loop/LoopEnd");
    if (!from_end.value || !into_end.place) return;
    const auto start_of = [&](const DocIndex& index, ElementId clip) {
      return marker(index, clip, "Loop/LoopStart").value.value_or(0.0) +
             marker(index, clip, "Loop/StartRelative").value.value_or(0.0);
    };
    const double shift = start_of(into_, into_clip) - start_of(from_, from_clip);
    std::string text = std::fabs(shift) < differ::kTolerance
                           ? std::string(slice(from_.text(), *from_end.place))
                           : fmt::format("{}", *from_end.value + shift);
    add_replace(into_end.place->begin, into_end.place->end, std::move(text));
  }

  // The approved from-side change of this kind on the same entity.
  std::optional<std::string> approved_from_change(std::size_t kind_index,
                                                  const SpliceChange& change) const {
    for (const SpliceChange* c : same_entity(change)) {
      if (c->side == Side::From && c->delta.index() == kind_index && approvals_.contains(c->id)) {
        return c->id;
      }
    }
    return std::nullopt;
  }

  // A move takes the from clip's Time and CurrentStart as written; its end
  // only where the length stays the from side's.
  Result<Step> move_clip(const SpliceChange& change, std::string_view track, std::string_view clip) {
    const MaybeNode from_clip = from_.clip_node(track, clip);
    if (!from_clip) return plan_bug(fmt::format("approved change {} did not locate in from_xml", change.id));
    const MaybeNode into_clip = into_.clip_node(track, clip);
    if (!into_clip) return Step(SkipReason::TargetChanged);
    const ClipSpan from_span = clip_span(from_.doc(), *from_clip);
    const ClipSpan into_span = clip_span(into_.doc(), *into_clip);
    const auto resize = approved_from_change(D::Kind(D::ClipResized{}).index(), change);
    // Into's own new length stays where from did not change the length.
    const bool carry_end = resize.has_value() || same_number(from_span.length(), into_span.length());
    // Check every place first, so a skip leaves no edit behind.
    for (std::string_view place : {"Time", "CurrentStart", "CurrentEnd"}) {
      if (time_place(into_.doc(), *into_clip, place).has_value() !=
          time_place(from_.doc(), *from_clip, place).has_value()) {
        return Step(SkipReason::TargetChanged);
      }
    }
    auto edits = time_edits(*from_clip, *into_clip,
                            carry_end ? std::initializer_list<std::string_view>{"Time", "CurrentStart", "CurrentEnd"}
                                      : std::initializer_list<std::string_view>{"Time", "CurrentStart"});
    if (!edits) return Step(SkipReason::TargetChanged);
    if (!carry_end) {
      const auto end = time_place(into_.doc(), *into_clip, "CurrentEnd");
      const auto length = into_span.length();
      if (!end || !from_span.start || !length) return Step(SkipReason::TargetChanged);
      edits->emplace_back(*end, fmt::format("{}", *from_span.start + *length));
    }
    if (resize) end_written_.insert(*resize);
    for (auto& [range, text] : *edits) add_replace(range.begin, range.end, std::move(text));
    if (resize) carry_end_marker(*from_clip, *into_clip);
    // Live keeps arrangement clips in time order: the list is put in order
    // once all its edits are known.
    note_new_place(*into_clip, *from_clip);
    return Step();
  }

  // A resize alone copies CurrentEnd, which is only the from length where
  // both clips start at the same time.
  Result<Step> resize_clip(const SpliceChange& change, std::string_view track,
                           std::string_view clip) {
    if (end_written_.contains(change.id)) return Step();  // the move carried it
    const MaybeNode from_clip = from_.clip_node(track, clip);
    if (!from_clip) return plan_bug(fmt::format("approved change {} did not locate in from_xml", change.id));
    const MaybeNode into_clip = into_.clip_node(track, clip);
    if (!into_clip) return Step(SkipReason::TargetChanged);
    const ClipSpan from_span = clip_span(from_.doc(), *from_clip);
    const ClipSpan into_span = clip_span(into_.doc(), *into_clip);
    if (same_number(from_span.start, into_span.start)) {
      if (!copy_time_places(*from_clip, *into_clip, {"CurrentEnd"})) {
        return Step(SkipReason::TargetChanged);
      }
      carry_end_marker(*from_clip, *into_clip);
      return Step();
    }
    // Into moved the clip: from's length from into's start.
    const auto end = time_place(into_.doc(), *into_clip, "CurrentEnd");
    const auto length = from_span.length();
    if (!end || !into_span.start || !length) return Step(SkipReason::TargetChanged);
    add_replace(end->begin, end->end, fmt::format("{}", *into_span.start + *length));
    carry_end_marker(*from_clip, *into_clip);
    return Step();
  }

  // ---- additions ------------------------------------------------------------

  // Where fresh pointee ids start, found when first asked: a set without a
  // counter (Live 9) is walked whole for the highest id in use, and most
  // merges give out none.
  void start_counter() {
    if (counter_started_) return;
    counter_started_ = true;
    // Live 9 keeps no counter: new ids then start above every id in use.
    if (const auto counter = into_.next_pointee_id()) {
      next_pointee_ = counter->number;
    } else if (const std::uint64_t most = into_.max_pointee_id(); most < kMaxId) {
      next_pointee_ = most + 1;
    } else {
      exhausted_ = true;
    }
    first_pointee_ = next_pointee_;
  }

  void keep_as_written(const SpliceChange& change, std::string_view text) {
    if (auto track = track_as_written(text))
      tracks_as_written_.emplace_back(change.id, std::move(*track));
  }

  Result<std::optional<Transplant>> take(ElementId element, const FixupRules& rules = {},
                                         const Replacements& replacements = {}) {
    start_counter();
    if (exhausted_) return counter_overflow();
    auto transplant = fixup_ids(from_, element, next_pointee_, rules, replacements);
    if (!transplant || !*transplant) return transplant;
    const Transplant& t = **transplant;
    if (renumbered_ > kMaxId - t.count) return counter_overflow();
    renumbered_ += t.count;
    next_pointee_ = t.next_free;
    if (t.highest_kept > 0) {
      // Numbers given out later start above every one kept.
      if (t.highest_kept == kMaxId) return counter_overflow();
      highest_kept_ = std::max(highest_kept_, t.highest_kept);
      next_pointee_ = std::max(next_pointee_, t.highest_kept + 1);
    }
    return transplant;
  }

  Result<Step> place_addition(const SpliceChange& change) {
    const D& delta = change.delta;
    const auto from_region = from_.locate(delta);
    const MaybeNode element = from_region && from_region->kind == Region::Kind::Node
                                  ? from_.element_at(from_region->start)
                                  : std::nullopt;
    if (!element) {
      return plan_bug(fmt::format("approved addition {} did not locate in from_xml", change.id));
    }
    std::optional<InsertAt> at;
    std::string_view container;
    bool exclusive = false;
    std::string track_id;
    MaybeNode list;  // the arrangement list an arrangement clip joins
    double time = 0;
    if (const auto* clip = std::get_if<D::ClipAdded>(&delta.value)) {
      track_id = clip->track.text;
      if (!into_.track_node(track_id)) return Step(SkipReason::TargetChanged);
      if (is_session_clip(from_.doc(), *element)) {
        // Its own slot keeps its id (the slot position); else the first free one.
        const auto key = parsers::clip_identity::to_clip_key(clip->clip.id);
        if (const auto* own = std::get_if<parsers::clip_identity::SessionSlot>(&key)) {
          const auto slot = into_.empty_clip_slot(track_id, own->position);
          if (slot && !used_offsets_.contains(slot->start)) at = slot;
        }
        for (const InsertAt& slot : into_.empty_clip_slots(track_id)) {
          if (at) break;
          if (!used_offsets_.contains(slot.start)) at = slot;
        }
        if (!at) return Step(SkipReason::NoEmptySlot);
        container = "Value";
        exclusive = true;
      } else {
        list = into_.arrangement_events(track_id);
        if (!list) return Step(SkipReason::TargetChanged);
        time = clip_span(from_.doc(), *element).start.value_or(clip->clip.start);
      }
    } else if (const auto* device = std::get_if<D::DeviceAdded>(&delta.value)) {
      track_id = device->track.text;
      at = device_place(track_id, *element);
      if (!at) return Step(SkipReason::TargetChanged);
      container = "Devices";
    } else {
      at = track_place(delta, *element);
      if (!at) return Step(SkipReason::TargetChanged);
      container = "Tracks";
    }

    auto transplant = take(*element, outside_rules());
    if (!transplant) return std::move(transplant).error();
    if (!*transplant) return Step(SkipReason::ReferencesOutside);
    const bool renumbered_ids = (*transplant)->count > 0;
    std::string text = std::move((*transplant)->text);
    auto renumbered = fresh_id(delta, track_id, *element, text);
    if (!renumbered) return std::move(renumbered).error();
    if (renumbered_ids && std::holds_alternative<D::TrackAdded>(delta.value)) keep_as_written(change, text);
    if (list) {
      lists_[*list].added.emplace_back(std::move(text), time);
      return Step();
    }
    used_offsets_.insert(at->start);
    add_into(*at, std::move(text), container, exclusive);
    return Step();
  }

  // Beside a sibling it has on the from side that into has too: after the
  // one before it, else before the one after it; none when into has
  // neither. Where into keeps those two side by side, `tight` puts it just
  // before the one after it, on that one's line.
  template <class Find>
  std::optional<InsertAt> beside_neighbours(ElementId from_element, const Find& find,
                                            bool tight) const {
    const auto [before, after] = id_neighbours(from_.doc(), from_element);
    const auto in_into = [&](MaybeNode neighbour) -> MaybeNode {
      return neighbour ? find(*from_.doc().attribute(*neighbour, "Id")) : std::nullopt;
    };
    const MaybeNode previous = in_into(before);
    const MaybeNode next = in_into(after);
    const auto at = [](std::size_t offset) { return InsertAt{InsertAt::Kind::Before, offset, offset}; };
    if (previous && next && tight && into_.doc().next_sibling(*previous) == next) {
      return at(into_.doc().range(*next).begin);
    }
    if (previous) return at(into_.doc().range(*previous).end);
    if (next) return at(into_.doc().range(*next).begin);
    return std::nullopt;
  }

  // Where the device stands on the from side, else at the chain's end.
  std::optional<InsertAt> device_place(const std::string& track, ElementId from_device) const {
    if (auto at = beside_neighbours(
            from_device, [&](std::string_view id) { return into_.device_node(track, id); }, false)) {
      return at;
    }
    const models::SemanticDelta probe =
        D::DeviceAdded{.track = models::TrackId{track}, .device = {}};
    return into_.insertion_point(probe);
  }

  // Where the track stands on the from side (a duplicate beside its
  // original, a group's member inside the group), else after the last
  // regular track.
  // Where tracks are put in from's order, a neighbour is sought at the place
  // it lands, not where into has it.
  std::optional<InsertAt> track_place(const D& delta, ElementId from_track) const {
    if (!into_.insertion_point(delta)) return std::nullopt;
    if (auto at = place_in_group(delta)) return at;
    const auto landing = [&](std::string_view id) {
      const auto hit = order_places_.find(std::string(id));
      return into_.track_node(hit == order_places_.end() ? id : std::string_view(hit->second));
    };
    if (auto at = beside_neighbours(from_track, landing, true)) return at;
    return into_.insertion_point(delta);
  }

  // An added track that sits in a group on the from side goes among that
  // group's tracks where they land, whatever its neighbours there became in
  // into; none for one at the top level.
  std::optional<InsertAt> place_in_group(const D& delta) const {
    const auto* added = std::get_if<D::TrackAdded>(&delta.value);
    if (added == nullptr || !track_places_ || track_places_->elements.empty()) return std::nullopt;
    const auto k = added_place(track_places_->arranged, track_places_->from, added->track.id.text);
    if (!k) return std::nullopt;
    // The track landing at place k fills into's element k.
    const auto& elements = track_places_->elements;
    const std::size_t offset = *k < elements.size() ? into_.doc().range(elements[*k]).begin
                                                    : into_.doc().range(elements.back()).end;
    return InsertAt{InsertAt::Kind::Before, offset, offset};
  }

  // The existing numeric Ids of the added element's kind in into.
  std::vector<std::uint64_t> existing_ids(const D& delta, const std::string& track) const {
    const xml::Document& doc = into_.doc();
    std::vector<std::uint64_t> ids;
    const auto push = [&](ElementId e) {
      const auto text = doc.attribute(e, "Id");
      if (const auto n = text ? parse_id_number(*text) : std::nullopt) ids.push_back(*n);
    };
    if (std::holds_alternative<D::TrackAdded>(delta.value)) {
      const MaybeNode live_set = into_.live_set();
      const MaybeNode tracks = live_set ? doc.child(*live_set, "Tracks") : std::nullopt;
      if (tracks) {
        for (ElementId t : doc.children(*tracks)) {
          if (is_track_tag(doc.local_name(t))) push(t);
        }
      }
      return ids;
    }
    const MaybeNode t = into_.track_node(track);
    const MaybeNode chain = t ? doc.child(*t, "DeviceChain") : std::nullopt;
    if (!chain) return ids;
    if (std::holds_alternative<D::DeviceAdded>(delta.value)) return collect_device_ids(doc, *chain);
    if (const MaybeNode sequencer = doc.child(*chain, "MainSequencer")) {
      for (ElementId e = *sequencer; e < doc.subtree_end(*sequencer); ++e) {
        const std::string_view name = doc.local_name(e);
        if (name == "AudioClip" || name == "MidiClip") push(e);
      }
    }
    return ids;
  }

  bool id_exists(const D& delta, const std::string& track, std::string_view id) const {
    if (std::holds_alternative<D::TrackAdded>(delta.value)) return into_.track_node(id).has_value();
    if (std::holds_alternative<D::DeviceAdded>(delta.value)) {
      return into_.device_node(track, id).has_value();
    }
    return into_.clip_node(track, id).has_value();
  }

  // An added track, clip or device whose Id is in use gets the next free
  // number of its kind (per set for tracks, per track for clips and devices).
  Result<void> fresh_id(const D& delta, const std::string& track, ElementId element,
                        std::string& text) {
    const xml::Document& doc = from_.doc();
    const auto id_range = doc.attribute_range(element, "Id");
    if (!id_range) return success();
    const std::string_view id = *doc.attribute(element, "Id");
    const auto number = parse_id_number(id);
    std::string counter_key;
    if (std::holds_alternative<D::ClipAdded>(delta.value)) counter_key = "clip\n" + track;
    if (std::holds_alternative<D::DeviceAdded>(delta.value)) counter_key = "device\n" + track;
    IdCounter& counter = counters_[counter_key];
    const bool clash = id_exists(delta, track, id) || (number && counter.taken.contains(*number));
    if (!clash) {
      if (number) counter.taken.insert(*number);
      return success();
    }
    if (!counter.next) {
      std::uint64_t most = 0;
      bool any = false;
      for (std::uint64_t n : existing_ids(delta, track)) {
        most = std::max(most, n);
        any = true;
      }
      if (any && most == kMaxId) return counter_overflow();
      counter.next = any ? most + 1 : 1;
    }
    std::uint64_t fresh = *counter.next;
    while (counter.taken.contains(fresh)) {
      if (fresh == kMaxId) return counter_overflow();
      ++fresh;
    }
    if (fresh == kMaxId) return counter_overflow();
    counter.taken.insert(fresh);
    counter.next = fresh + 1;
    const std::size_t offset = id_range->begin - doc.range(element).begin;
    text.replace(offset, id_range->size(), std::to_string(fresh));
    return success();
  }

  const DocIndex& into_;
  const DocIndex& from_;
  const SplicePlan& plan_;
  const ApprovalSet& approvals_;
  std::uint64_t next_pointee_ = 0;
  std::uint64_t first_pointee_ = 0;  // next_pointee_ before anything was given out
  std::uint64_t renumbered_ = 0;
  bool exhausted_ = false;
  bool counter_started_ = false;
  std::vector<std::pair<std::string, models::Track>> tracks_as_written_;
  std::vector<KeptValues> kept_values_;
  std::vector<Op> ops_;
  struct DroppedLane {
    std::string track;
    std::size_t start, end;  // of into's text
  };
  std::vector<DroppedLane> clip_lanes_dropped_;
  std::vector<std::pair<std::string, std::size_t>> dropped_clip_lanes_;
  std::vector<std::string> clips_keeping_lanes_;
  std::optional<std::unordered_set<std::uint64_t>> removed_pointees_, from_pointees_;
  std::vector<xml::TextEdit> edits_;  // the ops as rendered
  // Into's places of the tracks that move, each with the track that goes
  // there, in the order of the text.
  std::vector<std::pair<xml::ByteRange, xml::ByteRange>> arrangement_;
  // Into's device lists whose devices take another order, with that order's Ids.
  std::vector<std::pair<ElementId, std::vector<std::string>>> device_orders_;
  // Of an arrangement: each track's id by the id of into's track whose place it takes.
  std::unordered_map<std::string, std::string> order_places_;
  // Into's tracks as the arrangement leaves them, their elements in into's
  // text, and from's tracks: where an added track joins its group.
  struct TrackPlaces {
    TrackList arranged;
    std::vector<ElementId> elements;
    TrackList from;
  };
  std::optional<TrackPlaces> track_places_;
  // The arrangement's word on each order and regroup taken, by change id.
  std::unordered_map<std::string, Step> place_steps_;
  std::unordered_map<std::size_t, std::size_t> expansions_;
  std::unordered_set<std::size_t> used_offsets_;
  std::unordered_map<std::string, IdCounter> counters_;
  std::unordered_set<std::string> end_written_;
  std::map<ElementId, ClipList> lists_;  // by the list's Events element
  std::unordered_set<std::string> taken_tracks_;
  std::unordered_set<std::string> taken_devices_;  // scope texts of devices taken whole
  std::optional<std::unordered_map<std::uint64_t, std::size_t>> into_counts_;
  std::unordered_set<std::string> transplanted_clips_;  // scope texts
  std::uint64_t highest_kept_ = 0;                      // of pointee ids a whole track kept
  std::unordered_set<std::uint64_t> kept_;
  std::optional<PointeeHomes> from_homes_, into_homes_;
  // Plan rows by the entity they live on, so questions about one clip stay
  // local however long the plan is.
  std::unordered_map<std::string, std::vector<std::size_t>> by_entity_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_track_;  // by track id
  std::unordered_map<std::string, std::string> pick_partner_;  // from id to into id
  // From ids of choices against into's removals, to what they bring back.
  std::unordered_map<std::string, EntityScope> brings_back_;
  std::vector<EntityScope> back_;  // what the splice brought back
};

}  // namespace

ApprovalSet ApprovalSet::from_ids(const std::vector<std::string>& ids) {
  return ApprovalSet{std::unordered_set<std::string>(ids.begin(), ids.end())};
}

std::string_view to_text(SkipReason reason) {
  switch (reason) {
    case SkipReason::AlreadyApplied:
      return "already applied on the other side";
    case SkipReason::ReferencesOutside:
      return "references content outside what was added";
    case SkipReason::NoEmptySlot:
      return "no empty clip slot left on that track";
    case SkipReason::TargetChanged:
      return "its target changed too much to place automatically";
  }
  return "";
}

Result<std::optional<Transplant>> fixup_ids(const DocIndex& from, ElementId element,
                                            std::uint64_t first, const FixupRules& rules,
                                            const Replacements& replacements) {
  std::vector<NumberAt> definitions = from.pointee_definitions(element);
  std::vector<NumberAt> references = from.pointee_references(element);
  const auto replaced = [&](const NumberAt& at) { return within_any(rules.replaced, at.range); };
  if (!rules.replaced.empty()) {
    std::erase_if(definitions, replaced);
    std::erase_if(references, replaced);
  }
  const xml::ByteRange range = from.doc().range(element);
  std::unordered_map<std::uint64_t, std::uint64_t> renumber;
  std::unordered_set<std::uint64_t> kept;
  std::uint64_t highest_kept = 0;
  for (const NumberAt& d : definitions) {
    if (rules.replacing.contains(d.number)) continue;
    if (rules.keeps_number && !kept.contains(d.number) && rules.keeps_number(d.number)) {
      kept.insert(d.number);
      highest_kept = std::max(highest_kept, d.number);
    }
  }
  // Fresh numbers pass over the kept ones.
  std::uint64_t count = 0;
  std::uint64_t next = first;
  for (const NumberAt& d : definitions) {
    if (kept.contains(d.number)) {
      renumber.insert_or_assign(d.number, d.number);
      continue;
    }
    while (kept.contains(next) || rules.replacing.contains(next)) {
      if (next == kMaxId) return counter_overflow();
      ++next;
    }
    if (next == kMaxId) return counter_overflow();
    renumber.insert_or_assign(d.number, next++);
    ++count;
  }
  std::vector<std::pair<xml::ByteRange, std::uint64_t>> edits;
  edits.reserve(definitions.size() + references.size());
  for (const NumberAt& d : definitions) {
    const std::uint64_t to = renumber.at(d.number);
    if (to != d.number) edits.emplace_back(d.range, to);
  }
  for (const NumberAt& r : references) {
    const auto hit = renumber.find(r.number);
    if (hit == renumber.end()) {
      if (rules.replacing.contains(r.number)) continue;
      if (rules.resolves_outside && rules.resolves_outside(r.number)) continue;
      return std::optional<Transplant>();
    }
    if (hit->second != r.number) edits.emplace_back(r.range, hit->second);
  }
  std::sort(edits.begin(), edits.end(),
            [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
  std::vector<const std::pair<xml::ByteRange, std::string>*> values;
  for (const auto& replacement : replacements) values.push_back(&replacement);
  std::sort(values.begin(), values.end(),
            [](const auto* a, const auto* b) { return a->first.begin < b->first.begin; });
  const std::string_view source = from.text();
  std::string out;
  out.reserve(range.size() + edits.size() * 4);
  std::size_t at = range.begin;
  auto value = values.begin();
  // The values put back, in order, up to `end`.
  const auto values_before = [&](std::size_t end) -> Result<void> {
    for (; value != values.end() && (*value)->first.begin < end; ++value) {
      const xml::ByteRange r = (*value)->first;
      if (r.begin < at || r.end > end || r.end > range.end)
        return plan_bug("a value put back lies over an id or outside its element");
      out.append(source.substr(at, r.begin - at));
      out += (*value)->second;
      at = r.end;
    }
    return success();
  };
  for (const auto& [r, number] : edits) {
    TARNO_TRY(values_before(r.begin));
    if (r.begin < at) return plan_bug("a value put back lies over an id or outside its element");
    out.append(source.substr(at, r.begin - at));
    out += std::to_string(number);
    at = r.end;
  }
  TARNO_TRY(values_before(range.end));
  if (value != values.end())
    return plan_bug("a value put back lies over an id or outside its element");
  out.append(source.substr(at, range.end - at));
  return std::optional<Transplant>(Transplant{std::move(out), count, highest_kept, next});
}

namespace {

// A row another carries goes as that one is answered, whatever was asked of
// it alone.
ApprovalSet with_carried(const SplicePlan& plan, const ApprovalSet& approvals) {
  ApprovalSet out = approvals;
  for (const SpliceChange& change : plan.changes) {
    if (change.side != Side::From || !change.carried_by) continue;
    if (approvals.contains(*change.carried_by)) {
      out.ids.insert(change.id);
    } else {
      out.ids.erase(change.id);
    }
  }
  return out;
}

}  // namespace

Result<ApplyOutcome> apply(const DocIndex& into, const DocIndex& from, const SplicePlan& plan,
                           const ApprovalSet& approvals, const FromDone& from_done) {
  const ApprovalSet approved = with_carried(plan, approvals);
  return Splicer(into, from, plan, approved).run(from_done);
}

Result<ApplyOutcome> apply(std::string_view into_xml, std::string_view from_xml,
                           const SplicePlan& plan, const ApprovalSet& approvals) {
  auto from = DocIndex::build(from_xml);
  if (!from) return std::move(from).error().context("splice apply: from_xml failed to parse");
  auto into = DocIndex::build(into_xml);
  if (!into) return std::move(into).error().context("splice apply: into_xml failed to parse");
  return apply(*into, *from, plan, approvals);
}

}  // namespace tarno::splice
