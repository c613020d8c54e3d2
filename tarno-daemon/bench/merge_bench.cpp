// Change-by-change merge timings: plan (read three versions, diff, plan) and
// apply (plan, splice, validation, compression), each beside one plain read
// of the into set, and the peak memory of the apply. Each runs in a process
// of its own that hands the versions' bytes to the merge, as the daemon does.
//
// Usage: merge_bench [--rounds N] [FILE.als ...]
// Each merge runs N times (5), each run in fresh processes; the figures are
// the runs' medians.
// Without arguments it merges generated sets of about 20 MB and 80 MB of
// XML. A file given as argument is the merge base of a merge whose from side
// changes the tempo and mutes a track and whose into side changes a volume.

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/splice_run.hpp"
#include "splice/song.hpp"
#include "fixtures/triple_builder.hpp"
#include "parsers/ableton.hpp"

namespace {

using namespace tarno;
using Clock = std::chrono::steady_clock;
using D = models::SemanticDelta;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Sides {
  std::string base;  // .als bytes
  std::string from;
  std::string into;
  std::size_t largest_xml = 0;
};

// Replaces located regions, the last first so earlier offsets hold.
std::string edited(std::string_view text, std::vector<std::pair<splice::Region, std::string>> edits) {
  std::sort(edits.begin(), edits.end(),
            [](const auto& a, const auto& b) { return a.first.start > b.first.start; });
  std::string out(text);
  for (const auto& [r, value] : edits) out.replace(r.start, r.end - r.start, value);
  return out;
}

std::optional<Sides> sides_from_base(std::string_view base_xml) {
  auto set = splice::read_indexed(base_xml);
  if (!set) {
    std::fprintf(stderr, "cannot read: %s\n", set.error().message().c_str());
    return std::nullopt;
  }
  const auto& idx = set->index;
  std::vector<const models::Track*> regular;
  for (const auto& t : set->model.tracks) {
    if (t.kind == models::TrackKind::Audio || t.kind == models::TrackKind::Midi) regular.push_back(&t);
  }
  std::vector<std::pair<splice::Region, std::string>> from_edits;
  if (auto tempo = idx.locate(D::TempoChanged{})) from_edits.emplace_back(*tempo, "133");
  std::vector<std::pair<splice::Region, std::string>> into_edits;
  for (std::size_t i = 0; i < regular.size(); ++i) {
    if (i % 2 == 0) {
      if (auto mute = idx.locate(D::TrackMuted{.id = regular[i]->id, .muted = true})) {
        from_edits.emplace_back(*mute, "false");
      }
    } else if (auto volume = idx.locate(D::TrackVolumeChanged{.id = regular[i]->id, .from = 0, .to = 0})) {
      into_edits.emplace_back(*volume, "0.5");
    }
  }
  const std::string from = edited(base_xml, from_edits);
  const std::string into = edited(base_xml, into_edits);
  Sides sides{parsers::ableton::compress_als(base_xml), parsers::ableton::compress_als(from),
              parsers::ableton::compress_als(into),
              std::max({base_xml.size(), from.size(), into.size()})};
  return sides;
}

Sides generated(std::size_t xml_bytes) {
  // Size the lean writing of the scaled set by measuring one and scaling its notes.
  testing::SetScale scale = testing::scale_for_xml_bytes(xml_bytes);
  const std::size_t probe = testing::lean_set_xml(testing::scaled_set(scale)).size();
  scale.notes_per_clip = static_cast<std::size_t>(
      static_cast<double>(scale.notes_per_clip) * static_cast<double>(xml_bytes) / static_cast<double>(probe));
  testing::SetSpec base = testing::scaled_set(scale);
  for (auto& t : base.tracks) t.envelopes.clear();  // their targets are not in the set
  testing::Triple triple = testing::triple_of(base);
  triple.from.tempo = 133;
  for (std::size_t i = 0; i < triple.from.tracks.size(); i += 3) triple.from.tracks[i].muted = true;
  triple.from.tracks.front().clips.front().notes.front().key += 1;
  testing::SetTrack added = triple.from.tracks.front();
  added.id = "90";
  added.name = "Added";
  triple.from.tracks.insert(triple.from.tracks.begin() + 1, added);
  for (std::size_t i = 1; i < triple.into.tracks.size(); i += 3) triple.into.tracks[i].volume = 0.3;
  const auto texts = testing::texts_of(triple);
  return Sides{parsers::ableton::compress_als(texts.base), parsers::ableton::compress_als(texts.from),
               parsers::ableton::compress_als(texts.into),
               std::max({texts.base.size(), texts.from.size(), texts.into.size()})};
}

ByteBuffer must(Result<ByteBuffer> r) {
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double resident_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A plain read of the into side, the yardstick of the other figures.
double read_seconds(const Sides& sides) {
  const auto start = Clock::now();
  const ByteBuffer into = must(parsers::ableton::decompress_als(sides.into));
  auto model = parsers::ableton::parse_xml(into);
  if (!model) throw std::runtime_error(model.error().message());
  return seconds_since(start);
}

struct Figures {
  double read = 0;
  double read_cpu = 0;  // processor time, all threads
  double cpu = 0;
  double seconds = 0;
  double peak_mb = 0;
  double before_mb = 0;  // the process's own, before the read: the versions' bytes aside
  std::size_t changes = 0, applied = 0, skipped = 0, out_bytes = 0;
  bool ok = false;
  char verdict[160] = "valid";
};

// Runs `work` in a child process, so its peak memory is its own; the
// figures come back through shared memory. The child owns its copy of the
// sides and hands their bytes over as the daemon does.
template <class Work>
Figures in_child(Sides& sides, Work work) {
  auto* shared = static_cast<Figures*>(
      mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
  new (shared) Figures();
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    // The generator's freed memory, still resident, would count as the merge's.
    malloc_trim(0);
    shared->before_mb = resident_mb() - static_cast<double>(sides.base.size() + sides.from.size() +
                                                            sides.into.size()) /
                                            (1024.0 * 1024.0);
    try {
      const double before_read = cpu_seconds();
      shared->read = read_seconds(sides);
      const double before_work = cpu_seconds();
      shared->read_cpu = before_work - before_read;
      work(sides, *shared);
      shared->cpu = cpu_seconds() - before_work;
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      shared->peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
      shared->ok = true;
    } catch (const std::exception& e) {
      std::snprintf(shared->verdict, sizeof shared->verdict, "%s", e.what());
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const Figures out = *shared;
  munmap(shared, sizeof(Figures));
  return out;
}

struct Round {
  Figures plan, apply;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void measure(const std::string& label, Sides& sides, int rounds) {
  std::vector<Round> done;
  for (int r = 0; r < rounds; ++r) {
    Round round;
    round.plan = in_child(sides, [](Sides& s, Figures& f) {
      const auto start = Clock::now();
      const auto planned =
          splice::plan_song(std::move(s.base), std::move(s.from), std::move(s.into));
      if (!planned) throw std::runtime_error("a version is no readable set");
      f.seconds = seconds_since(start);
      f.changes = planned->plan.changes.size();
    });
    // What the apply command does: plan, splice, validate, compress.
    round.apply = in_child(sides, [](Sides& s, Figures& f) {
      const auto start = Clock::now();
      const auto song = splice::plan_song(std::move(s.base), std::move(s.from), std::move(s.into));
      if (!song) throw std::runtime_error("a version is no readable set");
      f.changes = song->plan.changes.size();
      const auto approvals = splice::ApprovalSet::from_ids(testing::auto_approved(song->plan));
      auto spliced = splice::splice_song(*song, approvals);
      f.seconds = seconds_since(start);
      if (spliced) {
        f.applied = spliced->outcome.applied.size();
        f.skipped = spliced->outcome.skipped.size();
        f.out_bytes = spliced->als.size();
      } else {
        std::snprintf(f.verdict, sizeof f.verdict, "%s", spliced.error().message().c_str());
      }
    });
    if (!round.plan.ok || !round.apply.ok) {
      std::printf("%-28s failed: %s\n", label.c_str(),
                  round.plan.ok ? round.apply.verdict : round.plan.verdict);
      return;
    }
    done.push_back(round);
  }
  // Each figure beside the read in the same process: this machine's speed
  // swings from one process to the next, the pair's ratio much less.
  std::vector<double> reads, plans, applies, plan_ratios, apply_ratios, peaks, own, cpu_ratios;
  for (const Round& r : done) {
    reads.push_back(r.apply.read);
    plans.push_back(r.plan.seconds);
    applies.push_back(r.apply.seconds);
    plan_ratios.push_back(r.plan.seconds / r.plan.read);
    apply_ratios.push_back(r.apply.seconds / r.apply.read);
    peaks.push_back(r.apply.peak_mb);
    own.push_back(r.apply.peak_mb - r.apply.before_mb);
    cpu_ratios.push_back(r.apply.cpu / r.apply.read_cpu);
  }
  const Figures& last = done.back().apply;
  const double xml_mb = static_cast<double>(sides.largest_xml) / (1024.0 * 1024.0);
  const auto [low, high] = std::minmax_element(apply_ratios.begin(), apply_ratios.end());
  std::printf(
      "%-28s xml %7.1f MB | %d runs, medians: read %6.3f s | plan %6.3f s (%.2fx) | apply %6.3f s "
      "(%.2fx, %.2f-%.2fx; processor time %.2fx) | peak %7.1f MB (%.2fx xml; %.2fx above the process before) | "
      "%zu changes, %zu applied, %zu skipped, %zu B out | %s\n",
      label.c_str(), xml_mb, rounds, median(reads), median(plans), median(plan_ratios),
      median(applies), median(apply_ratios), *low, *high, median(cpu_ratios), median(peaks),
      median(peaks) / xml_mb, median(own) / xml_mb, last.changes, last.applied, last.skipped,
      last.out_bytes, last.verdict);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(arg);
    }
  }
  if (!files.empty()) {
    for (const std::string& file : files) {
      std::optional<Sides> sides;
      {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto xml = parsers::ableton::decompress_als(bytes);
        if (!xml) {
          std::printf("%s: %s\n", file.c_str(), xml.error().message().c_str());
          continue;
        }
        sides = sides_from_base(xml->view());
      }
      if (sides) measure(std::filesystem::path(file).filename().string().substr(0, 28), *sides, rounds);
    }
    return 0;
  }
  for (std::size_t mb : {20u, 80u}) {
    Sides sides = generated(mb << 20);
    measure("generated " + std::to_string(mb) + " MB", sides, rounds);
  }
  return 0;
}
