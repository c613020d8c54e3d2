#include "splice/residue.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "parsers/ableton.hpp"
#include "parsers/live_writing.hpp"
#include "splice/index.hpp"
#include "threads/share_out.hpp"

namespace tarno::splice {

namespace {

using xml::ElementId;
using Maybe = std::optional<ElementId>;
namespace ableton = parsers::ableton;

namespace live_writing = parsers::live_writing;
using Mix = live_writing::Digest;

// What the walks ask of each element name, by name id, once per set
// rather than once per element.
struct Names {
  explicit Names(const xml::Document& doc)
      : own(doc), track_parts(doc.name_marks({"Devices", "AudioClip", "MidiClip", "AutomationEnvelopes", "ClipSlotList"})) {}
  live_writing::Names own;  // Live's own writing is never walked
  std::vector<std::uint8_t> track_parts;  // what a track's own walk leaves to others: 1 for Devices
};

// One walk over a subtree: what the musician made, without the subtrees
// `skip` names and the Values the rows carry. What nothing heard depends on
// counts: a merge carries it.
struct Walk {
  const xml::Document& doc;
  const Names& names;
  const std::unordered_set<ElementId>& carried;
  std::function<bool(ElementId)> skip{};

  void feed(ElementId top, Mix& out) const {
    std::vector<ElementId> told(carried.begin(), carried.end());
    std::sort(told.begin(), told.end());
    live_writing::Walk{.doc = doc, .names = names.own, .with_unheard = true, .told = told, .skip = skip}
        .feed(top, out);
  }
};

// A carried value carries its default events along.
void carry(const xml::Document& doc, std::unordered_set<ElementId>& carried, Maybe element) {
  // Without a Value the reader reads nothing there: nothing is carried.
  if (!element || !doc.attribute(*element, "Value")) return;
  carried.insert(*element);
  for (const ElementId e : default_events(doc, *element)) carried.insert(e);
}

// A parameter's value where the reader takes it: its Manual, or Live 8's
// default event.
void carry_parameter(const xml::Document& doc, std::unordered_set<ElementId>& carried,
                     Maybe parameter) {
  if (parameter) carry(doc, carried, ableton::parameter_value_element(doc, *parameter));
}

// The Values of a track element that its deltas set: its name, colour and
// the mixer's volume, pan and switch.
void carried_by_track(const xml::Document& doc, ElementId track,
                      std::unordered_set<ElementId>& carried) {
  if (const Maybe name = doc.child(track, "Name")) {
    carry(doc, carried, doc.child(*name, "EffectiveName"));
    carry(doc, carried, doc.child(*name, "UserName"));
  }
  carry(doc, carried, ableton::color_element(doc, track));
  // Its group goes with the row that moves it, and so does its output where
  // Live sends it to the group or back to the main out on the way.
  carry(doc, carried, doc.child(track, "TrackGroupId"));
  // Its input and output, the solo, the crossfade assign and the sends'
  // levels are pieces of their own (splice/parts), merged apart from it.
  const Maybe chain = doc.child(track, "DeviceChain");
  const auto carry_routing = [&](Maybe routing) {
    if (routing) {
      for (ElementId part : doc.children(*routing)) carry(doc, carried, part);
    }
  };
  if (chain) {
    carry_routing(doc.child(*chain, "AudioOutputRouting"));
    const Maybe midi = doc.child(*chain, "MidiInputRouting");
    carry_routing(doc.local_name(track) == "MidiTrack" && midi && doc.child(*midi, "Target")
                      ? midi
                      : doc.child(*chain, "AudioInputRouting"));
  }
  if (const Maybe mixer = chain ? doc.child(*chain, "Mixer") : std::nullopt) {
    carry_parameter(doc, carried, doc.child(*mixer, "Volume"));
    carry_parameter(doc, carried, doc.child(*mixer, "Pan"));
    carry(doc, carried, ableton::speaker_element(doc, *mixer));
    carry(doc, carried, doc.child(*mixer, "SoloSink"));
    carry_parameter(doc, carried, doc.child(*mixer, "CrossFadeState"));
    if (const Maybe sends = doc.child(*mixer, "Sends")) {
      for (ElementId holder : doc.children(*sends)) carry_parameter(doc, carried, doc.child(holder, "Send"));
    }
  }
}

// The Values of a device that its deltas set: its switch and the parameters
// the reader reads.
void carried_by_device(const xml::Document& doc, ElementId device, const models::Device* model,
                       std::unordered_set<ElementId>& carried) {
  carry_parameter(doc, carried, doc.child(device, "On"));
  if (model == nullptr) return;
  std::unordered_set<std::string_view> params;
  for (const models::DeviceParam& p : model->params) params.insert(p.name);
  for (ElementId child : doc.children(device)) {
    if (params.contains(doc.local_name(child))) carry_parameter(doc, carried, child);
  }
  // A plug-in's list mirrors those parameters under their names.
  const Maybe list = doc.child(device, "ParameterList");
  if (!list) return;
  for (ElementId entry : doc.children(*list)) {
    const auto name = doc.path(entry, "ParameterName");
    const auto text = name ? doc.attribute(*name, "Value") : std::nullopt;
    if (text && params.contains(*text)) carry_parameter(doc, carried, doc.child(entry, "ParameterValue"));
  }
}

const models::Track* model_track(const models::ProjectAst& model, std::string_view id) {
  for (const models::Track& t : model.tracks) {
    if (t.id.text == id) return &t;
  }
  return nullptr;
}

const models::Device* model_device(const models::Track* track, std::string_view id) {
  if (track == nullptr) return nullptr;
  for (const models::Device& d : track->devices) {
    if (d.id.text == id) return &d;
  }
  return nullptr;
}


// The residue an older text gave a device, where it holds the same bytes
// and the model names the same parameters; nothing where it must be walked.
using KeptDevice =
    std::function<std::optional<std::uint64_t>(ElementId device, const models::Device* model)>;

// A track: itself beside its clips, devices and automation, then each device
// of its chains (as the reader finds them: not those inside a device).
void track_residue(const xml::Document& doc, const Names& names, ElementId track,
                   const models::ProjectAst& model, const KeptDevice& kept, SetResidue& out) {
  const std::string id(doc.attribute(track, "Id").value_or(""));
  const models::Track* modelled = model_track(model, id);
  std::unordered_set<ElementId> carried;
  carried_by_track(doc, track, carried);
  std::vector<ElementId> devices;
  // Devices, clips and automation are walked apart; slots come and go with
  // scenes, the song's own part.
  const Walk walk{doc, names, carried, [&](ElementId e) {
                    const std::uint8_t part = names.track_parts[doc.name_id(e)];
                    if (part == 1) {
                      for (ElementId d : doc.children(e)) {
                        if (doc.attribute(d, "Id")) devices.push_back(d);
                      }
                    }
                    return part != 0;
                  }};
  Mix mix;
  walk.feed(track, mix);
  out.tracks.insert_or_assign(id, mix.value());
  for (ElementId d : devices) {
    const std::string_view device_id = doc.attribute(d, "Id").value_or("");
    const models::Device* device_model = model_device(modelled, device_id);
    std::optional<std::uint64_t> value = kept ? kept(d, device_model) : std::nullopt;
    if (!value) {
      std::unordered_set<ElementId> device_carried;
      carried_by_device(doc, d, device_model, device_carried);
      Mix device_mix;
      Walk{doc, names, device_carried}.feed(d, device_mix);
      value = device_mix.value();
    }
    out.devices.insert_or_assign(device_key(id, device_id), *value);
    out.devices_at.insert_or_assign(doc.range(d).begin, *value);
  }
}

// Threads that walk a set's tracks: a merge reads its versions' residues
// beside other work.
constexpr std::size_t kTrackWalkers = 3;

bool same_parameter_names(const models::Device& a, const models::Device& b) {
  return std::equal(a.params.begin(), a.params.end(), b.params.begin(), b.params.end(),
                    [](const models::DeviceParam& x, const models::DeviceParam& y) { return x.name == y.name; });
}

}  // namespace

std::vector<ElementId> default_events(const xml::Document& doc, ElementId value) {
  std::vector<ElementId> out;
  const auto take = [&](Maybe events) {
    if (!events) return;
    for (const ElementId e : doc.children(*events)) {
      const auto time = doc.attribute(e, "Time");
      const auto number = time ? ableton::read_number(*time) : std::nullopt;
      if (number && *number < 0) out.push_back(e);
    }
  };
  const Maybe holder = doc.local_name(value) == "Manual" ? doc.parent(value) : Maybe(value);
  if (!holder) return out;
  take(doc.path(*holder, "ArrangerAutomation/Events"));
  // Later sets keep it in the envelope of the track (or main track) that
  // names the parameter's automation target.
  const Maybe target = doc.child(*holder, "AutomationTarget");
  const auto id = target ? doc.attribute(*target, "Id") : std::nullopt;
  if (!id) return out;
  Maybe owner = doc.parent(*holder);
  while (owner && !doc.child(*owner, "AutomationEnvelopes")) owner = doc.parent(*owner);
  const Maybe envelopes = owner ? doc.path(*owner, "AutomationEnvelopes/Envelopes") : std::nullopt;
  if (!envelopes) return out;
  for (const ElementId envelope : doc.children(*envelopes)) {
    const Maybe pointee = doc.path(envelope, "EnvelopeTarget/PointeeId");
    if (pointee && doc.attribute(*pointee, "Value") == id) take(doc.path(envelope, "Automation/Events"));
  }
  return out;
}

std::string device_key(std::string_view track, std::string_view device) {
  std::string key(track);
  key += '\n';
  key += device;
  return key;
}

SetResidue residue_of(const xml::Document& doc, const models::ProjectAst& model) {
  return residue_of(doc, model, SetResidue{}, {});
}

SetResidue residue_of(const xml::Document& doc, const models::ProjectAst& model,
                      const SetResidue& old, const Untouched& unchanged) {
  SetResidue out;
  const Maybe live_set = doc.child(doc.root(), "LiveSet");
  if (!live_set) return out;
  // Old's device hashes by track, for the tracks taken whole.
  std::unordered_map<std::string_view, std::vector<const std::pair<const std::string, std::uint64_t>*>>
      old_devices;
  if (!unchanged.tracks.empty()) {
    for (const auto& entry : old.devices) {
      const std::string_view key = entry.first;
      old_devices[key.substr(0, key.find('\n'))].push_back(&entry);
    }
  }
  // A device walked the same in old's set: its own bytes, and the model's
  // parameters that decide what of them is carried.
  const KeptDevice kept = [&](ElementId d, const models::Device* device) -> std::optional<std::uint64_t> {
    const auto hit = unchanged.devices.find(doc.range(d).begin);
    if (hit == unchanged.devices.end() || device == nullptr) return std::nullopt;
    const auto value = old.devices_at.find(hit->second.old_begin);
    if (value == old.devices_at.end() || !same_parameter_names(*hit->second.model, *device)) {
      return std::nullopt;
    }
    return value->second;
  };
  const Names names(doc);
  const Maybe tracks = doc.child(*live_set, "Tracks");
  const auto walk_track = [&](ElementId t, SetResidue& into) {
    const std::string_view id = doc.attribute(t, "Id").value_or("");
    const auto known = unchanged.tracks.contains(doc.range(t).begin) ? old.tracks.find(std::string(id))
                                                                     : old.tracks.end();
    if (known == old.tracks.end()) {
      track_residue(doc, names, t, model, unchanged.devices.empty() ? KeptDevice() : kept, into);
      return;
    }
    into.tracks.insert_or_assign(known->first, known->second);
    if (const auto devices = old_devices.find(id); devices != old_devices.end()) {
      for (const auto* entry : devices->second) into.devices.insert_or_assign(entry->first, entry->second);
    }
  };
  // The tracks are most of a set, and most of a merge's wait once the base
  // is parsed: a few threads walk them, the largest first, each track into
  // a residue of its own.
  std::vector<ElementId> elements;
  if (tracks) {
    for (ElementId t : doc.children(*tracks)) {
      if (is_track_tag(doc.local_name(t))) elements.push_back(t);
    }
  }
  std::vector<std::size_t> largest_first(elements.size());
  std::iota(largest_first.begin(), largest_first.end(), 0);
  std::stable_sort(largest_first.begin(), largest_first.end(), [&](std::size_t a, std::size_t b) {
    return doc.subtree_end(elements[a]) - elements[a] > doc.subtree_end(elements[b]) - elements[b];
  });
  std::vector<SetResidue> each(elements.size());
  threads::share_out(largest_first.size(), kTrackWalkers, [&](std::size_t i) {
    walk_track(elements[largest_first[i]], each[largest_first[i]]);
  });
  // Later tracks win where Ids repeat, as one walk in order would have it.
  for (SetResidue& track : each) {
    for (auto& [id, hash] : track.tracks) out.tracks.insert_or_assign(id, hash);
    for (auto& [key, hash] : track.devices) out.devices.insert_or_assign(key, hash);
    out.devices_at.merge(track.devices_at);
  }
  const Maybe main = ableton::master_track(doc, *live_set);
  std::unordered_set<ElementId> carried;
  carry(doc, carried, ableton::tempo_element(doc, *live_set));
  carry(doc, carried, ableton::time_signature_count_element(doc, *live_set));
  carry(doc, carried, ableton::master_volume_element(doc, *live_set));
  if (const Maybe entry = ableton::time_signature_entry(doc, *live_set)) {
    for (ElementId e = *entry; e < doc.subtree_end(*entry); ++e) carried.insert(e);
  }
  if (main) {
    Mix mix;
    Walk{doc, names, carried}.feed(*main, mix);
    out.main = mix.value();
  }
  Mix song;
  Walk{doc, names, carried, [&](ElementId e) { return e == tracks || e == main; }}.feed(*live_set, song);
  out.song = song.value();
  return out;
}

}  // namespace tarno::splice
