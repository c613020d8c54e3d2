#pragma once
// What a set holds of each device, clip, track, the main track and the song
// beyond what the model reads into its named fields, as 64-bit digests of
// its values and of its shape (models::Unread): a digest that moved between
// two saves is an edit the model has no line for, which the messages name by
// the thing that holds it. Left out, besides
// what the named fields carry: Live's own writing and what nothing heard
// depends on (parsers::live_writing), and the things inside that have a
// digest of their own (a rack's devices, a track's clips and devices). Pure
// reads of a parsed tree; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "models/ast.hpp"
#include "parsers/live_writing.hpp"
#include "xml/xml.hpp"

namespace tarno::parsers::unread {

// One device element, read into `model`: beside its switch, the parameters
// the model holds (those below its top level: `inside`), a plug-in's own
// parameters and saved state, and its chains (chain_digest).
models::Unread device_digest(const xml::Document& doc, const live_writing::Names& names,
                            xml::ElementId device, const models::Device& model,
                            std::span<const xml::ElementId> inside);

// One chain element of a rack: beside its name, its mixer and the devices
// on it.
models::Unread chain_digest(const xml::Document& doc, const live_writing::Names& names,
                           xml::ElementId chain);

// One AutomationEnvelope element: beside its points and what it drives.
models::Unread lane_digest(const xml::Document& doc, const live_writing::Names& names,
                          xml::ElementId envelope);

// One TrackSendHolder element: beside its level.
models::Unread send_digest(const xml::Document& doc, const live_writing::Names& names,
                          xml::ElementId holder);

// One clip element: beside its name, place, length, colour, switches, its
// launch box and what its content digest reads (clip_content).
models::Unread clip_digest(const xml::Document& doc, const live_writing::Names& names,
                          xml::ElementId clip);

// One track element: beside its name, colour, group, mixer values and
// crossfade assign, its sends (send_digest), input and output, its envelopes (lane_digest), and its clips
// (`clips`, sorted) and devices. A clip elsewhere in it (a frozen track's) stands in by its
// content and clip digests.
models::Unread track_digest(const xml::Document& doc, const live_writing::Names& names,
                           xml::ElementId track, std::span<const xml::ElementId> clips);

// The main track element: beside the tempo, the time signature and its
// markers, the volume, its output, its envelopes (its lanes) and its
// devices. Its name counts, the musician's (Live shows its own where there
// is none): no other line tells it.
models::Unread main_digest(const xml::Document& doc, const live_writing::Names& names,
                           xml::ElementId live_set, xml::ElementId main);

// The song: the LiveSet element beside its tracks, the main track, the
// time signature and whether the sends to each return track are taken
// before the fader (sends_pre_digest). A groove's clip stands in by its
// content and clip digests.
models::Unread song_digest(const xml::Document& doc, const live_writing::Names& names,
                          xml::ElementId live_set);

// Whether the sends to each return track are taken before the fader: a
// list Live adds to and drops from with the return tracks, so told only
// while they stay.
models::Unread sends_pre_digest(const xml::Document& doc, const live_writing::Names& names,
                               xml::ElementId live_set);

// The song's scale, where a device plays in it (Live 12's Use Current
// Scale): else only what the editors highlight, and 0. A device switched to
// follow it tells its own line, so 0 on one side is no change.
models::Unread scale_digest(const xml::Document& doc, const live_writing::Names& names,
                            xml::ElementId live_set);

}  // namespace tarno::parsers::unread
