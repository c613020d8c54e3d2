#include "parsers/clip_identity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "parsers/ableton.hpp"

namespace tarno::parsers::clip_identity {

namespace {

using xml::Document;
using xml::ElementId;
using Maybe = std::optional<ElementId>;

// No XML attribute can hold U+001F, so a derived id never equals a set's Id.
constexpr char kDerivedMark = '\x1f';
constexpr std::string_view kSlotWord = "slot ";
constexpr std::string_view kRankWord = "arrangement ";

bool is_clip_element(const Document& doc, ElementId e) {
  const std::string_view name = doc.local_name(e);
  return name == "MidiClip" || name == "AudioClip";
}

// A count from 1 written without leading zeros, then `rest`; anything else
// is not a derived form.
std::optional<std::uint32_t> take_position(std::string_view& text) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || text[0] == '0') return std::nullopt;
  text.remove_prefix(digits);
  return static_cast<std::uint32_t>(value);
}

std::optional<ClipKey> parse_derived(std::string_view text) {
  if (text.empty() || text.front() != kDerivedMark) return std::nullopt;
  text.remove_prefix(1);
  if (text.starts_with(kSlotWord)) {
    text.remove_prefix(kSlotWord.size());
    const auto position = take_position(text);
    if (!position || !text.empty()) return std::nullopt;
    return SessionSlot{*position};
  }
  if (text.starts_with(kRankWord)) {
    text.remove_prefix(kRankWord.size());
    const auto rank = take_position(text);
    if (!rank || text.empty() || text.front() != ' ') return std::nullopt;
    text.remove_prefix(1);
    return NameRank{std::string(text), *rank};
  }
  return std::nullopt;
}

Maybe slot_list(const Document& doc, ElementId track) {
  return doc.path(track, "DeviceChain/MainSequencer/ClipSlotList");
}

// The first clip element inside a slot entry.
Maybe first_clip_in(const Document& doc, ElementId slot) {
  const ElementId end = doc.subtree_end(slot);
  for (ElementId e = slot + 1; e < end;) {
    if (ableton::is_excluded(doc, e)) {
      e = doc.subtree_end(e);
      continue;
    }
    if (is_clip_element(doc, e)) return e;
    ++e;
  }
  return std::nullopt;
}

// Time order for ranking: a start that is not a number sorts last.
double order_key(const Document& doc, ElementId clip) {
  const double start = ableton::clip_start(doc, clip).value_or(0.0);
  return std::isnan(start) ? std::numeric_limits<double>::infinity() : start;
}

struct Unnamed {
  std::size_t at;  // index into the track's clip list
  std::string_view name;
  double start;
};

// Ranks the arrangement clips without an own Id among those of their name,
// in time order; equal starts keep document order.
void assign_ranks(std::vector<Unnamed>& unnamed, std::vector<TrackClip>& clips) {
  std::stable_sort(unnamed.begin(), unnamed.end(), [](const Unnamed& a, const Unnamed& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.start < b.start;
  });
  std::uint32_t rank = 0;
  for (std::size_t k = 0; k < unnamed.size(); ++k) {
    rank = (k > 0 && unnamed[k].name == unnamed[k - 1].name) ? rank + 1 : 1;
    clips[unnamed[k].at].id = to_clip_id(NameRank{std::string(unnamed[k].name), rank});
  }
}

}  // namespace

models::ClipId to_clip_id(const ClipKey& key) {
  struct Writer {
    std::string operator()(const SessionSlot& k) const {
      return std::string(1, kDerivedMark) + std::string(kSlotWord) + std::to_string(k.position);
    }
    std::string operator()(const OwnId& k) const { return k.id; }
    std::string operator()(const NameRank& k) const {
      return std::string(1, kDerivedMark) + std::string(kRankWord) + std::to_string(k.rank) + ' ' +
             k.name;
    }
  };
  return models::ClipId{std::visit(Writer{}, key)};
}

ClipKey to_clip_key(const models::ClipId& id) {
  if (auto derived = parse_derived(id.text)) return std::move(*derived);
  return OwnId{id.text};
}

bool is_derived(const models::ClipId& id) { return parse_derived(id.text).has_value(); }

std::vector<xml::ElementId> session_slots(const xml::Document& doc, xml::ElementId track) {
  std::vector<ElementId> slots;
  if (const Maybe list = slot_list(doc, track)) {
    for (ElementId slot : doc.children(*list)) {
      if (doc.local_name(slot) == "ClipSlot") slots.push_back(slot);
    }
  }
  return slots;
}

std::vector<TrackClip> track_clips(const xml::Document& doc, xml::ElementId track) {
  std::vector<TrackClip> clips;
  const Maybe sequencer = doc.path(track, "DeviceChain/MainSequencer");
  if (!sequencer) return clips;
  const Maybe list = doc.child(*sequencer, "ClipSlotList");
  std::vector<Unnamed> unnamed;
  const ElementId end = doc.subtree_end(*sequencer);
  for (ElementId e = *sequencer; e < end;) {
    if (ableton::is_excluded(doc, e)) {
      e = doc.subtree_end(e);
      continue;
    }
    if (e == list) {
      std::uint32_t position = 0;
      for (ElementId slot : session_slots(doc, track)) {
        ++position;
        if (const Maybe clip = first_clip_in(doc, slot)) {
          clips.push_back(TrackClip{*clip, to_clip_id(SessionSlot{position}), slot});
        }
      }
      e = doc.subtree_end(e);
      continue;
    }
    if (is_clip_element(doc, e)) {
      if (const auto own = doc.attribute(e, "Id")) {
        clips.push_back(TrackClip{e, models::ClipId{std::string(*own)}, std::nullopt});
      } else {
        const Maybe name = doc.child(e, "Name");
        unnamed.push_back(Unnamed{clips.size(),
                                  name ? doc.attribute(*name, "Value").value_or("") : "",
                                  order_key(doc, e)});
        clips.push_back(TrackClip{e, {}, std::nullopt});
      }
      e = doc.subtree_end(e);
      continue;
    }
    ++e;
  }
  assign_ranks(unnamed, clips);
  return clips;
}

std::optional<xml::ElementId> find_clip(const xml::Document& doc, xml::ElementId track,
                                        const models::ClipId& id) {
  std::optional<ElementId> found;
  for (const TrackClip& clip : track_clips(doc, track)) {
    if (clip.id == id) found = clip.element;
  }
  return found;
}

}  // namespace tarno::parsers::clip_identity
