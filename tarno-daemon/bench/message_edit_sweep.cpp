// Commit messages against a musician's single edits on real sets: on every
// set of the corpus (and every save of its history), one edit per save of
// each kind the set holds a subject for, written as Live writes it, and the
// message the daemon commits for that save. Each message is judged: a heard
// edit told as no change (and the reverse), an item naming an XML element, a
// mixer value not in dB or pan as Live shows it, a line that does not name
// the track or clip edited, a parameter or sample not told as one, a value
// not in Live's unit. Prints every save with its items (faults marked) and a
// summary.
//
// The message comes from the daemon's own save path: the earlier save's
// model read back from the model cache, the differ, and the commit message
// writer. With --daemon each save instead goes through a running daemon
// (MessageReplay), the set saved back between edits: slower, the same text.
//
// The random kinds change a value chosen at random inside a device, clip or
// track: one the musician sets, which must be told (at least as the
// settings of the thing that holds it), and one Live writes on its own,
// which must not. --repeat gives each set that many of each.
//
// With --next-live every edit is saved by the next major Live, which
// rounds the floats the set's own Live wrote (tests/fixtures/next_live):
// the edit must be told as in any save, and nothing else.
//
// Usage: message_edit_sweep [--only TEXT] [--kind TEXT] [--max-mb MB] [--seed S] [--faults]
//                           [--daemon] [--repeat N] [--next-live] [CORPUS_DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "differ.hpp"
#include "fixtures/message_paths.hpp"
#include "fixtures/message_replay.hpp"
#include "fixtures/next_live.hpp"
#include "fixtures/set_edits.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "models/delta.hpp"
#include "models/display_numbers.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "pipeline.hpp"
#include "splice/index.hpp"

namespace {

using namespace tarno;
namespace edits = tarno::testing::edits;
namespace reader = parsers::ableton;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoChange = tarno::testing::kNoMusicalChange;

struct Options {
  std::string only;
  std::string kind;
  double max_mb = 0;
  std::uint64_t seed = 1;
  bool faults_only = false;
  bool daemon = false;
  int repeat = 1;  // edits of each random kind per set
  bool next_live = false;
  std::filesystem::path corpus;
};

struct Tally {
  int saves = 0;
  int true_saves = 0;
  std::map<std::string, int> faults;
};

// What a save's message is judged against.
struct Expect {
  bool heard = true;
  bool told = true;          // false: colours and the like, neither told nor judged
  // The edited track as messages name it ("\"Bass\""), and any track it
  // adds; none for the song.
  std::vector<std::string> tracks;
  bool song = false;         // the song or its main track
  std::string clip;          // how the edited clip is named: "\"Intro\"" or "clip at bar 9.1.1"
};

// Kinds whose edit is told or not as the model sees fit (a colour).
bool untold(edits::Kind kind) {
  return kind == edits::Kind::RecolourClip || kind == edits::Kind::RecolourTrack;
}

bool on_song(edits::Kind kind) {
  using K = edits::Kind;
  return kind == K::Tempo || kind == K::TimeSignature || kind == K::MasterVolume ||
         kind == K::MainVolume || kind == K::MainDeviceSwitch || kind == K::MainDeviceParam ||
         kind == K::SongTempo || kind == K::SongTimeSignature || kind == K::TempoPoint ||
         kind == K::TimeSigMarker || kind == K::AddReturn || kind == K::FirstTempoPoints ||
         kind == K::MainOutput;
}

bool about_clip(edits::Kind kind) {
  using K = edits::Kind;
  return kind == K::MoveClip || kind == K::ResizeClip || kind == K::RecolourClip ||
         kind == K::RemoveClip || kind == K::ClipActive || kind == K::ClipLoop || kind == K::TrimClip ||
         kind == K::NameClip || kind == K::ClipLaunchMode || kind == K::ClipQuantization ||
         kind == K::ClipLegato || kind == K::ClipFollowAction || kind == K::ClipFollowChance ||
         kind == K::ClipFollowTime || kind == K::TrimClipStart;
}

Expect expect_of(const edits::Edit& edit, const splice::IndexedSet& base) {
  Expect e;
  e.heard = !edits::unheard(edit.kind);
  e.told = !untold(edit.kind);
  // An in-place edit names no track when it is on the main track.
  const auto& in_place = edits::in_place_kinds();
  e.song = on_song(edit.kind) ||
           (edit.track.empty() && std::find(in_place.begin(), in_place.end(), edit.kind) != in_place.end());
  if (!e.song) {
    if (!edit.track.empty()) {
      e.tracks.push_back(models::NameMap::from_asts({base.model}).track(models::TrackId{edit.track}));
    }
    // A track the edit adds (a copy, a new group) is named in it: 'New Group A'.
    const bool adds = edit.kind == edits::Kind::AddTrack || edit.kind == edits::Kind::Group;
    for (std::size_t at = adds ? edit.text.find('\'') : std::string::npos; at != std::string::npos;) {
      const std::size_t end = edit.text.find('\'', at + 1);
      if (end == std::string::npos) break;
      e.tracks.push_back("\"" + edit.text.substr(at + 1, end - at - 1) + "\"");
      at = edit.text.find('\'', end + 1);
    }
  }
  if (about_clip(edit.kind) && !edit.item.empty()) {
    const auto c = base.index.clip_node(edit.track, edit.item);
    const auto& doc = base.index.doc();
    const auto up = c ? doc.parent(*c) : std::nullopt;
    const auto key = parsers::clip_identity::to_clip_key(models::ClipId{edit.item});
    if (const auto* slot = std::get_if<parsers::clip_identity::SessionSlot>(&key); c && slot) {
      const auto name = doc.path(*c, "Name");
      const std::string text(name ? doc.attribute(*name, "Value").value_or("") : "");
      e.clip = text.empty() ? "clip in slot " + std::to_string(slot->position) : "\"" + text + "\"";
    } else if (c && up && doc.local_name(*up) == "Events") {
      const auto name = doc.path(*c, "Name");
      const std::string text(name ? doc.attribute(*name, "Value").value_or("") : "");
      if (!text.empty()) {
        e.clip = "\"" + text + "\"";
      } else if (const auto start = reader::clip_start(doc, *c)) {
        e.clip = "clip at bar " + models::bar_position_text(
                                      *start, models::Meter{base.model.time_sig, base.model.time_sig_changes});
      }
    }
  }
  return e;
}

// The item with its quoted names taken out: what the system itself wrote.
std::string own_words(const std::string& item) {
  std::string out;
  bool quoted = false;
  for (char c : item) {
    if (c == '"') {
      quoted = !quoted;
      out += '"';
      continue;
    }
    if (!quoted) out += c;
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " | ") + i;
  return out;
}

std::vector<std::string> judge(const edits::Edit& edit, const Expect& want,
                               const std::vector<std::string>& items) {
  std::vector<std::string> faults;
  const bool no_change = items.size() == 1 && items.front() == kNoChange;
  if (want.heard && want.told && no_change) faults.push_back("heard edit told as no change");
  if (!want.heard && !no_change) faults.push_back("unheard edit told as a change");
  if (no_change) return faults;
  // Kinds whose line is known: a parameter, a sample, a value in Live's unit.
  using K = edits::Kind;
  const auto any_starts = [&](std::string_view mark) {
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& i) { return i.starts_with(mark); });
  };
  if ((edit.kind == K::DeepParam || edit.kind == K::DeepParamInRack || edit.kind == K::MainDeepParam ||
       edit.kind == K::UnitValue) &&
      !any_starts("~ Device param: ")) {
    faults.push_back("parameter not told as one: " + joined(items));
  }
  if (edit.kind == K::SampleSwap && !any_starts("~ Sample replaced: ")) {
    faults.push_back("sample not told as replaced: " + joined(items));
  }
  // Kinds whose own line is known.
  const std::map<K, std::string_view> own_line = {
      {K::PluginState, "~ Plug-in state changed: "}, {K::PluginStateAnew, "~ Plug-in state changed: "},
      {K::FirstTempoPoints, "~ Automation changed: "}, {K::FirstTrackPoints, "~ Automation changed: "},
      {K::FirstDevicePoints, "~ Automation changed: "}, {K::MainOutput, "~ Output"}};
  if (const auto line = own_line.find(edit.kind); line != own_line.end() && !any_starts(line->second)) {
    faults.push_back("not told by its own line: " + joined(items));
  }
  // An edit some line names is told by that line alone: a settings line
  // beside it tells the same edit twice, and in its place tells it vaguely.
  static const std::regex settings_line(R"(^~ (Device|Clip|Track|Song) settings changed)");
  const bool random = edit.kind == K::RandomSetting || edit.kind == K::RandomOwnWriting;
  for (const std::string& item : items) {
    if (random || !std::regex_search(item, settings_line)) continue;
    faults.push_back((items.size() > 1 ? "second line: " : "told only as settings: ") + item);
  }
  // One value changed at random is one line.
  if (random && items.size() > 1) faults.push_back("second line: " + joined(items));
  static const std::regex in_unit(R"(— .* -?(\d[\d.]*|inf) (%|dB) → -?(\d[\d.]*|inf) (%|dB)$)");
  if (edit.kind == K::UnitValue &&
      std::none_of(items.begin(), items.end(),
                   [&](const std::string& i) { return std::regex_search(i, in_unit); })) {
    faults.push_back("value not in Live's unit: " + joined(items));
  }
  static const std::regex camel(R"(\b[A-Z][a-z0-9]+[A-Z][A-Za-z0-9]*\b)");
  static const std::regex dotted(R"(\b[A-Za-z]+\.[0-9]+\b)");
  static const std::regex raw_id(R"(\b(Id|Manual|Value|Devices|Events)\b)");
  static const std::regex element(
      R"(\b(Eq8|StereoGain|Compressor2|OriginalSimpler|MultiSampler|PluginDevice|AuPluginDevice|MxDevice\w*|\w+GroupDevice|CrossDelay|AutoFilter)\b)");
  static const std::regex same_sides(R"(— (?:.* )?([-+0-9.a-zA-Z]+(?: dB| %)?) → \1$)");
  static const std::regex level(R"(^~ (Track volume|Send level|Master volume|Main volume|Chain volume))");
  static const std::regex pan_line(R"(^~ (Track pan|Chain pan))");
  static const std::regex pan_value(R"((\bC\b|\d+[LR]\b).*→ (C|\d+[LR])$)");
  for (const std::string& item : items) {
    // What names the thing (before " — ") and what names its parameter.
    const std::string own = own_words(item);
    const std::size_t dash = own.find(" — ");
    const std::string thing = own.substr(0, dash);
    const std::string param = dash == std::string::npos ? std::string() : own.substr(dash);
    // Live's own labels that read like elements (Reverb's "In LowCut On").
    static const std::regex lives_words(R"(\b(LowCut|HighCut)\b)");
    const auto xml_name = [&](const std::string& text) {
      const std::string words = std::regex_replace(text, lives_words, "");
      return std::regex_search(words, camel) || std::regex_search(words, dotted) ||
             std::regex_search(words, raw_id) || std::regex_search(words, element);
    };
    if (xml_name(thing)) faults.push_back("XML name: " + item);
    // A plug-in's or Max device's parameters go by the names they give (a
    // random edit may land in their list too), a sample by its file's.
    const bool own_names = edit.kind == edits::Kind::PluginParam || edit.kind == edits::Kind::MaxParam ||
                           edit.text.find("/ParameterList/") != std::string::npos ||
                           item.starts_with("~ Sample replaced: ");
    if (!own_names && xml_name(param)) faults.push_back("parameter by its element name: " + item);
    if (param.find(" —  ") != std::string::npos || param.starts_with(" — :"))
      faults.push_back("parameter without a name: " + item);
    if (std::regex_search(item, same_sides)) faults.push_back("same value both sides: " + item);
    if (std::regex_search(item, level) && item.find("dB") == std::string::npos)
      faults.push_back("level not in dB: " + item);
    if (std::regex_search(item, pan_line) && !std::regex_search(item, pan_value))
      faults.push_back("pan not as Live shows it: " + item);
    if (want.song) {
      const bool names_song = item.find("main track") != std::string::npos ||
                              item.starts_with("~ Tempo") || item.starts_with("~ Time sig") ||
                              item.find("Time sig change") != std::string::npos ||
                              item.starts_with("~ Master volume") || item.starts_with("~ Main volume") ||
                              item.starts_with("~ Song settings changed") ||
                              item.find("Track added") != std::string::npos;
      if (!names_song) faults.push_back("line for something untouched: " + item);
    } else if (!want.tracks.empty() &&
               std::none_of(want.tracks.begin(), want.tracks.end(), [&](const std::string& name) {
                 return item.find(name) != std::string::npos;
               })) {
      faults.push_back("line for something untouched: " + item);
    }
    // A clip's launch settings and a left trim leave its music as it was.
    const bool music_kept = edit.kind == edits::Kind::TrimClipStart ||
                            (about_clip(edit.kind) && edit.kind >= edits::Kind::ClipLaunchMode &&
                             edit.kind <= edits::Kind::ClipFollowTime);
    if (music_kept && item.starts_with("~ Clip edited")) faults.push_back("clip told as edited: " + item);
    if (!want.clip.empty() && item.find(want.clip) == std::string::npos &&
        edit.kind != edits::Kind::MoveClip)
      faults.push_back("clip named wrongly (want " + want.clip + "): " + item);
  }
  return faults;
}

using tarno::testing::DaemonPath;
using tarno::testing::LibraryPath;

void sweep_set(const std::filesystem::path& file, const Options& options, Tally& tally,
               std::map<std::string, Tally>& by_kind) {
  const std::string bytes = tarno::testing::read_file(file);
  auto decoded = reader::decompress_als(bytes);
  if (!decoded) return;
  const std::string xml(decoded->view());
  if (options.max_mb > 0 && static_cast<double>(xml.size()) > options.max_mb * 1024 * 1024) return;
  auto base = splice::read_indexed(xml);
  if (!base) return;
  const auto start = Clock::now();
  const std::string name = file.filename().string();
  // The save before each edit, and each edited save, as their Lives write them.
  const std::string before = options.next_live ? tarno::testing::as_float32_text(xml) : xml;
  const std::string next = tarno::testing::next_major(tarno::testing::creator_of(xml));
  const auto saved = [&](const std::string& edited) {
    return options.next_live ? tarno::testing::saved_by(edited, next) : edited;
  };
  std::unique_ptr<LibraryPath> library;
  std::unique_ptr<DaemonPath> daemon;
  if (options.daemon) {
    daemon = std::make_unique<DaemonPath>(before);
  } else {
    library = std::make_unique<LibraryPath>(before);
    if (!library->ready()) return;
  }
  edits::Rng rng(options.seed * 1000003 + std::hash<std::string>{}(name));
  std::vector<edits::Kind> kinds = edits::all_kinds();
  for (edits::Kind k : edits::in_place_kinds()) kinds.push_back(k);
  for (edits::Kind k : edits::setting_kinds()) kinds.push_back(k);
  int saves = 0;
  int wholly_true = 0;
  for (edits::Kind kind : kinds) {
    // Written in Manual alone: the in-place kinds write these everywhere Live does.
    using K = edits::Kind;
    if (kind == K::Tempo || kind == K::TimeSignature || kind == K::MasterVolume || kind == K::Volume ||
        kind == K::Send || kind == K::DeviceParam)
      continue;
    const std::string kind_name(edits::name(kind));
    if (!options.kind.empty() && kind_name.find(options.kind) == std::string::npos) continue;
    const bool random = kind == K::RandomSetting || kind == K::RandomOwnWriting;
    for (int round = 0; round < (random ? options.repeat : 1); ++round) {
      auto edit = edits::make(kind, *base, rng, edits::Aim::anywhere(), 0);
      if (!edit) continue;
      auto edited = edit->apply(xml);
      if (!edited || *edited == xml) continue;
      const std::vector<std::string> items =
          daemon ? daemon->message(saved(*edited)) : library->message(saved(*edited));
      Expect want = expect_of(*edit, *base);
      auto faults = judge(*edit, want, items);
      // Live 8 names a track it kept no name for by its place ("3 Audio"),
      // which a move changes: the name in the edited set is as true.
      const bool unnamed_elsewhere = std::any_of(faults.begin(), faults.end(), [](const std::string& f) {
        return f.starts_with("line for something untouched");
      });
      if (unnamed_elsewhere && !edit->track.empty()) {
        if (auto after = reader::parse_xml(*edited)) {
          want.tracks.push_back(models::NameMap::from_asts({*after}).track(models::TrackId{edit->track}));
          faults = judge(*edit, want, items);
        }
      }
      ++saves;
      Tally& k = by_kind[kind_name];
      ++k.saves;
      if (faults.empty()) {
        ++wholly_true;
        ++k.true_saves;
      }
      for (const std::string& f : faults) {
        const std::string fault_kind = f.substr(0, f.find(':'));
        ++tally.faults[fault_kind];
        ++k.faults[fault_kind];
      }
      if (!faults.empty() || !options.faults_only) {
        std::printf("%s | %s | %s\n    %s\n", name.substr(0, 48).c_str(), kind_name.c_str(),
                    edit->text.c_str(), joined(items).c_str());
        for (const std::string& f : faults) std::printf("    FAULT %s\n", f.c_str());
        std::fflush(stdout);
      }
    }
  }
  tally.saves += saves;
  tally.true_saves += wholly_true;
  std::printf("== %s: %d of %d saves wholly true (%.1f MB, %.1f s)\n", name.c_str(), wholly_true, saves,
              static_cast<double>(xml.size()) / (1024.0 * 1024.0),
              std::chrono::duration<double>(Clock::now() - start).count());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only" && i + 1 < argc) {
      options.only = argv[++i];
    } else if (arg == "--kind" && i + 1 < argc) {
      options.kind = argv[++i];
    } else if (arg == "--max-mb" && i + 1 < argc) {
      options.max_mb = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--faults") {
      options.faults_only = true;
    } else if (arg == "--daemon") {
      options.daemon = true;
    } else if (arg == "--next-live") {
      options.next_live = true;
    } else if (arg == "--repeat" && i + 1 < argc) {
      options.repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      options.corpus = arg;
    }
  }
  if (options.corpus.empty()) {
    const auto corpus = tarno::testing::corpus_dir();
    if (!corpus) {
      std::fprintf(stderr, "no corpus beside the checkout; give the corpus folder\n");
      return 1;
    }
    options.corpus = *corpus;
  }
  const std::vector<std::filesystem::path> files = tarno::testing::corpus_sets(options.corpus, options.only);
  git::Library library;  // the daemon path's repositories
  spdlog::set_level(spdlog::level::warn);
  Tally tally;
  std::map<std::string, Tally> by_kind;
  for (const auto& file : files) sweep_set(file, options, tally, by_kind);
  std::printf("\nby kind of edit:\n");
  for (const auto& [kind, t] : by_kind) {
    std::string faults;
    for (const auto& [f, n] : t.faults) faults += ", " + f + " " + std::to_string(n);
    std::printf("  %-30s %3d of %3d wholly true%s\n", kind.c_str(), t.true_saves, t.saves, faults.c_str());
  }
  std::printf("%d of %d saves wholly true over %zu sets\nfaults:", tally.true_saves, tally.saves, files.size());
  for (const auto& [f, n] : tally.faults) std::printf(" %s %d;", f.c_str(), n);
  std::printf("\n");
  return 0;
}
