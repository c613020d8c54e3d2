// Every real set of the shared corpus must read, with values that a simple
// look at its XML text confirms.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/support.hpp"
#include "parsers/ableton.hpp"

namespace tarno::parsers::ableton {
namespace {

std::vector<std::filesystem::path> corpus_sets() {
  std::vector<std::filesystem::path> files;
  const auto dir = testing::corpus_dir();
  if (!dir) return files;
  for (const char* sub : {"sets", "history"}) {
    for (const auto& entry : std::filesystem::directory_iterator(*dir / sub)) {
      if (entry.path().extension() == ".als") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The master mixer's encoded time signature, found by plain text search: the
// Manual inside the first TimeSignature after the master (or main) track's
// start tag. Live 8 keeps no Manual there.
std::optional<std::uint32_t> master_time_signature(std::string_view text) {
  auto master = text.find("<MasterTrack");
  if (master == std::string_view::npos) master = text.find("<MainTrack");
  if (master == std::string_view::npos) return std::nullopt;
  const auto ts = text.find("<TimeSignature>", master);
  if (ts == std::string_view::npos) return std::nullopt;
  const auto ts_end = text.find("</TimeSignature>", ts);
  const std::string_view marker = "<Manual Value=\"";
  const auto manual = text.find(marker, ts);
  if (manual == std::string_view::npos || manual > ts_end) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(std::string(text.substr(manual + marker.size()))));
}

TEST(AbletonCorpus, EverySetReadsWithPlausibleValues) {
  const auto files = corpus_sets();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto ast = parse(file);
    ASSERT_TRUE(ast) << ast.error().message();
    auto xml = decompress_als(testing::read_file(file));
    ASSERT_TRUE(xml) << xml.error().message();

    EXPECT_TRUE(std::isfinite(ast->tempo));
    EXPECT_GT(ast->tempo, 0.0);
    EXPECT_TRUE(std::isfinite(ast->master.volume));

    // Track elements appear nowhere but under Tracks in real sets.
    const std::size_t track_elements =
        count_of(*xml, "<AudioTrack Id=") + count_of(*xml, "<MidiTrack Id=") +
        count_of(*xml, "<ReturnTrack Id=") + count_of(*xml, "<GroupTrack Id=");
    EXPECT_EQ(ast->tracks.size(), track_elements);
    for (const auto& track : ast->tracks) {
      EXPECT_FALSE(track.id.text.empty());
      EXPECT_TRUE(std::isfinite(track.volume));
      for (const auto& clip : track.clips) EXPECT_TRUE(std::isfinite(clip.start));
    }

    const auto encoded = master_time_signature(*xml);
    const models::TimeSignature want =
        encoded ? models::TimeSignature{*encoded % 99 + 1, 1u << (*encoded / 99)}
                : models::TimeSignature{4, 4};
    EXPECT_EQ(ast->time_sig, want);
  }
}

TEST(AbletonCorpus, KnownValues) {
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "corpus not present";
  struct Case {
    std::string file;
    double tempo;
  };
  const Case kCases[] = {
      {"history/offlinemark__dawtool__tests_als_example__v1.als", 120.0},
      {"history/offlinemark__dawtool__tests_als_example__v2.als", 140.0},
      {"sets/offlinemark__dawtool__tests_als_example-120.als", 120.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    auto ast = parse(*dir / c.file);
    ASSERT_TRUE(ast) << ast.error().message();
    EXPECT_NEAR(ast->tempo, c.tempo, 1e-3);
    EXPECT_EQ(ast->time_sig, (models::TimeSignature{4, 4}));
  }

  // Live 12 names the master MainTrack; its devices and volume still read.
  auto main = parse(*dir / "sets/offlinemark__dawtool__tests_als_L12-automation.als");
  ASSERT_TRUE(main) << main.error().message();
  EXPECT_GT(main->master.volume, 0.0);

  // Consecutive saves of one song read to comparable models.
  auto v1 = parse(*dir / "history/SanjoSolutions__song__Song2__v1.als");
  auto v2 = parse(*dir / "history/SanjoSolutions__song__Song2__v2.als");
  ASSERT_TRUE(v1 && v2);
  EXPECT_FALSE(v1->tracks.empty());
  EXPECT_EQ(v1->tracks.front().id, v2->tracks.front().id);
}

}  // namespace
}  // namespace tarno::parsers::ableton
