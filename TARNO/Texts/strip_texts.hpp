#pragma once
// Texts of a project card's song rows and album version rows, as plain
// functions; the names and the current configuration come from song_texts.

#include <QString>

#include "Models/records.hpp"

namespace tarno::shell {

// "<current variation> · <last version> · saved <age>", each part left out
// when absent; empty when all are.
QString songInfoLine(const app::FileState& song, double nowUnix);

// "MMM d, yyyy" in the local zone for an RFC 3339 date-time; anything else as
// stored.
QString formattedCreated(const QString& created);

}  // namespace tarno::shell
