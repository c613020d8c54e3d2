#include "splice/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "differ.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"

namespace tarno::splice {

namespace {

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
};

Error plan_bug(std::string_view what) { return Error(fmt::format("splice plan bug: {}", what)); }

Error counter_overflow() { return Error("splice apply: id counter passed the largest id"); }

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

std::string scope_text(const EntityScope& scope) {
  return std::to_string(static_cast<int>(scope.kind)) + '\n' + scope.track.text + '\n' + scope.item;
}

// Fresh numbers for the Ids of added elements of one kind and scope.
struct IdCounter {
  std::unordered_set<std::uint64_t> taken;
  std::optional<std::uint64_t> next;  // set on first clash
};

class Splicer {
 public:
  Splicer(const DocIndex& into, const DocIndex& from, const SplicePlan& plan,
          const ApprovalSet& approvals)
      : into_(into), from_(from), plan_(plan), approvals_(approvals) {
    for (std::size_t i = 0; i < plan.changes.size(); ++i) {
      if (const auto scope = entity_scope(plan.changes[i].delta)) {
        by_entity_[scope_text(*scope)].push_back(i);
      }
    }
    for (const PickGroup& pick : plan.picks) pick_partner_.insert_or_assign(pick.from_id, pick.into_id);
    // Live 9 keeps no counter: new ids then start above every id in use.
    const auto counter = into.next_pointee_id();
    if (counter) {
      next_pointee_ = counter->number;
    } else if (const std::uint64_t most = into.max_pointee_id(); most < kMaxId) {
      next_pointee_ = most + 1;
    } else {
      exhausted_ = true;
    }
  }

  Result<ApplyOutcome> run(const std::function<void()>& from_done) {
    ApplyOutcome outcome;
    for (const SpliceChange& change : plan_.changes) {
      if (change.side != Side::From || !approvals_.contains(change.id)) continue;
      auto step = apply_change(change);
      if (!step) return std::move(step).error();
      if (*step) {
        outcome.skipped.emplace_back(change.id, **step);
      } else {
        outcome.applied.push_back(change.id);
      }
    }
    if (renumbered_ > 0) {
      if (const auto counter = into_.next_pointee_id()) {
        add_replace(counter->range.begin, counter->range.end, std::to_string(next_pointee_));
      }
    }
    // The edits hold copies of all they take from the from side.
    if (from_done) from_done();
    auto text = render();
    if (!text) return std::move(text).error();
    outcome.xml = std::move(*text);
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

  // One pass over the into text: sorted by start (equal starts in the order
  // they were made), gaps copied, replacements emitted.
  Result<std::string> render() {
    std::stable_sort(ops_.begin(), ops_.end(),
                     [](const Op& a, const Op& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < ops_.size(); ++i) {
      const Op& a = ops_[i - 1];
      const Op& b = ops_[i];
      const bool shared_insertion = !a.exclusive && !b.exclusive && a.start == a.end &&
                                    b.start == b.end && a.start == b.start;
      if (!shared_insertion && (b.start == a.start || b.start < a.end)) {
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
    std::string out;
    out.reserve(size);
    std::size_t at = 0;
    for (const Op& op : ops_) {
      out.append(slice(source, at, op.start));
      out += op.text;
      at = op.end;
    }
    out.append(source.substr(at));
    return out;
  }

  // ---- changes --------------------------------------------------------------

  Result<Step> apply_change(const SpliceChange& change) {
    const D& delta = change.delta;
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
      add_replace(region->start, region->end, {});
      return Step();
    }
    if (const auto* moved = std::get_if<D::ClipMoved>(&delta.value)) {
      return move_clip(change, moved->track.text, moved->clip.text);
    }
    if (const auto* resized = std::get_if<D::ClipResized>(&delta.value)) {
      return resize_clip(change, resized->track.text, resized->clip.text);
    }
    if (std::holds_alternative<D::ClipContentChanged>(delta.value) &&
        transplant_would_override(change)) {
      return Step(SkipReason::TargetChanged);
    }
    return copy_place(change);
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
      if (other.side == Side::Into && other.id != partner) return true;
    }
    return false;
  }

  // The from side's value of the place the reader reads, copied as written.
  Result<Step> copy_place(const SpliceChange& change) {
    const D& delta = change.delta;
    const auto from_region = from_.locate(delta);
    if (!from_region) {
      // A colour taken away, or an on switch that was never written, leaves
      // nothing to copy.
      if (std::holds_alternative<D::TrackColorChanged>(delta.value) ||
          std::holds_alternative<D::DeviceEnabled>(delta.value)) {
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
      add_replace(into_region->start, into_region->end,
                  std::string(slice(from_.text(), from_region->start, from_region->end)));
      if (std::holds_alternative<D::TrackRenamed>(delta.value)) copy_user_name(delta);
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

  // Live shows the name the user typed; the effective name alone would be
  // recomputed from it on load.
  void copy_user_name(const D& delta) {
    const auto& id = std::get<D::TrackRenamed>(delta.value).id.text;
    const auto user_name = [](const DocIndex& index, std::string_view track) -> std::optional<xml::ByteRange> {
      const MaybeNode t = index.track_node(track);
      const MaybeNode name = t ? index.doc().path(*t, "Name/UserName") : std::nullopt;
      const MaybeNode effective = t ? index.doc().path(*t, "Name/EffectiveName") : std::nullopt;
      if (!name || !effective) return std::nullopt;
      return index.doc().attribute_range(*name, "Value");
    };
    const auto from_range = user_name(from_, id);
    const auto into_range = user_name(into_, id);
    if (from_range && into_range) {
      add_replace(into_range->begin, into_range->end, std::string(slice(from_.text(), *from_range)));
    }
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

  // Where an arrangement clip moved to `start` belongs among the others of
  // its Events list; none when that is where it already is.
  std::optional<InsertAt> new_arrangement_place(ElementId clip, double start) const {
    const xml::Document& doc = into_.doc();
    const MaybeNode events = doc.parent(clip);
    if (!events || doc.local_name(*events) != "Events") return std::nullopt;
    MaybeNode next_now;
    MaybeNode next_then;
    bool passed = false;
    for (ElementId c : doc.children(*events)) {
      const std::string_view name = doc.local_name(c);
      if (c == clip) {
        passed = true;
        continue;
      }
      if (name != "AudioClip" && name != "MidiClip") continue;
      if (passed && !next_now) next_now = c;
      const auto time = clip_span(doc, c).start;
      if (!next_then && time && *time > start) next_then = c;
    }
    if (next_now == next_then) return std::nullopt;
    if (next_then) {
      const std::size_t at = doc.range(*next_then).begin;
      return InsertAt{InsertAt::Kind::Before, at, at};
    }
    return into_.insertion_target(*events);
  }

  // True when another approved from-side change edits inside this clip.
  bool clip_has_other_edits(const SpliceChange& change, const std::optional<std::string>& resize) const {
    for (const SpliceChange* row : same_entity(change)) {
      const SpliceChange& c = *row;
      if (c.side != Side::From || c.id == change.id || (resize && c.id == *resize)) continue;
      if (approvals_.contains(c.id)) return true;
    }
    return false;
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
    const bool carry_end = resize.has_value() || same_number(from_span.length(), into_span.length());
    if (!carry_end) return Step(SkipReason::TargetChanged);
    // Check every place first, so a skip leaves no edit behind.
    for (std::string_view place : {"Time", "CurrentStart", "CurrentEnd"}) {
      if (time_place(into_.doc(), *into_clip, place).has_value() !=
          time_place(from_.doc(), *from_clip, place).has_value()) {
        return Step(SkipReason::TargetChanged);
      }
    }
    auto edits = time_edits(*from_clip, *into_clip, {"Time", "CurrentStart", "CurrentEnd"});
    if (!edits) return Step(SkipReason::TargetChanged);
    if (resize) end_written_.insert(*resize);
    // Live keeps arrangement clips in time order: a clip that moves past
    // another moves in the list too, unless other edits sit inside it.
    const auto place = from_span.start && !clip_has_other_edits(change, resize)
                           ? new_arrangement_place(*into_clip, *from_span.start)
                           : std::nullopt;
    if (!place) {
      for (auto& [range, text] : *edits) add_replace(range.begin, range.end, std::move(text));
      return Step();
    }
    const xml::ByteRange whole = into_.doc().range(*into_clip);
    std::string moved;
    std::size_t at = whole.begin;
    for (const auto& [range, text] : *edits) {
      moved.append(slice(into_.text(), at, range.begin));
      moved += text;
      at = range.end;
    }
    moved.append(slice(into_.text(), at, whole.end));
    add_replace(whole.begin, whole.end, {});
    add_into(*place, std::move(moved), "Events", false);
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
    if (!same_number(clip_span(from_.doc(), *from_clip).start,
                     clip_span(into_.doc(), *into_clip).start)) {
      return Step(SkipReason::TargetChanged);
    }
    if (!copy_time_places(*from_clip, *into_clip, {"CurrentEnd"})) {
      return Step(SkipReason::TargetChanged);
    }
    return Step();
  }

  // ---- additions ------------------------------------------------------------

  Result<std::optional<Transplant>> take(ElementId element) {
    if (exhausted_) return counter_overflow();
    auto transplant = fixup_ids(from_, element, next_pointee_);
    if (!transplant || !*transplant) return transplant;
    const std::uint64_t count = (*transplant)->count;
    if (next_pointee_ > kMaxId - count || renumbered_ > kMaxId - count) return counter_overflow();
    next_pointee_ += count;
    renumbered_ += count;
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
        at = arrangement_place(track_id, *element, clip->clip.start);
        if (!at) return Step(SkipReason::TargetChanged);
        container = "Events";
      }
    } else if (const auto* device = std::get_if<D::DeviceAdded>(&delta.value)) {
      track_id = device->track.text;
      at = device_place(track_id, *element);
      if (!at) return Step(SkipReason::TargetChanged);
      container = "Devices";
    } else {
      at = into_.insertion_point(delta);
      if (!at) return Step(SkipReason::TargetChanged);
      container = "Tracks";
    }

    auto transplant = take(*element);
    if (!transplant) return std::move(transplant).error();
    if (!*transplant) return Step(SkipReason::ReferencesOutside);
    std::string text = std::move((*transplant)->text);
    auto renumbered = fresh_id(delta, track_id, *element, text);
    if (!renumbered) return std::move(renumbered).error();
    used_offsets_.insert(at->start);
    add_into(*at, std::move(text), container, exclusive);
    return Step();
  }

  // Before the first clip of the track's arrangement that starts later.
  std::optional<InsertAt> arrangement_place(const std::string& track, ElementId from_clip,
                                            double model_start) const {
    const MaybeNode events = into_.arrangement_events(track);
    if (!events) return std::nullopt;
    const double start = clip_span(from_.doc(), from_clip).start.value_or(model_start);
    const xml::Document& doc = into_.doc();
    for (ElementId c : doc.children(*events)) {
      const std::string_view name = doc.local_name(c);
      if (name != "AudioClip" && name != "MidiClip") continue;
      const auto time = clip_span(doc, c).start;
      if (time && *time > start) {
        const std::size_t offset = doc.range(c).begin;
        return InsertAt{InsertAt::Kind::Before, offset, offset};
      }
    }
    return into_.insertion_target(*events);
  }

  // After the device that precedes it on the from side when into has that
  // one, else before the one that follows it, else at the chain's end.
  std::optional<InsertAt> device_place(const std::string& track, ElementId from_device) const {
    const auto [before, after] = id_neighbours(from_.doc(), from_device);
    if (before) {
      if (const MaybeNode there = into_.device_node(track, *from_.doc().attribute(*before, "Id"))) {
        const std::size_t offset = into_.doc().range(*there).end;
        return InsertAt{InsertAt::Kind::Before, offset, offset};
      }
    }
    if (after) {
      if (const MaybeNode there = into_.device_node(track, *from_.doc().attribute(*after, "Id"))) {
        const std::size_t offset = into_.doc().range(*there).begin;
        return InsertAt{InsertAt::Kind::Before, offset, offset};
      }
    }
    const models::SemanticDelta probe =
        D::DeviceAdded{.track = models::TrackId{track}, .device = {}};
    return into_.insertion_point(probe);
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
  std::uint64_t renumbered_ = 0;
  bool exhausted_ = false;
  std::vector<Op> ops_;
  std::unordered_map<std::size_t, std::size_t> expansions_;
  std::unordered_set<std::size_t> used_offsets_;
  std::unordered_map<std::string, IdCounter> counters_;
  std::unordered_set<std::string> end_written_;
  // Plan rows by the entity they live on, so questions about one clip stay
  // local however long the plan is.
  std::unordered_map<std::string, std::vector<std::size_t>> by_entity_;
  std::unordered_map<std::string, std::string> pick_partner_;  // from id to into id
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
                                            std::uint64_t first) {
  const std::vector<NumberAt> definitions = from.pointee_definitions(element);
  const std::vector<NumberAt> references = from.pointee_references(element);
  const xml::ByteRange range = from.doc().range(element);
  std::unordered_map<std::uint64_t, std::uint64_t> renumber;
  if (!definitions.empty() && first > kMaxId - definitions.size()) return counter_overflow();
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    renumber.insert_or_assign(definitions[i].number, first + i);
  }
  for (const NumberAt& ref : references) {
    if (!renumber.contains(ref.number)) return std::optional<Transplant>();
  }
  std::vector<std::pair<xml::ByteRange, std::uint64_t>> edits;
  edits.reserve(definitions.size() + references.size());
  for (const NumberAt& d : definitions) edits.emplace_back(d.range, renumber.at(d.number));
  for (const NumberAt& r : references) edits.emplace_back(r.range, renumber.at(r.number));
  std::sort(edits.begin(), edits.end(),
            [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
  const std::string_view source = from.text();
  std::string out;
  out.reserve(range.size() + edits.size() * 4);
  std::size_t at = range.begin;
  for (const auto& [r, number] : edits) {
    out.append(source.substr(at, r.begin - at));
    out += std::to_string(number);
    at = r.end;
  }
  out.append(source.substr(at, range.end - at));
  return std::optional<Transplant>(Transplant{std::move(out), definitions.size()});
}

Result<ApplyOutcome> apply(const DocIndex& into, const DocIndex& from, const SplicePlan& plan,
                           const ApprovalSet& approvals, const std::function<void()>& from_done) {
  return Splicer(into, from, plan, approvals).run(from_done);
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
