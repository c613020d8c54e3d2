/*
 * Writes the repository's fixed .gitattributes and .gitignore texts into its top folder.
 * write_whole truncates the file and loops on write until every byte is out. It retries on EINTR
 * and stops on any other error after closing the descriptor. write_dotfile prefixes any failure
 * with the file name and logs the path on success.
 */
#include "git/lfs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarno::git::lfs {
namespace {

// Written in place, not through a temporary: init_repo writes them again on
// every re-initialisation, so a torn file does not outlive the next init.
Result<void> write_whole(const std::filesystem::path& file, std::string_view text) {
  // Mode 0666 is narrowed by the process umask; an existing file keeps its own mode.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error(std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the rest, so the loop continues from `done`.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return Error(std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close is reported too, as a deferred write error can surface only there.
  if (::close(fd) != 0) return Error(std::strerror(errno));
  return success();
}

Result<void> write_dotfile(const std::filesystem::path& repo_dir, std::string_view name,
                           std::string_view text) {
  const std::filesystem::path file = repo_dir / name;
  if (auto written = write_whole(file, text); !written)
    return std::move(written).error().context(fmt::format("Failed to write {}", name));
  spdlog::debug("Wrote {} path={}", name, file.string());
  return success();
}

}  // namespace

Result<void> write_gitattributes(const std::filesystem::path& repo_dir) {
  return write_dotfile(repo_dir, ".gitattributes", kGitattributes);
}

Result<void> write_tarnoignore(const std::filesystem::path& repo_dir) {
  return write_dotfile(repo_dir, ".gitignore", kGitignore);
}

}  // namespace tarno::git::lfs
