#pragma once
// The names Live shows for its own devices and their parameters, from the
// element names a set stores them under: "Eq8" is "EQ Eight", a rack's
// "MacroControls.0" is "Macro 1". Pure lookups, safe on any thread.

#include <string>
#include <string_view>

namespace tarno::models {

// The name Live's browser and a device's title bar give a built-in device
// stored as `element` ("Compressor2" → "Compressor", "DrumGroupDevice" →
// "Drum Rack", "MxDeviceMidiEffect" → "Max MIDI Effect"); empty for an
// element Live does not ship (plug-in hosts among them: a plug-in goes by
// its own name).
std::string_view live_device_name(std::string_view element);

// A device parameter by the name Live lists it under when the set keeps no
// other: a rack's "MacroControls.3" is "Macro 4"; any other name as it is.
std::string live_parameter_name(std::string_view element);
// A built-in device's parameter element as words, the way Live lists most of
// them: "DecayTime" is "Decay Time", "AdaptiveQ" "Adaptive Q", "LFOSync"
// "LFO Sync"; "DryWet" as Live labels it, "Dry/Wet"; parts joined by
// underscores as words each ("DelayLine_TimeL" is "Delay Line Time L").
// Anything else but letters and digits stays as it is.
std::string parameter_words(std::string_view element);

// The title of a Max for Live device from its patch file's path or name
// (either separator): ".../euclidean sequencer 1.1.amxd" is
// "euclidean sequencer 1.1"; empty when the path names no file.
std::string max_patch_title(std::string_view path);
// The title Live shows for a device loaded from a Live preset file (a rack's
// .adg, a device's .adv): the file's name without its type. Empty for any
// other file, and for a pack's numbered preset ("p00202.adv"), whose own
// name the set does not hold.
std::string preset_title(std::string_view path);

}  // namespace tarno::models
