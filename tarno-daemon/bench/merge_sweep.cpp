// The merge engine on real history: for each two consecutive saves of a song
// in the corpus history, the newer merged into the older (base and into the
// older, from the newer) with every change of the newer taken, once as is
// and once with the tempo of into edited (a pick where the newer changed it
// too). A merge counts when it applies, validates and its set reproduces the
// newer save's model and track order (with into's tempo where the newer
// kept the old one); a new track order and whole tracks the plan offers are
// named beside it.
// Beside each, the apply time (plan, splice, validation, compression) per MB
// of into's XML and against one plain read of into.
//
// Usage: merge_sweep [HISTORY_DIR]   (default: the shared corpus history)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/merge_sweep.hpp"
#include "fixtures/support.hpp"
#include "parsers/ableton.hpp"
#include "splice/song.hpp"

namespace {

using namespace tarno;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Verdict {
  bool exact = false;
  std::string text;
};

Verdict merge_once(const std::string& base, const std::string& from, const std::string& into,
                   double* apply_seconds) {
  const auto start = Clock::now();
  auto song = splice::plan_song(base, from, into);
  if (!song) return {false, "a side is no readable set"};
  bool from_tempo = false;
  for (const auto& c : song->plan.changes) {
    from_tempo =
        from_tempo || (c.side == splice::Side::From &&
                       std::holds_alternative<models::SemanticDelta::TempoChanged>(c.delta.value));
  }
  models::ProjectAst expected = song->from->model;
  if (!from_tempo) expected.tempo = song->into->model.tempo;
  // The main track's devices merge only whole-file: kept on into, they stay
  // as into has them.
  expected.master.devices = song->into->model.master.devices;
  std::string whole_file;
  for (const auto& f : song->plan.fallbacks) {
    if (f.side == splice::Side::From && whole_file.empty()) {
      whole_file = splice::fallback_summary(f, song->names);
    }
  }
  // What the plan shows beyond the deltas: a new track order, whole tracks.
  int whole_tracks = 0;
  bool reordered = false;
  for (const auto& c : song->plan.changes) {
    if (c.side != splice::Side::From) continue;
    whole_tracks += c.whole_track ? 1 : 0;
    reordered = reordered || c.track_order.has_value();
  }
  std::string shown;
  if (reordered) shown += ", tracks reordered";
  if (whole_tracks > 0) shown += ", " + std::to_string(whole_tracks) + " whole track(s)";
  if (!shown.empty()) shown = " [" + shown.substr(2) + "]";
  auto spliced = splice::splice_song(
      *song, splice::ApprovalSet::from_ids(testing::every_from_change(song->plan)));
  *apply_seconds = seconds_since(start);
  if (!spliced) return {false, "falls back: " + spliced.error().message()};
  auto merged = parsers::ableton::parse_bytes(spliced->als);
  if (!merged) return {false, "merged set unreadable: " + merged.error().message()};
  const auto differences = testing::set_differences(expected, *merged);
  if (differences.empty()) {
    if (!spliced->outcome.skipped.empty()) return {false, "skipped a change" + shown};
    return {true, "exact" + shown};
  }
  std::string text =
      std::to_string(differences.size()) + " difference(s), first: " + differences.front();
  if (!whole_file.empty()) text += " (whole-file region: " + whole_file + ")";
  return {false, text + shown};
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path history;
  if (argc > 1) {
    history = argv[1];
  } else if (const auto corpus = testing::corpus_dir()) {
    history = *corpus / "history";
  } else {
    std::fprintf(stderr, "no corpus beside the checkout; give a history folder\n");
    return 1;
  }
  const auto pairs = testing::consecutive_saves(history);
  int merges = 0;
  int exact = 0;
  double apply_total = 0;
  double mb_total = 0;
  for (const auto& pair : pairs) {
    const std::string older = testing::read_file(pair.older);
    const std::string newer = testing::read_file(pair.newer);
    // One plain read of into: decompression and the set reader.
    auto start = Clock::now();
    auto older_xml = parsers::ableton::decompress_als(older);
    if (!older_xml) {
      std::printf("%s v%d: %s\n", pair.song.c_str(), pair.older_version,
                  older_xml.error().message().c_str());
      continue;
    }
    auto older_model = parsers::ableton::parse_xml(*older_xml);
    const double read = seconds_since(start);
    const bool readable = older_model.ok();
    const double mb = static_cast<double>(older_xml->size()) / (1024.0 * 1024.0);
    const double tempo = older_model ? older_model->tempo + 7 : 127;
    const std::string edited =
        parsers::ableton::compress_als(testing::with_tempo(older_xml->view(), tempo));
    older_xml->release();
    for (const bool tempo_edit : {false, true}) {
      double apply = 0;
      const Verdict v = merge_once(older, newer, tempo_edit ? edited : older, &apply);
      ++merges;
      exact += v.exact ? 1 : 0;
      apply_total += apply;
      mb_total += mb;
      std::printf(
          "%-44s v%d→v%d %-11s xml %6.1f MB | apply %6.3f s, %6.3f s/MB, %4.1fx read%s | %s\n",
          pair.song.substr(0, 44).c_str(), pair.older_version, pair.older_version + 1,
          tempo_edit ? "into tempo" : "into as is", mb, apply, apply / mb,
          readable && read > 0 ? apply / read : 0.0, readable ? "" : " (unreadable)",
          v.text.c_str());
      std::fflush(stdout);
    }
  }
  std::printf(
      "%d of %d merges apply cleanly and reproduce the newer save; apply %.3f s/MB over all\n",
      exact, merges, mb_total > 0 ? apply_total / mb_total : 0.0);
  return 0;
}
