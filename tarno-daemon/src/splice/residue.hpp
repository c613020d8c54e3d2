#pragma once
// What of a set no delta carries, as hashes: of each track beside its clips,
// devices, automation and the values its deltas set; of each device beside
// its switch and parameter values; of the main track beside tempo, time
// signature and volume; and of the song's own settings. A hash that moved
// between two versions is a change only the whole track (or the whole file)
// carries. Live's own writing stays out (parsers::live_writing), as in the
// device hash. Pure reads; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/ast.hpp"
#include "splice/index.hpp"
#include "xml/xml.hpp"

namespace tarno::splice {

struct SetResidue {
  std::unordered_map<std::string, std::uint64_t> tracks;   // by track id
  std::unordered_map<std::string, std::uint64_t> devices;  // by device_key
  // The devices walked here (not those taken whole from an older residue),
  // by where each element starts in its text.
  std::unordered_map<std::uint32_t, std::uint64_t> devices_at;
  std::uint64_t main = 0;
  std::uint64_t song = 0;
  bool operator==(const SetResidue&) const = default;
};

// The default events (before the song's start) of the automation kept
// beside a value: `value` is its Manual, or the parameter itself.
std::vector<xml::ElementId> default_events(const xml::Document& doc, xml::ElementId value);

// The key of a device of a track in SetResidue::devices.
std::string device_key(std::string_view track, std::string_view device);

// The residue of a parsed set; `model` is what the set reader made of the
// same tree (it names the parameters whose values deltas carry).
SetResidue residue_of(const xml::Document& doc, const models::ProjectAst& model);
// The same, taking from `old` the hashes of the tracks and devices
// `unchanged` holds: the same bytes as in old's set.
SetResidue residue_of(const xml::Document& doc, const models::ProjectAst& model,
                      const SetResidue& old, const Untouched& unchanged);

}  // namespace tarno::splice
