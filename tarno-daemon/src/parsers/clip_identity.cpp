#include "parsers/clip_identity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "differ.hpp"
#include "parsers/ableton.hpp"

namespace tarno::parsers::clip_identity {

bool is_clip_element(const xml::Document& doc, xml::ElementId e) {
  const std::string_view name = doc.local_name(e);
  return name == "MidiClip" || name == "AudioClip";
}

namespace {

using xml::Document;
using xml::ElementId;
using Maybe = std::optional<ElementId>;

// No XML attribute can hold U+001F, so a derived id never equals a set's Id.
constexpr char kDerivedMark = '\x1f';
constexpr std::string_view kSlotWord = "slot ";
constexpr std::string_view kRankWord = "arrangement ";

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

bool is_ranked(const models::ClipId& id) {
  const auto key = parse_derived(id.text);
  return key && std::holds_alternative<NameRank>(*key);
}

bool near(double a, double b) { return std::fabs(a - b) <= differ::kTolerance; }

using models::Clip;

// Kinds of evidence that an older and a newer clip are one, surest first:
// unchanged, renamed, moved, edited where it sits.
bool unchanged(const Clip& a, const Clip& b) {
  return a.name == b.name && near(a.start, b.start) && near(a.length, b.length) &&
         a.content_hash == b.content_hash;
}
bool renamed(const Clip& a, const Clip& b) {
  return near(a.start, b.start) && near(a.length, b.length) && a.content_hash == b.content_hash;
}
bool moved(const Clip& a, const Clip& b) {
  return a.name == b.name && near(a.length, b.length) && a.content_hash == b.content_hash;
}
bool edited_in_place(const Clip& a, const Clip& b) {
  return a.name == b.name && near(a.start, b.start);
}

// Whether two clips of one name left over by the passes above may still be
// one clip. A blank name is no evidence: unnamed clips that share neither
// place, length nor music are a removal and an addition, never a clip moved,
// resized and edited at once.
bool may_be_one(const Clip& a, const Clip& b) {
  const bool blank = a.name.find_first_not_of(" \t") == std::string::npos;
  return !blank || near(a.start, b.start) || near(a.length, b.length) ||
         a.content_hash == b.content_hash;
}

}  // namespace

std::vector<models::ClipId> aligned_ids(const std::vector<models::Clip>& old_clips,
                                        const std::vector<models::Clip>& new_clips) {
  std::vector<models::ClipId> ids;
  ids.reserve(new_clips.size());
  for (const Clip& c : new_clips) ids.push_back(c.id);
  // The clips named by name and rank on each side, by position.
  std::vector<std::size_t> olds, news;
  for (std::size_t i = 0; i < old_clips.size(); ++i) {
    if (is_ranked(old_clips[i].id)) olds.push_back(i);
  }
  for (std::size_t i = 0; i < new_clips.size(); ++i) {
    if (is_ranked(new_clips[i].id)) news.push_back(i);
  }
  if (olds.empty() || news.empty()) return ids;
  std::vector<std::optional<std::size_t>> match(new_clips.size());
  std::vector<bool> taken(old_clips.size(), false);
  // Where a clip of its name still sits, a clip did not move away: its
  // music heard elsewhere is a copy's (one copied later, then edited apart
  // from it), and the clip there is the one edited in place.
  std::vector<bool> stays(old_clips.size(), false);
  for (std::size_t o : olds) {
    stays[o] = std::any_of(news.begin(), news.end(),
                           [&](std::size_t n) { return edited_in_place(old_clips[o], new_clips[n]); });
  }
  // A pair counts only when each is the other's one candidate, so copies of
  // one loop never match at random.
  using Same = bool (*)(const Clip&, const Clip&);
  for (const Same same : {&unchanged, &renamed, &moved, &edited_in_place}) {
    for (std::size_t n : news) {
      if (match[n]) continue;
      std::optional<std::size_t> only;
      std::size_t count = 0;
      for (std::size_t o : olds) {
        if (taken[o] || (same == &moved && stays[o]) || !same(old_clips[o], new_clips[n])) continue;
        only = o;
        ++count;
      }
      if (count != 1) continue;
      std::size_t rivals = 0;
      for (std::size_t m : news) {
        if (!match[m] && same(old_clips[*only], new_clips[m])) ++rivals;
      }
      if (rivals != 1) continue;
      match[n] = only;
      taken[*only] = true;
    }
  }
  // What is left pairs by name in time order, as the ranks did, where the
  // two may be one clip.
  const auto by_time = [](const std::vector<Clip>& clips) {
    return [&clips](std::size_t a, std::size_t b) {
      return clips[a].start < clips[b].start || (clips[a].start == clips[b].start && a < b);
    };
  };
  std::map<std::string_view, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> left;
  for (std::size_t o : olds) {
    if (!taken[o]) left[old_clips[o].name].first.push_back(o);
  }
  for (std::size_t n : news) {
    if (!match[n]) left[new_clips[n].name].second.push_back(n);
  }
  for (auto& [name, sides] : left) {
    auto& [o, n] = sides;
    std::sort(o.begin(), o.end(), by_time(old_clips));
    std::sort(n.begin(), n.end(), by_time(new_clips));
    for (std::size_t k = 0; k < o.size() && k < n.size(); ++k) {
      if (may_be_one(old_clips[o[k]], new_clips[n[k]])) match[n[k]] = o[k];
    }
  }
  // The rest are new: each keeps its own id where no other clip goes by it,
  // else takes the lowest rank of its name that none does.
  std::unordered_set<std::string> used;
  for (const Clip& c : old_clips) used.insert(c.id.text);
  for (std::size_t n : news) {
    if (match[n]) ids[n] = old_clips[*match[n]].id;
  }
  for (std::size_t n = 0; n < ids.size(); ++n) {
    if (!is_ranked(new_clips[n].id) || match[n]) used.insert(ids[n].text);
  }
  for (std::size_t n : news) {
    if (match[n]) continue;
    if (used.insert(ids[n].text).second) continue;
    const std::string& name = new_clips[n].name;
    for (std::uint32_t rank = 1;; ++rank) {
      models::ClipId id = to_clip_id(NameRank{name, rank});
      if (used.insert(id.text).second) {
        ids[n] = std::move(id);
        break;
      }
    }
  }
  return ids;
}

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
