#include "parsers/unread.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "parsers/ableton.hpp"
#include "parsers/clip_content.hpp"
#include "parsers/clip_identity.hpp"

namespace tarno::parsers::unread {

namespace {

using xml::Document;
using xml::ElementId;
using Maybe = std::optional<ElementId>;

bool contains(std::span<const ElementId> sorted, ElementId e) {
  return std::binary_search(sorted.begin(), sorted.end(), e);
}

// A value the model reads: its element, and the events before the song's
// start Live 8 and 9 keep the same value in.
void tell(const Document& doc, const Maybe& value, std::vector<ElementId>& told) {
  if (!value || !doc.attribute(*value, "Value")) return;
  told.push_back(*value);
  // The parameter: the Manual's parent, or the one whose events hold it.
  Maybe holder = doc.parent(*value);
  if (holder && doc.local_name(*value) != "Manual") {
    if (doc.local_name(*holder) != "Events") return;
    holder = doc.parent(*holder);
    holder = holder ? doc.parent(*holder) : std::nullopt;
  }
  const Maybe events = holder ? doc.path(*holder, "ArrangerAutomation/Events") : std::nullopt;
  if (!events) return;
  for (const ElementId event : doc.children(*events)) {
    const auto time = doc.attribute(event, "Time");
    const auto at = time ? ableton::read_number(*time) : std::nullopt;
    if (at && *at < 0.0) told.push_back(event);
  }
}

// A parameter's value, where the reader takes it.
void tell_parameter(const Document& doc, const Maybe& parameter, std::vector<ElementId>& told) {
  if (parameter) tell(doc, ableton::parameter_value_element(doc, *parameter), told);
}

// A device inside the element walked: it has a digest of its own.
bool is_device(const Document& doc, ElementId e) {
  const Maybe up = doc.parent(e);
  return up && doc.local_name(*up) == "Devices" && doc.attribute(e, "Id");
}

models::Unread digest_of(const live_writing::Walk& walk, ElementId top) { return walk.unread(top); }


}  // namespace

namespace {

// A clip outside the track's own clips (a groove's, a frozen track's), by
// its music and the rest of it.
std::optional<models::Unread> clip_stand_in(const Document& doc, const live_writing::Names& names,
                                            ElementId e) {
  if (!clip_identity::is_clip_element(doc, e)) return std::nullopt;
  const models::ContentHash music = clip_content::content_hash(doc, e);
  const models::Unread rest = clip_digest(doc, names, e);
  live_writing::Digest digest;
  digest.add(
      std::string_view(reinterpret_cast<const char*>(music.bytes.data()), music.bytes.size()));
  digest.digest(rest.value);
  return models::Unread{.value = digest.value(), .shape = rest.shape};
}

}  // namespace

models::Unread chain_digest(const Document& doc, const live_writing::Names& names, ElementId chain) {
  std::vector<ElementId> told;
  if (const Maybe mixer = doc.child(chain, "MixerDevice")) {
    tell_parameter(doc, doc.child(*mixer, "Volume"), told);
    tell_parameter(doc, doc.child(*mixer, "Panorama"), told);
    tell(doc, ableton::speaker_element(doc, *mixer), told);
  }
  std::sort(told.begin(), told.end());
  const Maybe name = doc.child(chain, "Name");
  const live_writing::Walk walk{.doc = doc,
                                .names = names,
                                .told = told,
                                .skip = [&](ElementId e) { return e == name || is_device(doc, e); },
                                .lanes_told = true};
  return digest_of(walk, chain);
}

models::Unread send_digest(const Document& doc, const live_writing::Names& names, ElementId holder) {
  std::vector<ElementId> told;
  tell_parameter(doc, doc.child(holder, "Send"), told);
  std::sort(told.begin(), told.end());
  const live_writing::Walk walk{.doc = doc, .names = names, .told = told, .lanes_told = true};
  return digest_of(walk, holder);
}

models::Unread lane_digest(const Document& doc, const live_writing::Names& names,
                          ElementId envelope) {
  const live_writing::Walk walk{.doc = doc, .names = names, .lanes_told = true};
  return digest_of(walk, envelope);
}

models::Unread device_digest(const Document& doc, const live_writing::Names& names, ElementId device,
                            const models::Device& model, std::span<const ElementId> inside) {
  std::vector<ElementId> told;
  std::vector<ElementId> apart;  // the chains
  tell_parameter(doc, doc.child(device, "On"), told);
  for (const ElementId param : inside) tell_parameter(doc, param, told);
  std::unordered_set<std::string_view> params;
  for (const models::DeviceParam& p : model.params) params.insert(p.name);
  for (ElementId child : doc.children(device)) {
    if (params.contains(doc.local_name(child))) tell_parameter(doc, child, told);
  }
  // A plug-in's or Max for Live device's own parameters, as the reader
  // takes them.
  if (const Maybe list = doc.child(device, "ParameterList")) {
    for (const ElementId holder : ableton::plugin_param_holders(doc, *list)) tell_parameter(doc, holder, told);
  }
  // The chains, each a digest of its own.
  for (std::string_view list : {"Branches", "ReturnBranches"}) {
    const Maybe branches = doc.child(device, list);
    if (!branches) continue;
    for (ElementId chain : doc.children(*branches)) {
      if (doc.attribute(chain, "Id")) apart.push_back(chain);
    }
  }
  std::sort(told.begin(), told.end());
  std::sort(apart.begin(), apart.end());
  const live_writing::Walk walk{.doc = doc,
                                .names = names,
                                .told = told,
                                .skip =
                                    [&](ElementId e) {
                                      return is_device(doc, e) ||
                                             ableton::is_state_text(doc.local_name(e)) || contains(apart, e);
                                    },
                                .lanes_told = true};
  return digest_of(walk, device);
}

models::Unread clip_digest(const Document& doc, const live_writing::Names& names, ElementId clip) {
  const std::vector<ElementId> parts = clip_content::read_parts(doc, clip);
  std::vector<ElementId> told;
  // CurrentStart is the start where the clip's Time is none, and Live
  // writes it beside its Time otherwise: it moves with it.
  for (std::string_view field : {"Name", "CurrentStart", "CurrentEnd", "Disabled"}) {
    if (const Maybe e = doc.child(clip, field)) told.push_back(*e);
  }
  if (const Maybe loop_on = doc.path(clip, "Loop/LoopOn")) told.push_back(*loop_on);
  // A session clip's launch box; an arrangement clip's plays no part.
  for (const ElementId e : ableton::launch_elements(doc, clip)) told.push_back(e);
  std::sort(told.begin(), told.end());
  const live_writing::Walk walk{.doc = doc,
                                .names = names,
                                .told = told,
                                .skip = [&](ElementId e) { return contains(parts, e); },
                                .top_told = true};
  return digest_of(walk, clip);
}

models::Unread track_digest(const Document& doc, const live_writing::Names& names, ElementId track,
                           std::span<const ElementId> clips) {
  std::vector<ElementId> told;
  const Maybe name = doc.child(track, "Name");
  if (const Maybe group = doc.child(track, "TrackGroupId")) told.push_back(*group);
  // Its output and what it hears (a MIDI track's audio input, which it does
  // not hear, goes with them).
  for (std::string_view routing : {"DeviceChain/AudioOutputRouting/Target", "DeviceChain/AudioInputRouting/Target",
                                   "DeviceChain/MidiInputRouting/Target"}) {
    if (const Maybe target = doc.path(track, routing)) told.push_back(*target);
  }
  if (const Maybe mixer = doc.path(track, "DeviceChain/Mixer")) {
    tell_parameter(doc, doc.child(*mixer, "Volume"), told);
    tell_parameter(doc, doc.child(*mixer, "Pan"), told);
    // The crossfade assign, where it reads as one.
    if (const Maybe crossfade = doc.child(*mixer, "CrossFadeState")) {
      const Maybe value = ableton::parameter_value_element(doc, *crossfade);
      const auto text = value ? doc.attribute(*value, "Value") : std::nullopt;
      if (text && ableton::read_count(*text)) tell(doc, value, told);
    }
    tell(doc, ableton::speaker_element(doc, *mixer), told);
  }
  std::sort(told.begin(), told.end());
  const Maybe envelopes = doc.child(track, "AutomationEnvelopes");
  // A send per return track: adding a return adds one to every track.
  const Maybe sends = doc.path(track, "DeviceChain/Mixer/Sends");
  const live_writing::Walk walk{
      .doc = doc,
      .names = names,
      .told = told,
      .skip =
          [&](ElementId e) {
            return e == name || e == envelopes || e == sends || is_device(doc, e) ||
                   contains(clips, e);
          },
      .stand_in = [&](ElementId e) { return clip_stand_in(doc, names, e); },
      .lanes_told = true};
  return digest_of(walk, track);
}

models::Unread main_digest(const Document& doc, const live_writing::Names& names, ElementId live_set,
                           ElementId main) {
  std::vector<ElementId> told;
  tell(doc, ableton::tempo_element(doc, live_set), told);
  tell(doc, ableton::master_volume_element(doc, live_set), told);
  tell(doc, ableton::time_signature_count_element(doc, live_set), told);
  const Maybe chain = ableton::master_chain(doc, main);
  if (const Maybe output = chain ? doc.path(*chain, "AudioOutputRouting/Target") : std::nullopt)
    told.push_back(*output);
  std::sort(told.begin(), told.end());
  // Every envelope: its points are a lane or the time signature's markers,
  // and an envelope holding only the value before the song's start holds
  // the value its parameter tells (Live 10 keeps one for the tempo in every
  // set, and drawing the first points into it makes it a lane).
  const Maybe envelopes = doc.child(main, "AutomationEnvelopes");
  const live_writing::Walk walk{
      .doc = doc,
      .names = names,
      .told = told,
      .skip = [&](ElementId e) { return e == envelopes || is_device(doc, e); },
      .stand_in = [&](ElementId e) { return clip_stand_in(doc, names, e); },
      .lanes_told = true};
  return digest_of(walk, main);
}

models::Unread song_digest(const Document& doc, const live_writing::Names& names,
                          ElementId live_set) {
  const Maybe tracks = doc.child(live_set, "Tracks");
  const Maybe main = ableton::master_track(doc, live_set);
  const Maybe signature = ableton::time_signature_entry(doc, live_set);
  // An entry per return track, which comes and goes with it.
  const Maybe sends_pre = doc.child(live_set, "SendsPre");
  std::vector<ElementId> told;
  tell(doc, ableton::tempo_element(doc, live_set), told);
  const live_writing::Walk walk{
      .doc = doc,
      .names = names,
      .told = told,
      .skip =
          [&](ElementId e) { return e == tracks || e == main || e == signature || e == sends_pre; },
      .stand_in = [&](ElementId e) { return clip_stand_in(doc, names, e); }};
  return digest_of(walk, live_set);
}

models::Unread sends_pre_digest(const Document& doc, const live_writing::Names& names,
                               ElementId live_set) {
  const Maybe list = doc.child(live_set, "SendsPre");
  if (!list) return {};
  return digest_of(live_writing::Walk{.doc = doc, .names = names}, *list);
}

models::Unread scale_digest(const Document& doc, const live_writing::Names& names, ElementId live_set) {
  const Maybe scale = doc.child(live_set, "ScaleInformation");
  if (!scale) return {};
  const std::vector<std::uint8_t> marks = doc.name_marks({"UseCurrentScale"});
  if (std::none_of(marks.begin(), marks.end(), [](std::uint8_t m) { return m != 0; })) return {};
  bool followed = false;
  for (ElementId e = 0; e < doc.element_count() && !followed; ++e) {
    if (marks[doc.name_id(e)] == 0) continue;
    const Maybe manual = doc.child(e, "Manual");
    followed = manual && doc.attribute(*manual, "Value") == std::optional<std::string_view>("true");
  }
  if (!followed) return {};
  return digest_of(live_writing::Walk{.doc = doc, .names = names, .with_unheard = true}, *scale);
}

}  // namespace tarno::parsers::unread
