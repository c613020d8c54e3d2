// Runs a fuzz target's entry point without libFuzzer: over seed files, and over
// a few mutants of each made by a small deterministic mutator (through the
// target's own custom mutator when it has one). Every target is also built as
// this plain program and run under CTest, so a target that stops compiling,
// or an input that breaks its checks, shows in every build.
//
//   <target>_replay [--mutants N] [--skip-when-absent] PATH...
//
// A PATH is a seed file or a folder of them (its regular files, in name
// order). With --skip-when-absent, paths that do not exist are left out and
// the run exits 77 (a skip under CTest) when none is left.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data,
                                                                     std::size_t size,
                                                                     std::size_t max_size,
                                                                     unsigned int seed);

namespace {

namespace fs = std::filesystem;

constexpr int kSkipped = 77;
// Room a mutant may grow into, beyond its seed.
constexpr std::size_t kGrowth = 64 * 1024;

// A fixed-seed generator, so every run makes the same mutants.
struct Rng {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

Rng& rng() {
  static Rng r;  // one program, one sequence
  return r;
}

// Bytes that often change how a reader takes its input. Sized by the
// literal, not by its first NUL, which would leave it empty.
constexpr char kInterestingBytes[] = "\0\n\r\"\\{}[]<>&;:,/0-9eE.\xff\xc3\x80";
constexpr std::string_view kInteresting(kInterestingBytes, sizeof kInterestingBytes - 1);

std::vector<std::string> collect(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const auto& path : paths) {
    if (fs::is_directory(path)) {
      std::vector<fs::path> here;
      for (const auto& entry : fs::directory_iterator(path))
        if (entry.is_regular_file()) here.push_back(entry.path());
      std::sort(here.begin(), here.end());
      files.insert(files.end(), here.begin(), here.end());
    } else {
      files.push_back(path);
    }
  }
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.string());
  return names;
}

std::string read_whole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Cannot read %s\n", file.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void run_one(const std::string& bytes) {
  // A copy in a buffer of its own size, so a read past the end shows under
  // the sanitizers as it would under libFuzzer.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

}  // namespace

// libFuzzer's own mutator, which custom mutators call: one small random edit.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size,
                                        std::size_t max_size) {
  Rng& r = rng();
  switch (r.below(5)) {
    case 0:  // flip a bit
      if (size > 0) data[r.below(size)] ^= static_cast<std::uint8_t>(1u << r.below(8));
      return size;
    case 1:  // an interesting byte
      if (size > 0)
        data[r.below(size)] = static_cast<std::uint8_t>(kInteresting[r.below(kInteresting.size())]);
      return size;
    case 2: {  // insert a byte
      if (size >= max_size) return size;
      std::size_t at = r.below(size + 1);
      std::memmove(data + at + 1, data + at, size - at);
      data[at] = static_cast<std::uint8_t>(kInteresting[r.below(kInteresting.size())]);
      return size + 1;
    }
    case 3: {  // erase a run
      if (size == 0) return 0;
      std::size_t at = r.below(size);
      std::size_t n = 1 + r.below(std::min<std::size_t>(size - at, 16));
      std::memmove(data + at, data + at + n, size - at - n);
      return size - n;
    }
    default:  // cut the tail
      return r.below(size + 1);
  }
}

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  int mutants = 16;
  bool skip_when_absent = false;
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--mutants" && i + 1 < argc) {
      mutants = std::atoi(argv[++i]);
    } else if (arg == "--skip-when-absent") {
      skip_when_absent = true;
    } else if (!skip_when_absent || fs::exists(arg)) {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "No seeds to replay\n");
    return skip_when_absent ? kSkipped : 2;
  }
  const auto files = collect(paths);
  if (files.empty()) {
    std::fprintf(stderr, "No seed files found\n");
    return 2;
  }
  for (const auto& file : files) {
    const std::string seed = read_whole(file);
    std::fprintf(stderr, "%s (%zu bytes)\n", file.c_str(), seed.size());
    run_one(seed);
    for (int m = 0; m < mutants; ++m) {
      std::string mutant = seed;
      mutant.resize(seed.size() + kGrowth);
      auto* data = reinterpret_cast<std::uint8_t*>(mutant.data());
      const std::size_t size =
          LLVMFuzzerCustomMutator
              ? LLVMFuzzerCustomMutator(data, seed.size(), mutant.size(), static_cast<unsigned>(m))
              : LLVMFuzzerMutate(data, seed.size(), mutant.size());
      mutant.resize(size);
      run_one(mutant);
    }
  }
  std::fprintf(stderr, "Replayed %zu seeds, %d mutants each\n", files.size(), mutants);
  return 0;
}
