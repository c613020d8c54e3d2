// Set reader, model cache and differ throughput.
//
//   set_bench [file.als ...]
//   set_bench --long-attribute
//
// For each file: XML size, reader throughput on the XML text and for the
// whole read from disk, beside the fair baseline (expat with empty handlers
// fed the same slices as the reader) and, labelled, expat given the whole text
// in one call on a fresh copy; peak memory against XML size; model cache
// write and read times. With two files, the differ's time and the summaries
// of their deltas. Without files, sets of about 5, 25 and 100 MiB of XML are
// generated into a temp folder. Always: two generated 1,000 tracks x 100
// clips models diffed. Sizes are in MiB. With --long-attribute, only the
// reads of small sets holding one attribute of 25, 100 and 250 MiB, beside
// the same bytes as text, and the pipeline committing a save of the
// 250 MiB one beside an ordinary save in another project.

#include <expat.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config.hpp"
#include "bench_support.hpp"
#include "differ.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "handlers/state.hpp"
#include "models/ast.hpp"
#include "models/delta.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"
#include "xml/xml.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarno;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best time of `runs` calls of `fn`, in seconds.
double best_of(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    fn();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// VmHWM or VmRSS from /proc/self/status, in bytes.
std::size_t status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  }
  return 0;
}

// Drops the high-water mark to the current RSS, so the next VmHWM is the peak
// of what runs after this.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

void XMLCALL on_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL on_end(void*, const XML_Char*) {}

// The whole text in one call, on a fresh copy: the figure printed before the
// fair baseline existed, kept for comparison.
bool expat_one_call(std::string_view xml) {
  const std::string text(xml);
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetElementHandler(p, on_start, on_end);
  const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) != 0;
  XML_ParserFree(p);
  return ok;
}

struct Counts {
  std::size_t tracks = 0, clips = 0, devices = 0, lanes = 0;
};
Counts count(const models::ProjectAst& ast) {
  Counts c{.tracks = ast.tracks.size(), .devices = ast.master.devices.size()};
  for (const auto& t : ast.tracks) {
    c.clips += t.clips.size();
    c.devices += t.devices.size();
    c.lanes += t.automation.size();
  }
  return c;
}

std::optional<models::ProjectAst> bench_file(const fs::path& file, const fs::path& scratch) {
  std::printf("%s\n", file.filename().c_str());
  const std::string gz = read_whole(file);
  auto xml = parsers::ableton::decompress_als(gz);
  if (!xml) {
    std::printf("  cannot read: %s\n", xml.error().message().c_str());
    return std::nullopt;
  }
  const double xml_bytes = static_cast<double>(xml->size());
  const double xml_mib = mib(xml_bytes);
  const int runs = xml->size() > (64u << 20) ? 2 : xml->size() > (8u << 20) ? 3 : 5;
  std::printf("  XML %.1f MiB (gzip %.1f MiB)\n", xml_mib, mib(static_cast<double>(gz.size())));

  // Peak memory of parse_xml above what the text itself already holds.
  reset_peak();
  const std::size_t rss_before = status_bytes("VmRSS");
  std::optional<models::ProjectAst> ast;
  {
    auto parsed = parsers::ableton::parse_xml(*xml);
    if (!parsed) {
      std::printf("  parse_xml failed: %s\n", parsed.error().message().c_str());
      return std::nullopt;
    }
    ast = std::move(parsed).value();
  }
  const std::size_t xml_peak = status_bytes("VmHWM") - rss_before;

  // Timed as the daemon reads: the tree's memory kept from read to read.
  // The reader and its baseline take turns, so a busy spell on the machine
  // weighs on both alike.
  xml::Document tree;
  double t_reader = 1e300;
  double t_expat = 1e300;
  for (int i = 0; i < 2 * runs; ++i) {
    t_reader = std::min(t_reader, best_of(1, [&] { (void)parsers::ableton::parse_xml(*xml, tree); }));
    t_expat = std::min(t_expat, best_of(1, [&] {
      if (!xml::check_well_formed(*xml)) std::printf("  expat failed\n");
    }));
  }
  tree = xml::Document();
  const double t_one_call = best_of(runs, [&] {
    if (!expat_one_call(*xml)) std::printf("  expat failed\n");
  });
  auto line = [&](const char* what, double t) {
    std::printf("  %-34s %7.1f MiB/s %8.1f ms %6.2f ms/MiB\n", what, xml_mib / t, t * 1e3,
                t * 1e3 / xml_mib);
  };
  line("parse_xml", t_reader);
  line("expat empty, same slices (fair)", t_expat);
  line("expat empty, one call on a copy", t_one_call);
  std::printf("  reader at %.0f%% of the fair baseline (%.0f%% of the one-call figure)\n",
              100 * t_expat / t_reader, 100 * t_one_call / t_reader);

  // The whole read from disk: gunzip and reader; peak with no text held.
  xml->release();
  reset_peak();
  const std::size_t rss_bare = status_bytes("VmRSS");
  { auto whole = parsers::ableton::parse(file); }
  const std::size_t parse_peak = status_bytes("VmHWM") - rss_bare;
  parsers::ableton::ReadBuffers buffers;
  const double t_parse = best_of(runs, [&] { (void)parsers::ableton::parse(file, buffers); });
  parsers::ableton::release(buffers);
  line("parse (from disk, gunzip included)", t_parse);
  std::printf("  peak memory parse_xml +%.1f MiB (%.2fx XML), parse %.1f MiB (%.2fx XML)\n",
              mib(static_cast<double>(xml_peak)), static_cast<double>(xml_peak) / xml_bytes,
              mib(static_cast<double>(parse_peak)), static_cast<double>(parse_peak) / xml_bytes);

  const Counts c = count(*ast);
  std::printf("  model: %zu tracks, %zu clips, %zu devices, %zu lanes, %zu samples\n", c.tracks,
              c.clips, c.devices, c.lanes, ast->sample_refs.size());

  // Model cache: serialize and store, then load and read back.
  const fs::path cache = scratch / (file.stem().string() + ".json");
  std::string json;
  const double t_write = best_of(runs, [&] {
    json = ast->serialize();
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << json;
  });
  bool read_ok = true;
  const double t_read = best_of(
      runs, [&] { read_ok = models::ProjectAst::deserialize(read_whole(cache)).ok() && read_ok; });
  std::printf("  model cache %.1f KiB: write %.2f ms, read %.2f ms%s\n",
              static_cast<double>(json.size()) / 1024, t_write * 1e3, t_read * 1e3,
              read_ok ? "" : " (does not read back)");
  return ast;
}

void print_diff(const models::ProjectAst& a, const models::ProjectAst& b, std::size_t max_lines) {
  std::vector<models::SemanticDelta> deltas;
  const double t = best_of(5, [&] { deltas = differ::diff(a, b); });
  std::printf("diff: %zu deltas in %.3f ms\n", deltas.size(), t * 1e3);
  const auto names = models::NameMap::from_asts({a, b});
  std::size_t shown = 0;
  for (const auto& d : deltas) {
    if (shown++ == max_lines) {
      std::printf("  ... %zu more\n", deltas.size() - max_lines);
      break;
    }
    std::printf("  %s\n", d.display_summary(names).c_str());
  }
}

// 1,000 tracks x 100 clips, built directly as models.
models::ProjectAst big_model() {
  models::ProjectAst ast;
  ast.tracks.reserve(1000);
  for (int t = 0; t < 1000; ++t) {
    models::Track track{.id = {std::to_string(t + 8)},
                        .name = std::to_string(t + 1) + "-Track",
                        .kind = t % 2 ? models::TrackKind::Audio : models::TrackKind::Midi,
                        .color = static_cast<std::uint32_t>(t % 70)};
    track.routing.output = "AudioOut/Master";
    track.clips.reserve(100);
    for (int c = 0; c < 100; ++c) {
      models::Clip clip{.id = {std::to_string(c)},
                        .name = "Clip " + std::to_string(c),
                        .start = c * 16.0,
                        .length = 16.0};
      clip.content_hash.bytes[0] = static_cast<std::uint8_t>(t);
      clip.content_hash.bytes[1] = static_cast<std::uint8_t>(c);
      track.clips.push_back(std::move(clip));
    }
    for (int d = 0; d < 3; ++d) {
      models::Device dev{.id = {std::to_string(d)}, .plugin_name = "Eq8"};
      for (int p = 0; p < 4; ++p)
        dev.params.push_back({"Param" + std::to_string(p), 0.1 * p, std::to_string(0.1 * p)});
      track.devices.push_back(std::move(dev));
    }
    track.automation.push_back({std::to_string(30000 + t), {{0, 0}, {8, 1}, {16, 0}, {24, 1}}});
    ast.tracks.push_back(std::move(track));
  }
  return ast;
}

void bench_big_diff() {
  const models::ProjectAst a = big_model();
  models::ProjectAst b = a;
  // A realistic save: a handful of edits spread over the set.
  for (std::size_t t = 0; t < b.tracks.size(); t += 97) {
    b.tracks[t].clips[t % 100].start += 4;
    b.tracks[t].devices[1].params[2].value = 0.9;
    b.tracks[t].volume = 0.5;
  }
  b.tempo = 126;
  std::vector<models::SemanticDelta> deltas;
  const double t_same = best_of(5, [&] { deltas = differ::diff(a, a); });
  const double t_edit = best_of(5, [&] { deltas = differ::diff(a, b); });
  std::printf(
      "generated models 1000 tracks x 100 clips: diff identical %.1f ms, "
      "with %zu edits %.1f ms (goal under 100 ms)\n",
      t_same * 1e3, deltas.size(), t_edit * 1e3);
}

// A small set holding one attribute of `size` bytes, or (as_text) the same
// bytes as an element's text: the read of the first must stay as linear as
// that of the second.
std::string long_value_set(std::size_t size, bool as_text) {
  return tarno::testing::long_value_set_xml(tarno::testing::full_set(), size, as_text);
}

void bench_long_attribute() {
  for (std::size_t size : {std::size_t{25} << 20, std::size_t{100} << 20, std::size_t{250} << 20}) {
    const std::string attribute = long_value_set(size, false);
    const std::string text = long_value_set(size, true);
    // Processor time: the machine's load moves wall time more.
    const auto read = [](const std::string& xml) {
      const std::clock_t start = std::clock();
      if (!parsers::ableton::parse_xml(xml)) std::printf("  read failed\n");
      return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    };
    const double t_attribute = read(attribute);
    const double t_text = read(text);
    std::printf("one %.0f MiB attribute: read %.2f s of processor time; the same bytes as text %.2f s\n",
                mib(static_cast<double>(size)), t_attribute, t_text);
    std::fflush(stdout);
  }
  // The save pipeline with a save of that set in one project and an ordinary
  // save in another, queued just after it.
  git::Library libgit2;
  tarno::testing::TempDir dir;
  tarno::testing::use_temp_home_and_state(dir.path());
  const fs::path slow = dir / "Slow";
  const fs::path other = dir / "Other";
  for (const fs::path& folder : {slow, other}) bench::must(git::init_repo(folder), "init");
  tarno::testing::write_file(slow / "Song.als",
                             tarno::testing::gzip_text(long_value_set(std::size_t{250} << 20, false)));
  tarno::testing::write_als(other / "Song.als", tarno::testing::full_set());
  handlers::DaemonState state({config::RepoConfig{.path = slow, .name = "Slow", .auto_push = false},
                               config::RepoConfig{.path = other, .name = "Other", .auto_push = false}});
  const auto committed = [](const fs::path& folder) {
    auto repo = git::open_repo(folder);
    if (!repo) return false;
    auto blob = git::find_entry_blob(**repo, "song/Song.als/main", "Song.als");
    return blob && blob->has_value();
  };
  watcher::SaveQueue queue(watcher::kSaveQueueCapacity);
  std::thread pipeline([&] { pipeline::run(queue, state); });
  const auto start = Clock::now();
  queue.push({.path = slow / "Song.als"});
  queue.push({.path = other / "Song.als"});
  double t_other = 0;
  double t_slow = 0;
  while (t_other == 0 || t_slow == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (t_other == 0 && committed(other)) t_other = seconds_since(start);
    if (t_slow == 0 && committed(slow)) t_slow = seconds_since(start);
  }
  queue.close();
  pipeline.join();
  std::printf("saves queued together: the 250 MiB attribute's set committed after %.2f s, "
              "another project's ordinary set after %.2f s\n",
              t_slow, t_other);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--long-attribute") {
    bench_long_attribute();
    return 0;
  }
  tarno::testing::TempDir scratch;
  std::vector<fs::path> files;
  bool generated = argc < 2;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (generated) {
    for (std::size_t target : {std::size_t{5} << 20, std::size_t{25} << 20, std::size_t{100} << 20}) {
      const auto scale = tarno::testing::scale_for_xml_bytes(target);
      const fs::path file = scratch / ("generated-" + std::to_string(target >> 20) + "MiB.als");
      auto start = Clock::now();
      std::string xml = tarno::testing::set_xml(tarno::testing::scaled_set(scale));
      const double t_gen = seconds_since(start);
      tarno::testing::write_file(file, tarno::testing::gzip_text(xml));
      std::printf("generated %s: %zu tracks x %zu clips x %zu notes, %.1f MiB XML in %.0f ms\n",
                  file.filename().c_str(), scale.tracks, scale.clips_per_track,
                  scale.notes_per_clip, mib(static_cast<double>(xml.size())), t_gen * 1e3);
      files.push_back(file);
    }
  }
  std::vector<models::ProjectAst> models_read;
  for (const auto& file : files) {
    if (auto ast = bench_file(file, scratch.path())) models_read.push_back(std::move(*ast));
  }
  if (models_read.size() >= 2 && (generated || files.size() == 2))
    print_diff(models_read[0], models_read[1], generated ? 10 : SIZE_MAX);
  bench_big_diff();
  return 0;
}
