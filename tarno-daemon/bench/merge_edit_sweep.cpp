// The merge engine against a musician's ordinary work on real sets: from
// every set of the corpus (and every save of its history) two variations are
// made by edits on the XML, each side on its own (clips moved, resized,
// renamed, recoloured, removed, duplicated; tracks added, removed, renamed,
// return and group tracks too; song settings, mixer, devices, sends,
// routing, session clips, automation), alone, on parts apart, on the same
// thing and side by side, and in random mixes; a change only its whole track
// carries also meets into's edits of that track: a value the track taken
// whole keeps beside it, and one taking it replaces; and a group added
// inside another around a track brought in, with a track added beside it.
// Each is merged with every change of `from` approved and the picks answered both ways, and
// judged against the set both sides' edits give. Prints every merge that is
// not exact and how many are, by the first edit of from and by shape.
//
// With SWEEP_DEBUG set, the plan of every merge that is not exact is printed.
//
// Usage: merge_edit_sweep [--mixes N] [--seed S] [--only TEXT] [--kind TEXT] [--max-mb MB]
//                         [--verbose] [CORPUS_DIR]
// --kind merges only the scenarios whose first edit of from is of a kind
// whose name holds TEXT ("mix" for the mixes); the others are made all the
// same, so each scenario is the one a full run merges.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/merge_sweep.hpp"
#include "fixtures/set_edits.hpp"
#include "fixtures/support.hpp"
#include "parsers/ableton.hpp"
#include "splice/index.hpp"

namespace {

using namespace tarno;
using testing::Answer;
using testing::Judgement;
namespace edits = testing::edits;
using Clock = std::chrono::steady_clock;

struct Options {
  int mixes = 6;
  std::uint64_t seed = 1;
  std::string only;
  std::string kind;
  double max_mb = 0;  // sets of more XML are passed over; 0: none are
  bool verbose = false;
  std::filesystem::path corpus;
};

struct Tally {
  int merges = 0;
  int exact = 0;
  std::map<std::string, int> verdicts;
};

struct Scenario {
  std::string shape;  // alone, apart, same, beside, whole, whole+, mix, added group, stretch, pieces, swap
  std::vector<edits::Edit> into, from;
};

class Maker {
 public:
  Maker(const splice::IndexedSet& base, std::uint64_t seed) : base_(base), rng_(seed) {}

  std::optional<edits::Edit> make(edits::Kind kind, const edits::Aim& aim, int variant) {
    return edits::make(kind, base_, rng_, aim, variant);
  }
  edits::Kind any_kind() {
    const auto& kinds = edits::all_kinds();
    return kinds[rng_() % kinds.size()];
  }
  edits::Kind near_kind() {
    static const edits::Kind kinds[] = {
        edits::Kind::MoveClip,    edits::Kind::ResizeClip, edits::Kind::RenameClip,
        edits::Kind::RemoveClip,  edits::Kind::DuplicateClip, edits::Kind::DeviceParam,
        edits::Kind::AddDevice,   edits::Kind::RemoveDevice,  edits::Kind::AddSessionClip,
        edits::Kind::MoveNeighbours};
    return kinds[rng_() % std::size(kinds)];
  }
  // An edit of a track's own value, a clip's name or a device's value: what
  // a track taken whole keeps as the other side has it.
  edits::Kind kept_kind() {
    static const edits::Kind kinds[] = {edits::Kind::Volume, edits::Kind::RenameTrack,
                                        edits::Kind::Mute, edits::Kind::RenameClip,
                                        edits::Kind::DeviceParam};
    return kinds[rng_() % std::size(kinds)];
  }
  edits::Rng& rng() { return rng_; }

  // One that taking the whole track replaces.
  edits::Kind replaced_kind() {
    static const edits::Kind kinds[] = {edits::Kind::RemoveClip, edits::Kind::DuplicateClip,
                                        edits::Kind::AddDevice,  edits::Kind::MoveClip,
                                        edits::Kind::Send,       edits::Kind::RecolourClip,
                                        edits::Kind::Solo,       edits::Kind::RemoveDevice};
    return kinds[rng_() % std::size(kinds)];
  }

 private:
  const splice::IndexedSet& base_;
  edits::Rng rng_;
};

std::vector<Scenario> scenarios(const splice::IndexedSet& base, std::uint64_t seed, int mixes) {
  Maker maker(base, seed);
  std::vector<Scenario> out;
  const auto each_kind = [&](edits::Kind kind) {
    auto from = maker.make(kind, edits::Aim::anywhere(), 0);
    if (!from) return;
    out.push_back({"alone", {}, {*from}});
    if (auto into = maker.make(maker.any_kind(), edits::Aim::away(*from), 1)) {
      out.push_back({"apart", {*into}, {*from}});
    }
    if (auto into = maker.make(kind, edits::Aim::same(*from), 1)) {
      out.push_back({"same", {*into}, {*from}});
    }
    if (auto into = maker.make(maker.near_kind(), edits::Aim::near(*from), 1)) {
      out.push_back({"beside", {*into}, {*from}});
    }
    if (!from->whole_track || from->whole_file) return;
    // Into's edits of the track from changes as a whole, beside from's edit.
    const edits::Aim on_track{from->item.empty() ? edits::Aim::How::Same : edits::Aim::How::Near,
                              from->track, from->item};
    auto kept = maker.make(maker.kept_kind(), on_track, 1);
    if (!kept) return;
    out.push_back({"whole", {*kept}, {*from}});
    if (auto replaced = maker.make(maker.replaced_kind(), on_track, 1)) {
      out.push_back({"whole+", {*kept, *replaced}, {*from}});
    }
  };
  for (edits::Kind kind : edits::all_kinds()) each_kind(kind);
  // A side's clips never claim one stretch of a track together, as in Live:
  // an edit that would put a clip where that side's set holds one already is
  // left out.
  const std::size_t base_overlaps = base.index.clip_overlaps().size();
  const auto add = [&](std::vector<edits::Edit>& side, std::optional<edits::Edit> e) {
    if (!e) return;
    std::string text(base.index.text());
    for (const edits::Edit& edit : side) {
      if (auto next = edit.apply(text)) text = std::move(*next);
    }
    if (const auto next = e->apply(text)) {
      const auto index = splice::DocIndex::build(*next);
      if (index && index->clip_overlaps().size() > base_overlaps) return;
    }
    side.push_back(std::move(*e));
  };
  for (int m = 0; m < mixes; ++m) {
    Scenario s{"mix", {}, {}};
    for (int k = 0; k < 3; ++k) {
      add(s.from, maker.make(maker.any_kind(), edits::Aim::anywhere(), 0));
      add(s.into, maker.make(maker.any_kind(), edits::Aim::anywhere(), 1));
    }
    if (!s.from.empty()) out.push_back(std::move(s));
  }
  // After the mixes, which draw from the kinds above as they always have.
  for (edits::Kind kind : edits::setting_kinds()) each_kind(kind);
  // A re-arrangement inside a group: a group added there around a track
  // brought in, a track added beside it; alone, and beside into's own
  // regroup of a track and its tempo.
  for (int variant = 0; variant < 2; ++variant) {
    auto from = maker.make(edits::Kind::AddedGroup, edits::Aim::anywhere(), variant);
    if (!from) break;
    out.push_back({"added group", {}, {*from}});
    if (auto into = maker.make(edits::Kind::Regroup, edits::Aim::away(*from), 1)) {
      out.push_back({"added group", {*into}, {*from}});
    }
    if (auto into = maker.make(edits::Kind::Tempo, edits::Aim::anywhere(), 1)) {
      out.push_back({"added group", {*into}, {*from}});
    }
  }
  // Both sides put a clip on one stretch of a track: into copies one there,
  // from copies another there, moves one there or lengthens one over it.
  for (edits::Kind kind : {edits::Kind::CopyClipTo, edits::Kind::MoveClip, edits::Kind::GrowClip}) {
    if (auto pair = edits::stretch_clash(kind, base, maker.rng())) {
      out.push_back({"stretch", {std::move(pair->first)}, {std::move(pair->second)}});
    }
  }
  // Pieces of one track, each changed on one side: sends against sends, a
  // device inside a rack against a send, a clip move, the rack's own value
  // or another device inside it.
  std::vector<const models::Track*> two_sends;
  for (const models::Track& t : base.model.tracks) {
    if (t.routing.sends.size() >= 2) two_sends.push_back(&t);
  }
  if (!two_sends.empty()) {
    const std::string& track = two_sends[maker.rng()() % two_sends.size()]->id.text;
    auto from = edits::send_of(base, track, 0, 0);
    auto into = edits::send_of(base, track, 1, 1);
    if (from && into) out.push_back({"pieces", {*into}, {*from}});
  }
  if (auto rack = edits::rack_device(base, maker.rng(), edits::Aim::anywhere(), 0)) {
    const edits::Aim on_track{edits::Aim::How::Same, rack->track, {}};
    if (auto send = edits::send_of(base, rack->track, 0, 1)) {
      out.push_back({"pieces", {*send}, {*rack}});
      auto move = maker.make(edits::Kind::MoveClip, on_track, 1);
      auto inside = edits::rack_device(base, maker.rng(), on_track, 1);
      std::vector<edits::Edit> into{*send};
      if (inside) into.push_back(*inside);
      if (move) into.push_back(*move);
      if (auto from = edits::send_of(base, rack->track, 0, 0)) out.push_back({"pieces", into, {*from}});
    }
    if (auto other = edits::rack_device(base, maker.rng(), on_track, 1, edits::rack_path(*rack))) {
      out.push_back({"pieces", {*other}, {*rack}});
    }
    const edits::Aim on_rack{edits::Aim::How::Same, rack->track, rack->item};
    if (auto value = maker.make(edits::Kind::DeviceParam, on_rack, 1)) out.push_back({"pieces", {*value}, {*rack}});
    if (auto move = maker.make(edits::Kind::MoveClip, on_track, 1)) out.push_back({"pieces", {*move}, {*rack}});
  }
  // A device put elsewhere on its track beside the other side's switch of it.
  if (auto swap = edits::swap_device(base, maker.rng(), edits::Aim::anywhere())) {
    if (auto flip = edits::switch_device(base, swap->track, swap->item)) {
      out.push_back({"swap", {*flip}, {*swap}});
      out.push_back({"swap", {*swap}, {*flip}});
    }
  }
  // After the shapes above, which draw as they always have: copies of two
  // clips of one name (one loop copied again and again) put on one stretch,
  // one on each side.
  if (auto pair = edits::same_name_copies(base, maker.rng())) {
    out.push_back({"stretch", {std::move(pair->first)}, {std::move(pair->second)}});
  }
  // A device replaced with its automation lanes beside the other side's
  // value of it.
  if (auto replaced = edits::automated_device_replaced(base, maker.rng())) {
    const edits::Aim on_device{edits::Aim::How::Same, replaced->track, replaced->item};
    if (auto value = maker.make(edits::Kind::DeviceParam, on_device, 1); value && value->item == replaced->item)
      out.push_back({"replaced", {*value}, {*replaced}});
  }
  return out;
}

std::string describe(const std::vector<edits::Edit>& list) {
  if (list.empty()) return "nothing";
  std::string out;
  for (const auto& e : list) {
    if (!out.empty()) out += " + ";
    out += e.text;
  }
  return out;
}

void sweep_set(const std::filesystem::path& file, const Options& options, Tally& tally,
               std::map<std::string, Tally>& by_kind, std::map<std::string, Tally>& by_shape) {
  const std::string bytes = testing::read_file(file);
  auto xml = parsers::ableton::decompress_als(bytes);
  if (!xml) return;
  if (options.max_mb > 0 && static_cast<double>(xml->size()) > options.max_mb * 1024 * 1024) return;
  auto base = splice::read_indexed(xml->view());
  if (!base) return;
  const auto start = Clock::now();
  const std::string name = file.filename().string();
  const std::uint64_t seed = options.seed * 1000003 + std::hash<std::string>{}(name);
  int merges = 0;
  int exact = 0;
  for (const Scenario& s : scenarios(*base, seed, options.mixes)) {
    const std::string kind = s.shape == "mix" ? "mix" : std::string(edits::name(s.from.front().kind));
    if (!options.kind.empty() && kind.find(options.kind) == std::string::npos) continue;
    auto merge = testing::edited_merge(xml->view(), s.into, s.from);
    if (!merge) continue;
    for (const Answer answer : {Answer::From, Answer::Into}) {
      const Judgement j = testing::judge(xml->view(), *merge, answer);
      if (j.unchanged || (answer == Answer::Into && !j.picks)) break;
      const bool ok = j.verdict == Judgement::Verdict::Exact;
      ++merges;
      exact += ok ? 1 : 0;
      const std::string verdict(testing::to_text(j.verdict));
      ++tally.verdicts[verdict];
      for (Tally* k :
           {&by_kind[s.shape == "mix" ? "(mix)" : std::string(edits::name(s.from.front().kind))],
            &by_shape[s.shape]}) {
        ++k->merges;
        k->exact += ok ? 1 : 0;
        ++k->verdicts[verdict];
      }
      if (!ok || options.verbose) {
        std::printf("%s | %s | from: %s | into: %s | picks %s | %s: %s\n", name.substr(0, 48).c_str(),
                    s.shape.c_str(), describe(s.from).c_str(), describe(s.into).c_str(),
                    answer == Answer::From ? "from" : "into", verdict.c_str(), j.detail.c_str());
        std::fflush(stdout);
      }
    }
  }
  tally.merges += merges;
  tally.exact += exact;
  std::printf("== %s: %d of %d exact (%.1f MB, %.1f s)\n", name.c_str(), exact, merges,
              static_cast<double>(xml->size()) / (1024.0 * 1024.0),
              std::chrono::duration<double>(Clock::now() - start).count());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mixes" && i + 1 < argc) {
      options.mixes = std::atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--only" && i + 1 < argc) {
      options.only = argv[++i];
    } else if (arg == "--kind" && i + 1 < argc) {
      options.kind = argv[++i];
    } else if (arg == "--max-mb" && i + 1 < argc) {
      options.max_mb = std::atof(argv[++i]);
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else {
      options.corpus = arg;
    }
  }
  if (options.corpus.empty()) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) {
      std::fprintf(stderr, "no corpus beside the checkout; give the corpus folder\n");
      return 1;
    }
    options.corpus = *corpus;
  }
  const std::vector<std::filesystem::path> files = testing::corpus_sets(options.corpus, options.only);
  Tally tally;
  std::map<std::string, Tally> by_kind, by_shape;
  for (const auto& file : files) sweep_set(file, options, tally, by_kind, by_shape);
  const auto print = [](const char* title, const std::map<std::string, Tally>& tallies) {
    std::printf("\n%s:\n", title);
    for (const auto& [name, t] : tallies) {
      std::string verdicts;
      for (const auto& [v, n] : t.verdicts) {
        if (v != "exact") verdicts += " " + v + " " + std::to_string(n);
      }
      std::printf("  %-26s %4d of %4d exact%s\n", name.c_str(), t.exact, t.merges,
                  verdicts.c_str());
    }
  };
  print("by the first edit of from", by_kind);
  print("by shape", by_shape);
  std::printf("%d of %d merges exact over %zu sets", tally.exact, tally.merges, files.size());
  for (const auto& [v, n] : tally.verdicts) {
    if (v != "exact") std::printf(", %s %d", v.c_str(), n);
  }
  std::printf("\n");
  return 0;
}
