// Change-by-change merge timings: plan (read three versions, diff, plan) and
// apply (plan, splice, validation, compression), each beside one plain read
// of the into set, and the peak memory of each run.
//
// Usage: merge_bench [FILE.als ...]
// Without arguments it merges generated sets of about 20 MB and 80 MB of
// XML. A file given as argument is the merge base of a merge whose from side
// changes the tempo and mutes a track and whose into side changes a volume.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs in a child process, so its peak memory is this case's alone.
void measure(const std::string& label, const Sides& sides) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child != 0) {
    int status = 0;
    waitpid(child, &status, 0);
    return;
  }
  // The generator's freed memory, still resident, would count as the merge's.
  malloc_trim(0);
  try {
    auto start = Clock::now();
    {
      const ByteBuffer into = must(parsers::ableton::decompress_als(sides.into));
      auto model = parsers::ableton::parse_xml(into);
      if (!model) throw std::runtime_error(model.error().message());
    }
    const double read = seconds_since(start);

    start = Clock::now();
    std::size_t changes = 0;
    {
      const auto planned = splice::plan_song(sides.base, sides.from, sides.into);
      if (!planned) throw std::runtime_error("a version is no readable set");
      changes = planned->plan.changes.size();
    }
    const double plan = seconds_since(start);

    // What the apply command does: plan, splice, validate, compress.
    start = Clock::now();
    std::size_t applied = 0;
    std::size_t skipped = 0;
    std::size_t out_bytes = 0;
    std::string verdict = "valid";
    {
      const auto song = splice::plan_song(sides.base, sides.from, sides.into);
      if (!song) throw std::runtime_error("a version is no readable set");
      const auto approvals = splice::ApprovalSet::from_ids(testing::auto_approved(song->plan));
      auto spliced = splice::splice_song(*song, approvals);
      if (spliced) {
        applied = spliced->outcome.applied.size();
        skipped = spliced->outcome.skipped.size();
        out_bytes = spliced->als.size();
      } else {
        verdict = spliced.error().message();
      }
    }
    const double apply = seconds_since(start);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double xml_mb = static_cast<double>(sides.largest_xml) / (1024.0 * 1024.0);
    std::printf(
        "%-28s xml %7.1f MB | read %6.3f s | plan %6.3f s (%.1fx) | apply %6.3f s (%.1fx) | "
        "peak %7.1f MB (%.1fx xml) | %zu changes, %zu applied, %zu skipped, %zu B out | %s\n",
        label.c_str(), xml_mb, read, plan, plan / read, apply, apply / read, peak_mb,
        peak_mb / xml_mb, changes, applied, skipped, out_bytes, verdict.c_str());
  } catch (const std::exception& e) {
    std::printf("%-28s failed: %s\n", label.c_str(), e.what());
  }
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto xml = parsers::ableton::decompress_als(bytes);
      if (!xml) {
        std::printf("%s: %s\n", argv[i], xml.error().message().c_str());
        continue;
      }
      auto sides = sides_from_base(xml->view());
      xml->release();
      if (sides) measure(std::filesystem::path(argv[i]).filename().string().substr(0, 28), *sides);
    }
    return 0;
  }
  for (std::size_t mb : {20u, 80u}) {
    const Sides sides = generated(mb << 20);
    measure("generated " + std::to_string(mb) + " MB", sides);
  }
  return 0;
}
