// Real Live sets, read in place from the shared corpus: every set reads, its
// model survives the model cache's JSON, and consecutive saves of one set diff
// to believable changes. Skips when the corpus is absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "differ.hpp"
#include "fixtures/model_floats.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "models/ast.hpp"
#include "models/delta.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using models::ProjectAst;
using models::SemanticDelta;

std::vector<fs::path> als_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".als") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> corpus_sets() {
  std::vector<fs::path> files;
  if (auto dir = testing::corpus_dir()) {
    for (const char* sub : {"sets", "history"}) {
      auto more = als_files(*dir / sub);
      files.insert(files.end(), more.begin(), more.end());
    }
  }
  return files;
}

TEST(Corpus, EverySetReads) {
  const auto files = corpus_sets();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the checkout";
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto ast = parsers::ableton::parse(file);
    ASSERT_TRUE(ast.ok()) << ast.error().message();
    std::size_t clips = 0, devices = ast->master.devices.size(), lanes = 0;
    for (const auto& t : ast->tracks) {
      clips += t.clips.size();
      devices += t.devices.size();
      lanes += t.automation.size();
      EXPECT_FALSE(t.id.text.empty()) << "track without id: " << t.name;
    }
    EXPECT_GT(ast->tempo, 0.0);
    EXPECT_GE(ast->time_sig.first, 1u);
    EXPECT_GE(ast->time_sig.second, 1u);
    std::printf(
        "%-80s tracks %3zu clips %5zu devices %4zu lanes %4zu samples %4zu tempo %g %u/%u\n",
        file.filename().c_str(), ast->tracks.size(), clips, devices, lanes, ast->sample_refs.size(),
        ast->tempo, ast->time_sig.first, ast->time_sig.second);

    // The two-step read that the diff commands use gives the same model.
    auto xml = parsers::ableton::decompress_als(testing::read_file(file));
    ASSERT_TRUE(xml.ok()) << xml.error().message();
    auto again = parsers::ableton::parse_xml(*xml);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_TRUE(*again == *ast);
    // And a set against itself has no changes.
    EXPECT_TRUE(differ::diff(*ast, *again).empty());
  }
}

TEST(Corpus, ModelsRoundTripThroughTheCache) {
  const auto files = corpus_sets();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the checkout";
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto ast = parsers::ableton::parse(file);
    ASSERT_TRUE(ast.ok()) << ast.error().message();
    const std::string bytes = pipeline::cache_entry_text(*ast, std::nullopt);
    auto back = pipeline::read_cache_entry(bytes);
    if (!testing::all_floats_finite(*ast)) {
      EXPECT_FALSE(back) << "a model with a non-finite float read back";
      continue;
    }
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->set == *ast);
    // Byte equality of the rewritten entry also catches -0.0 turning into
    // 0.0, and covers what the model's == leaves out.
    EXPECT_EQ(pipeline::cache_entry_text(back->set, std::nullopt), bytes);
  }
}

// A NaN in a set (Live never writes one, a broken tool may) makes the cached
// model unreadable, so the next save is diffed as a first save.
TEST(Corpus, NonFiniteModelDoesNotReadBack) {
  testing::SetSpec spec = testing::full_set();
  spec.tracks[0].devices[0].params[0].value = std::nan("");
  spec.tracks[1].volume = INFINITY;
  auto ast = parsers::ableton::parse_xml(testing::set_xml(spec));
  ASSERT_TRUE(ast.ok()) << ast.error().message();
  ASSERT_FALSE(testing::all_floats_finite(*ast));
  const std::string bytes = ast->serialize();
  EXPECT_NE(bytes.find("null"), std::string::npos);
  EXPECT_FALSE(ProjectAst::deserialize(bytes).ok());

  spec = testing::full_set();
  auto finite = parsers::ableton::parse_xml(testing::set_xml(spec));
  ASSERT_TRUE(finite.ok());
  auto back = ProjectAst::deserialize(finite->serialize());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(*back == *finite);
}

// Every id a delta names must exist on the side it speaks about.
void expect_plausible(const SemanticDelta& delta, const ProjectAst& old_set,
                      const ProjectAst& new_set) {
  std::set<std::string> old_ids, new_ids;
  for (const auto& t : old_set.tracks) old_ids.insert(t.id.text);
  for (const auto& t : new_set.tracks) new_ids.insert(t.id.text);
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, SemanticDelta::TrackAdded>) {
          EXPECT_TRUE(new_ids.count(d.track.id.text) && !old_ids.count(d.track.id.text));
        } else if constexpr (std::is_same_v<D, SemanticDelta::TrackRemoved>) {
          EXPECT_TRUE(old_ids.count(d.id.text) && !new_ids.count(d.id.text));
        } else if constexpr (requires { d.track; }) {
          EXPECT_TRUE(old_ids.count(d.track.text) && new_ids.count(d.track.text));
        } else if constexpr (requires { d.id; }) {
          EXPECT_TRUE(old_ids.count(d.id.text) && new_ids.count(d.id.text));
        }
      },
      delta.value);
}

TEST(Corpus, ConsecutiveSavesGivePlausibleDeltas) {
  auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "no corpus beside the checkout";
  // "<name>__v<n>.als", oldest first.
  std::map<std::string, std::map<int, fs::path>> histories;
  for (const auto& file : als_files(*dir / "history")) {
    const std::string stem = file.stem().string();
    const auto cut = stem.rfind("__v");
    ASSERT_NE(cut, std::string::npos) << stem;
    histories[stem.substr(0, cut)][std::stoi(stem.substr(cut + 3))] = file;
  }
  ASSERT_FALSE(histories.empty());
  for (const auto& [name, versions] : histories) {
    ASSERT_GE(versions.size(), 2u) << name;
    for (auto it = versions.begin(); std::next(it) != versions.end(); ++it) {
      const auto& [from_version, from_file] = *it;
      const auto& [to_version, to_file] = *std::next(it);
      SCOPED_TRACE(::testing::Message() << name << " v" << from_version << " -> v" << to_version);
      auto old_set = parsers::ableton::parse(from_file);
      auto new_set = parsers::ableton::parse(to_file);
      ASSERT_TRUE(old_set.ok() && new_set.ok());
      const auto deltas = differ::diff(*old_set, *new_set);
      const auto names = models::NameMap::from_asts({*old_set, *new_set});
      std::printf("%s v%d -> v%d: %zu deltas\n", name.c_str(), from_version, to_version,
                  deltas.size());
      bool tempo = false;
      for (const auto& d : deltas) {
        std::printf("  %s\n", d.display_summary(names).c_str());
        expect_plausible(d, *old_set, *new_set);
        if (auto* t = std::get_if<SemanticDelta::TempoChanged>(&d.value))
          // Live stores 120 as 119.999992 in this set.
          tempo = tempo || (std::abs(t->from - 120) < 0.01 && std::abs(t->to - 140) < 0.01);
      }
      // Consecutive saves that were kept because something changed; Michelle's
      // second save is Live 12 re-saving Live 11's set, with no music changed.
      if (name.find("Michelle") == std::string::npos) {
        EXPECT_FALSE(deltas.empty());
      }
      if (name.find("dawtool") != std::string::npos) {
        EXPECT_TRUE(tempo) << "120 -> 140 BPM";
      }
      // Diffing back gives the reverse song settings.
      const auto back = differ::diff(*new_set, *old_set);
      std::size_t forward_songs = 0, back_songs = 0;
      for (const auto& d : deltas) forward_songs += d.index() >= 19;
      for (const auto& d : back) back_songs += d.index() >= 19;
      EXPECT_EQ(forward_songs, back_songs);
    }
  }
}

}  // namespace
}  // namespace tarno
