#include "splice/arrange.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tarno::splice {

namespace {

// Deeper than any set nests its groups: a damaged chain of groups ends here.
constexpr int kMostNesting = 256;

std::optional<std::size_t> index_of(const TrackList& list, const std::string& id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == id) return i;
  }
  return std::nullopt;
}

// Past the last of the tracks right after list[at] that sit inside it.
std::size_t block_end(const TrackList& list, std::size_t at) {
  std::unordered_map<std::string, const std::string*> group_of;
  for (const TrackSlot& slot : list) group_of.emplace(slot.id, &slot.group);
  const auto inside = [&](const TrackSlot& slot) {
    const std::string* up = &slot.group;
    for (int depth = 0; depth < kMostNesting && *up != "-1"; ++depth) {
      if (*up == list[at].id) return true;
      const auto next = group_of.find(*up);
      if (next == group_of.end()) return false;
      up = next->second;
    }
    return false;
  };
  std::size_t end = at + 1;
  while (end < list.size() && inside(list[end])) ++end;
  return end;
}

}  // namespace

std::optional<TrackList> in_order(const TrackList& list, const std::vector<models::TrackId>& order) {
  std::unordered_set<std::string> named;
  for (const models::TrackId& id : order) named.insert(id.text);
  for (const std::string& id : named) {
    if (!index_of(list, id)) return std::nullopt;
  }
  TrackList ahead;  // before the first track the order names
  std::unordered_map<std::string, TrackList> along;  // by the order's track that heads them
  std::string first;
  TrackList* current = &ahead;
  for (const TrackSlot& slot : list) {
    if (named.contains(slot.id)) {
      if (first.empty()) first = slot.id;
      current = &along[slot.id];
    }
    current->push_back(slot);
  }
  TrackList out;
  out.reserve(list.size());
  for (const models::TrackId& id : order) {
    const auto hit = along.find(id.text);
    if (hit == along.end()) continue;  // named twice
    if (id.text == first) out.insert(out.end(), ahead.begin(), ahead.end());
    out.insert(out.end(), hit->second.begin(), hit->second.end());
    along.erase(hit);
  }
  return out;
}

namespace {

// Where a track that sits in `group` on the from side (at `theirs` there)
// goes in `list`, which lacks it: before the first track after it there
// that the list also holds in that group, else after the last before it
// (with what is inside that one), else at the end of the group's tracks
// (just after the group track when it was the first). At the top level the
// end is the first return track. None when the list lacks the group.
std::optional<std::size_t> place_in_group(const TrackList& list, const TrackList& from, std::size_t theirs,
                                          const std::string& group) {
  std::size_t group_at = 0;  // where the group track stands, in a group
  if (group != "-1") {
    const auto hit = index_of(list, group);
    if (!hit) return std::nullopt;
    group_at = *hit;
  }
  // Its neighbours in that group on the from side, nearest first.
  std::vector<std::string> before, after;
  for (std::size_t i = theirs; i-- > 0;) {
    if (from[i].group == group) before.push_back(from[i].id);
  }
  for (std::size_t i = theirs + 1; i < from.size(); ++i) {
    if (from[i].group == group) after.push_back(from[i].id);
  }
  const auto in_group = [&](const std::string& id) -> std::optional<std::size_t> {
    const auto hit = index_of(list, id);
    if (!hit || list[*hit].group != group) return std::nullopt;
    return hit;
  };
  std::optional<std::size_t> place;
  // The last of its group on the from side is the last here too.
  if (!after.empty()) {
    for (const std::string& id : after) {
      if ((place = in_group(id))) break;
    }
    for (std::size_t k = 0; !place && k < before.size(); ++k) {
      if (const auto hit = in_group(before[k])) place = block_end(list, *hit);
    }
  }
  if (!place && group != "-1") {
    place = before.empty() ? group_at + 1 : block_end(list, group_at);
  } else if (!place) {
    const auto first_return = std::find_if(list.begin(), list.end(), [](const TrackSlot& s) { return s.is_return; });
    place = static_cast<std::size_t>(first_return - list.begin());
  }
  return place;
}

}  // namespace

std::optional<TrackList> regrouped(const TrackList& list, const TrackList& from, const std::string& track) {
  const auto at = index_of(list, track);
  const auto theirs = index_of(from, track);
  if (!at || !theirs) return std::nullopt;
  const std::string& group = from[*theirs].group;
  const std::size_t end = block_end(list, *at);
  TrackList moved(list.begin() + static_cast<std::ptrdiff_t>(*at), list.begin() + static_cast<std::ptrdiff_t>(end));
  moved.front().group = group;
  TrackList rest(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(*at));
  rest.insert(rest.end(), list.begin() + static_cast<std::ptrdiff_t>(end), list.end());
  const auto place = place_in_group(rest, from, *theirs, group);
  if (!place) return std::nullopt;
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(*place), moved.begin(), moved.end());
  return rest;
}

std::optional<std::size_t> added_place(const TrackList& list, const TrackList& from, const std::string& track) {
  const auto theirs = index_of(from, track);
  if (!theirs || from[*theirs].group == "-1" || index_of(list, track)) return std::nullopt;
  return place_in_group(list, from, *theirs, from[*theirs].group);
}

}  // namespace tarno::splice
