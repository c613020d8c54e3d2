/*
 * Finds where two variations of a Live set clash, in musical terms, and turns semantic deltas into
 * conflict keys, values and tracks. detect_conflicts parses the base, from and into bytes and
 * diffs each side against the base. It collects the keys of into's deltas, then walks from's
 * deltas in their order and reports once each key that both sides changed, with values looked up
 * by value_for_key and base_value_for_key. When a side does not parse, or no key is shared, one
 * whole-file conflict carries SHA-256 digests of the stored bytes. The std::hash specialisation at
 * the end lets ConflictKey sit in the unordered sets used here.
 */
#include "merge/merge.hpp"

#include <algorithm>
#include <unordered_set>

#include "diagnostic.hpp"
#include "differ.hpp"
#include "digest/digest.hpp"
#include "parsers/ableton.hpp"

namespace tarno::merge {
namespace {

using models::ConflictField;
using models::ConflictValue;
using models::SemanticDelta;
using Delta = SemanticDelta;

// Joins several lambdas into one visitor for std::visit. A call picks the lambda whose parameter
// fits the held alternative, and a non-template lambda is preferred over a generic one that fits
// equally.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduction guide, so that Overload{...} can be written without naming the lambdas' types.
template <class... F>
Overload(F...) -> Overload<F...>;

// The track a whole-file conflict names when no single track can be named.
const models::TrackId kUnknownTrack{"unknown"};

// The value a delta records for its key: the new one, or the old one.
enum class Which { New, Old };

// Gives the value recorded for the seven delta kinds that delta_to_key maps to a key; every other
// kind gives none. The two lists have to name the same kinds, or find_value would pass over a
// keyed delta and could end with Missing.
std::optional<ConflictValue> value_of(const Delta& delta, Which which) {
  const bool old = which == Which::Old;
  return std::visit(
      Overload{
          [&](const Delta::ClipContentChanged& d) -> std::optional<ConflictValue> {
            // A clip's content is compared by hash, so the conflict shows which content each side
            // holds and not the notes or audio themselves.
            return ConflictValue::Hash{old ? d.from : d.to};
          },
          [&](const Delta::ClipMoved& d) -> std::optional<ConflictValue> {
            return ConflictValue::F64{old ? d.from : d.to};
          },
          [&](const Delta::ClipResized& d) -> std::optional<ConflictValue> {
            return ConflictValue::F64{old ? d.from : d.to};
          },
          [&](const Delta::DeviceParamChanged& d) -> std::optional<ConflictValue> {
            return ConflictValue::F64{old ? d.from : d.to};
          },
          [&](const Delta::TrackVolumeChanged& d) -> std::optional<ConflictValue> {
            return ConflictValue::F64{old ? d.from : d.to};
          },
          [&](const Delta::TrackPanChanged& d) -> std::optional<ConflictValue> {
            return ConflictValue::F64{old ? d.from : d.to};
          },
          [&](const Delta::TrackRenamed& d) -> std::optional<ConflictValue> {
            return ConflictValue::String{old ? d.from : d.to};
          },
          [](const auto&) -> std::optional<ConflictValue> { return std::nullopt; },
      },
      delta.value);
}

// Linear scan that returns the value of the first delta whose key equals `key`. Example: deltas
// [TrackVolumeChanged{id "3", from 0.5, to 0.8}] with key TrackVolume("3") give F64 0.8 for New
// and F64 0.5 for Old; with key TrackPan("3") the scan finds nothing and gives Missing.
ConflictValue find_value(const ConflictKey& key, const std::vector<Delta>& deltas, Which which) {
  for (const auto& delta : deltas) {
    // delta_to_key returns an optional, and an empty one never equals a key, so deltas without a
    // key are skipped here.
    if (delta_to_key(delta) != key) continue;
    if (auto value = value_of(delta, which)) return *value;
  }
  return ConflictValue::Missing{};
}

// The track named by a whole-file conflict: the first track both sides
// changed, in the from side's order; "unknown" where they changed no track in
// common (naming a track one side alone changed would point the musician at
// something that does not clash).
models::TrackId coarse_track(const std::vector<Delta>& from, const std::vector<Delta>& into) {
  // Every track text the into side touched, so that membership is one lookup per from delta.
  std::unordered_set<std::string> into_tracks;
  for (const auto& delta : into)
    if (auto track = track_of(delta)) into_tracks.insert(track->text);
  for (const auto& delta : from) {
    auto track = track_of(delta);
    // A track with empty text is passed over, since it names nothing the musician could find.
    if (track && !track->text.empty() && into_tracks.contains(track->text)) return *track;
  }
  return kUnknownTrack;
}

// The digest of a whole stored file. An absent side is passed in as empty bytes, so it gets the
// digest of empty input.
models::ConflictValue digest_value(std::string_view bytes) {
  return ConflictValue::Hash{sha256_bytes(bytes)};
}

}  // namespace

// Deltas on the main track's devices return none, as do song-wide changes. The two device kinds
// carry a location that is either the main track or a track id, so they are named before the
// generic lambda would try their members.
std::optional<models::TrackId> track_of(const Delta& delta) {
  return std::visit(
      Overload{
          [](const Delta::TrackAdded& d) -> std::optional<models::TrackId> { return d.track.id; },
          [](const Delta::TempoChanged&) -> std::optional<models::TrackId> { return std::nullopt; },
          [](const Delta::TimeSigChanged&) -> std::optional<models::TrackId> { return std::nullopt; },
          [](const Delta::MasterVolumeChanged&) -> std::optional<models::TrackId> {
            return std::nullopt;
          },
          [](const Delta::DeviceDetailChanged& d) -> std::optional<models::TrackId> {
            if (d.at.main) return std::nullopt;
            return d.at.track;
          },
          [](const Delta::DeviceSettingsChanged& d) -> std::optional<models::TrackId> {
            if (d.at.main) return std::nullopt;
            return d.at.track;
          },
          [](const auto& d) -> std::optional<models::TrackId> {
            // A kind with a `track` member uses it even when it also has an `id`; the volume, pan
            // and rename kinds, which carry only `id`, use that.
            if constexpr (requires { d.track; }) return d.track;
            else if constexpr (requires { d.id; }) return d.id;
            else return std::nullopt;  // the main track's lanes and markers
          },
      },
      delta.value);
}


// A name only counts as one when it comes wrapped in double quotes: "\"Bass\"" gives Bass, while a
// text of fewer than two characters or one without both quotes gives none.
std::optional<std::string> track_name(const models::NameMap& names, const models::TrackId& id) {
  const std::string text = names.track(id);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  return text.substr(1, text.size() - 2);
}

// Builds texts such as ClipPosition(TrackId("3"), ClipId("7")). The visitor has one lambda for
// each key kind, so a new kind in ConflictKey::Kind does not compile until it gets one here.
std::string debug_text(const ConflictKey& key) {
  using K = ConflictKey;
  auto clip = [](std::string_view name, const models::TrackId& t, const models::ClipId& c) {
    return std::string(name) + "(" + models::debug_text(t) + ", " + models::debug_text(c) + ")";
  };
  auto track = [](std::string_view name, const models::TrackId& t) {
    return std::string(name) + "(" + models::debug_text(t) + ")";
  };
  return std::visit(
      Overload{
          [&](const K::ClipContent& k) { return clip("ClipContent", k.track, k.clip); },
          [&](const K::ClipPosition& k) { return clip("ClipPosition", k.track, k.clip); },
          [&](const K::ClipLength& k) { return clip("ClipLength", k.track, k.clip); },
          [&](const K::DeviceParam& k) {
            return "DeviceParam(" + models::debug_text(k.track) + ", " +
                   diagnostic::quoted(k.device.text) + ", " + diagnostic::quoted(k.param) + ")";
          },
          [&](const K::TrackVolume& k) { return track("TrackVolume", k.track); },
          [&](const K::TrackPan& k) { return track("TrackPan", k.track); },
          [&](const K::TrackName& k) { return track("TrackName", k.track); },
      },
      key.value);
}

// Clip deltas key on track and clip, device parameter deltas on track, device and parameter name,
// and track-level deltas on the track's id. Two deltas with the same key touch the same property,
// and that is what makes them clash.
std::optional<ConflictKey> delta_to_key(const Delta& delta) {
  using K = ConflictKey;
  return std::visit(
      Overload{
          [](const Delta::ClipContentChanged& d) -> std::optional<K> {
            return K{K::ClipContent{d.track, d.clip}};
          },
          [](const Delta::ClipMoved& d) -> std::optional<K> {
            return K{K::ClipPosition{d.track, d.clip}};
          },
          [](const Delta::ClipResized& d) -> std::optional<K> {
            return K{K::ClipLength{d.track, d.clip}};
          },
          [](const Delta::DeviceParamChanged& d) -> std::optional<K> {
            return K{K::DeviceParam{d.track, d.device, d.param}};
          },
          [](const Delta::TrackVolumeChanged& d) -> std::optional<K> {
            return K{K::TrackVolume{d.id}};
          },
          [](const Delta::TrackPanChanged& d) -> std::optional<K> { return K{K::TrackPan{d.id}}; },
          [](const Delta::TrackRenamed& d) -> std::optional<K> { return K{K::TrackName{d.id}}; },
          [](const auto&) -> std::optional<K> { return std::nullopt; },
      },
      delta.value);
}

// Splits a key into the track it lies on and the field the conflict record names. The field holds
// the remaining ids: the clip, or the device and parameter; volume, pan and name carry nothing
// more.
std::pair<models::TrackId, ConflictField> key_to_field(const ConflictKey& key) {
  using K = ConflictKey;
  return std::visit(
      Overload{
          [](const K::ClipContent& k) {
            return std::pair{k.track, ConflictField{ConflictField::ClipContent{k.clip}}};
          },
          [](const K::ClipPosition& k) {
            return std::pair{k.track, ConflictField{ConflictField::ClipPosition{k.clip}}};
          },
          [](const K::ClipLength& k) {
            return std::pair{k.track, ConflictField{ConflictField::ClipLength{k.clip}}};
          },
          [](const K::DeviceParam& k) {
            return std::pair{k.track, ConflictField{ConflictField::DeviceParam{k.device, k.param}}};
          },
          [](const K::TrackVolume& k) {
            return std::pair{k.track, ConflictField{ConflictField::TrackVolume{}}};
          },
          [](const K::TrackPan& k) {
            return std::pair{k.track, ConflictField{ConflictField::TrackPan{}}};
          },
          [](const K::TrackName& k) {
            return std::pair{k.track, ConflictField{ConflictField::TrackName{}}};
          },
      },
      key.value);
}

// The value a side changed a property to.
ConflictValue value_for_key(const ConflictKey& key, const std::vector<Delta>& deltas) {
  return find_value(key, deltas, Which::New);
}

// The value before the change. detect_conflicts passes the from side's deltas here, and because
// both sides were diffed against the same base, that old value is the base's value.
ConflictValue base_value_for_key(const ConflictKey& key, const std::vector<Delta>& deltas) {
  return find_value(key, deltas, Which::Old);
}

// Wraps the raw digest in the model's ContentHash type.
models::ContentHash sha256_bytes(std::string_view bytes) {
  return models::ContentHash{digest::sha256(bytes)};
}

// A whole-file conflict reuses the TrackName field with digests in place of names, so it fits the
// same record as a fine-grained one. Equal digests on two sides mean those sides hold identical
// bytes.
models::MergeConflict coarse_conflict(const std::string& id, const models::TrackId& track,
                                      std::string_view base, std::string_view from,
                                      std::string_view into) {
  return models::MergeConflict{.id = models::ConflictId{id},
                               .track_id = track,
                               .field = ConflictField::TrackName{},
                               .base_value = digest_value(base),
                               .left_value = digest_value(from),
                               .right_value = digest_value(into)};
}

// One row per distinct non-empty track id, in the order given; each row carries the same three
// digests and the track name the caller supplies.
std::vector<models::MergeConflict> region_conflicts(const std::string& id, const std::vector<RegionTrack>& tracks,
                                                    std::string_view base, std::string_view from,
                                                    std::string_view into) {
  std::vector<models::MergeConflict> conflicts;
  std::unordered_set<std::string> named;
  for (const auto& track : tracks) {
    // Example: tracks with ids "3", "3" and "" give one row for "3"; the second "3" fails the set
    // insert and the empty id is skipped.
    if (track.id.text.empty() || !named.insert(track.id.text).second) continue;
    conflicts.push_back(coarse_conflict(id, track.id, base, from, into));
    conflicts.back().track_name = track.name;
  }
  // With no usable track at all, one row names "unknown", so the caller still has a conflict to
  // show.
  if (conflicts.empty()) conflicts.push_back(coarse_conflict(id, kUnknownTrack, base, from, into));
  return conflicts;
}

// The from side deleted the file, so its value is the digest of empty input. That is the same
// digest an empty but present from side would give.
models::MergeConflict coarse_deletion_conflict(const std::string& id, std::string_view base,
                                               std::string_view into) {
  return coarse_conflict(id, kUnknownTrack, base, "", into);
}

// Parses each side, diffs each side against the base and reports the keys both sides changed. The
// result is never empty, so a file sent here always leaves something to resolve.
std::vector<models::MergeConflict> detect_conflicts(const std::string& id, std::string_view base,
                                                    std::string_view from, std::string_view into) {
  using parsers::ableton::parse_bytes;
  // The parses run in order and stop at the first failure: a side after a failing one gets a
  // placeholder error and is never parsed.
  auto base_set = parse_bytes(base);
  auto from_set = base_set ? parse_bytes(from) : Result<models::ProjectAst>(Error("skipped"));
  auto into_set = from_set ? parse_bytes(into) : Result<models::ProjectAst>(Error("skipped"));
  // Any side that does not parse gives a single whole-file conflict on the "unknown" track.
  if (!base_set || !from_set || !into_set) return {coarse_conflict(id, kUnknownTrack, base, from, into)};

  // Both diffs start from the same base, so equal keys on the two sides refer to the same property
  // of the same thing.
  const auto from_deltas = differ::diff(*base_set, *from_set);
  const auto into_deltas = differ::diff(*base_set, *into_set);

  // The keys the into side changed; membership is all that matters, so a set is enough.
  std::unordered_set<ConflictKey> into_keys;
  for (const auto& delta : into_deltas)
    if (auto key = delta_to_key(delta)) into_keys.insert(std::move(*key));

  std::vector<models::MergeConflict> conflicts;
  std::unordered_set<ConflictKey> reported;
  for (const auto& delta : from_deltas) {
    auto key = delta_to_key(delta);
    // `reported` lets a key that the from side changed more than once give a single conflict,
    // placed where it first appears.
    if (!key || !into_keys.contains(*key) || !reported.insert(*key).second) continue;
    auto [track, field] = key_to_field(*key);
    // The base value is read from the from side's old value; the two sides' new values are read
    // from each side's own deltas.
    conflicts.push_back(models::MergeConflict{.id = models::ConflictId{id},
                                              .track_id = std::move(track),
                                              .field = std::move(field),
                                              .base_value = base_value_for_key(*key, from_deltas),
                                              .left_value = value_for_key(*key, from_deltas),
                                              .right_value = value_for_key(*key, into_deltas)});
  }
  // Both sides changed the file but nothing in common, so it still needs a whole-file conflict.
  // When one side shows no deltas at all (a byte change the model does not see), no track is
  // named; otherwise the first track both touched.
  if (conflicts.empty()) {
    const models::TrackId track = (from_deltas.empty() || into_deltas.empty())
                                      ? kUnknownTrack
                                      : coarse_track(from_deltas, into_deltas);
    conflicts.push_back(coarse_conflict(id, track, base, from, into));
  }
  // Rows name the tracks as the review did; into's name wins.
  const auto names = models::NameMap::from_asts({*base_set, *from_set, *into_set});
  // Every row, fine-grained or whole-file, gets its name here; "unknown" and unnamed tracks get
  // none.
  for (auto& conflict : conflicts) conflict.track_name = track_name(names, conflict.track_id);
  return conflicts;
}

// A merge is still open while any conflict or any stored file sides remain.
bool is_open(const PendingMerge& pending) {
  return !pending.conflicts.empty() || !pending.files.empty();
}

}  // namespace tarno::merge

// Hashes the variant index first, so the same ids under different kinds, such as TrackVolume("3")
// and TrackPan("3"), usually hash apart.
std::size_t std::hash<tarno::merge::ConflictKey>::operator()(
    const tarno::merge::ConflictKey& key) const noexcept {
  std::size_t h = key.value.index();
  auto mix = [&h](const std::string& text) {
    // The well-known hash_combine mix: the golden-ratio constant and the shifts spread each text's
    // hash over the running value.
    h ^= std::hash<std::string>{}(text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  };
  std::visit(
      [&](const auto& k) {
        // Mixes the same ids that the defaulted equality compares, so equal keys always hash
        // alike.
        mix(k.track.text);
        if constexpr (requires { k.clip; }) mix(k.clip.text);
        if constexpr (requires { k.device; }) {
          mix(k.device.text);
          mix(k.param);
        }
      },
      key.value);
  return h;
}
