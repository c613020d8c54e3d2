// Prepares the demo that scripts/run.sh starts: a project folder turned into
// a repository and registered in the state folder named by TARNO_DIR.
// Usage: tarno-demo-setup <project folder> <project name>

#include <cstdio>
#include <filesystem>

#include "config.hpp"
#include "git/git.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarno-demo-setup <project folder> <project name>\n");
    return 2;
  }
  using namespace tarno;
  git::Library libgit2;
  std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::exists(folder / ".git")) {
    if (auto repo = git::init_repo(folder); !repo) {
      std::fprintf(stderr, "Error: %s\n", repo.error().message().c_str());
      return 1;
    }
  }
  if (auto registered = config::register_repo(folder, argv[2]); !registered) {
    std::fprintf(stderr, "Error: %s\n", registered.error().message().c_str());
    return 1;
  }
  return 0;
}
