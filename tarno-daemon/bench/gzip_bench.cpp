// The gzip write of a set at level 6: libdeflate on one thread beside zlib
// and libdeflate in pieces on every core (the last is what gzip::compress
// picks for large texts), time and output size, on real sets and on generated set text from a few hundred
// KiB up, where the small-text threshold comes from. Prints medians; asserts
// nothing.
//
// Usage: gzip_bench [FILE.als ...]   (default: Michelle, Song2 and thekeypals
//                                     of the corpus; missing files are skipped)

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "gzip/gzip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarno;
using namespace tarno::bench;

constexpr int kRounds = 9;

struct Timed {
  double ms;
  std::size_t bytes;
};

Timed time_encoder(std::string_view text, gzip::Encoder encoder) {
  std::vector<double> runs;
  std::size_t bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    bytes = gzip::compress_with(text, encoder).size();
    runs.push_back(ms_since(start));
  }
  return {median(runs), bytes};
}

void print_row(const std::string& name, std::string_view text) {
  const Timed single = time_encoder(text, gzip::Encoder::Libdeflate);
  const Timed chunks = time_encoder(text, gzip::Encoder::ZlibChunks);
  const Timed lchunks = time_encoder(text, gzip::Encoder::LibdeflateChunks);
  fmt::print("{:<34} {:>8.2f} {:>9.1f} {:>10.3f} {:>9.1f} {:>10.3f} {:>9.1f} {:>10.3f}\n", name,
             text.size() / 1e6, single.ms, single.bytes / 1e6, chunks.ms, chunks.bytes / 1e6,
             lchunks.ms, lchunks.bytes / 1e6);
}

// The end of a file's name, where the corpus's names differ.
std::string label(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.size() > 34 ? name.substr(name.size() - 34) : name;
}


}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) {
    if (auto corpus = testing::corpus_dir()) {
      for (const char* name :
           {"LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als",
            "SanjoSolutions__song__Song2.als",
            "thekeypals__ableton-live-project-template__v0.1.als"}) {
        files.push_back(*corpus / "sets" / name);
      }
    }
  }
  fmt::print("level 6, {} rounds, medians; zlib pieces of {} KiB, libdeflate pieces of {} KiB, on up to {} threads\n",
             kRounds, gzip::kChunkSize / 1024, gzip::kLibdeflateChunkSize / 1024,
             std::thread::hardware_concurrency());
  fmt::print("{:<34} {:>8} {:>9} {:>10} {:>9} {:>10} {:>9} {:>10}\n", "text", "XML MB", "single ms",
             "single MB", "zlib ms", "zlib MB", "ldefl ms", "ldefl MB");
  for (const auto& file : files) {
    if (!fs::is_regular_file(file)) {
      fmt::print("{:<34} absent, skipped\n", label(file));
      continue;
    }
    const ByteBuffer xml =
        must(gzip::decompress(read_all(file), std::size_t{1} << 32), "decompress");
    print_row(label(file), xml.view());
  }
  for (std::size_t kib : {256, 512, 1024, 2048, 4096, 25600}) {
    const std::string xml =
        testing::set_xml(testing::scaled_set(testing::scale_for_xml_bytes(kib * 1024)));
    print_row(fmt::format("generated, about {} KiB", kib), xml);
  }
  return 0;
}
