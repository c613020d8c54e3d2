#pragma once
// Texts and derived values of a project card's song list and album versions
// strip, as plain functions.

#include <QString>

#include <vector>

#include "Models/records.hpp"
#include "daemon_state.hpp"

namespace tarno::shell {

// The file name without a trailing ".als" (that exact lower case); any other
// name whole.
QString songTitle(const QString& filename);

// "<current variation> · <last version> · saved <age>", each part left out
// when absent; empty when all are.
QString songInfoLine(const app::FileState& song, double nowUnix);

// The variation of a branch "song/<slug>/<variation>"; any other name whole.
QString shortVariation(const QString& branch);

// Album versions the daemon recorded itself before a restore.
bool isSafetySnapshot(const QString& name);

// Every pinned song is on its pinned variation and no song is missing or
// extra; commits are not compared.
bool matchesSaved(const app::AlbumVersion& version, const app::RepoViewModel& repo);

struct CurrentConfiguration {
  QString label;
  // Kept apart from the label: an album version may be named "unsaved".
  bool matched = false;
  bool operator==(const CurrentConfiguration&) const = default;
};

// The newest named album version when the project matches it, else "unsaved".
CurrentConfiguration currentConfiguration(const std::vector<app::AlbumVersion>& versions,
                                          const app::RepoViewModel* repo);

// "MMM d, yyyy" in the local zone for an RFC 3339 date-time; anything else as
// stored.
QString formattedCreated(const QString& created);

}  // namespace tarno::shell
