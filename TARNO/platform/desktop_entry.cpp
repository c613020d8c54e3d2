/*
 * Reads freedesktop desktop entries and XDG mimeapps lists to find installed Live entries and to
 * choose the one the desktop opens a set with. It also turns an Exec line into arguments and tells
 * whether a running process runs that program. findLiveEntries reads files through
 * readDesktopEntry and rewrites their ids. defaultLiveEntry checks the associations of each list
 * before falling back to liveVersion. execWords underlies execArguments and execProgramOfWords,
 * while wordsLead, windowsForm and hasWindowsLiveName do the matching against a ProcessImage.
 */
#include "platform/desktop_entry.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>

namespace tarno::app::platform {

namespace {

// The escapes of a string value: \s \n \t \r \\.
QString unescapeValue(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A backslash as the last character is kept as written.
    if (value[i] != u'\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    // The character after the backslash is consumed here: "a\sb" gives "a b", while an unknown
    // escape such as "\x" keeps both characters.
    QChar code = value[++i];
    if (code == u's') out += u' ';
    else if (code == u'n') out += u'\n';
    else if (code == u't') out += u'\t';
    else if (code == u'r') out += u'\r';
    else if (code == u'\\') out += u'\\';
    else out += QChar(u'\\'), out += code;
  }
  return out;
}

}  // namespace

std::optional<DesktopEntry> readDesktopEntry(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  // The id starts as the file name without its last suffix; findLiveEntries replaces it with the
  // path-based id.
  DesktopEntry entry{.id = QFileInfo(file).completeBaseName(), .name = {}, .exec = {}, .file = file, .mimeTypes = {}};
  bool inGroup = false;
  QTextStream stream(&in);
  while (!stream.atEnd()) {
    // Lines are trimmed, so indented keys and headers still match; blank and comment lines match
    // no key.
    QString line = stream.readLine().trimmed();
    if (line.startsWith(u'[')) {
      // Only keys inside [Desktop Entry] count, and any later group header switches reading off
      // again.
      inGroup = line == u"[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    // A repeated key overrides the earlier one. Localised keys such as Name[de]= do not begin with
    // "Name=" and are skipped. Only Exec is unescaped.
    if (line.startsWith(QStringLiteral("Name="))) entry.name = line.mid(5);
    else if (line.startsWith(QStringLiteral("Exec="))) entry.exec = unescapeValue(line.mid(5));
    else if (line.startsWith(QStringLiteral("MimeType=")))
      entry.mimeTypes = line.mid(9).split(u';', Qt::SkipEmptyParts);
  }
  // An entry without Exec counts as no entry, even when it has a Name.
  if (entry.exec.isEmpty()) return std::nullopt;
  return entry;
}

QStringList xdgDataDirs(const QString& home) {
  // The default applies only when the variable is unset; a variable set to empty leaves an empty
  // first folder.
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
  QStringList dirs{dataHome};
  // With neither variable set and home /home/u: /home/u/.local/share, /usr/local/share,
  // /usr/share.
  dirs += dataDirs.split(u':', Qt::SkipEmptyParts);
  return dirs;
}

QStringList xdgMimeappsLists(const QString& home) {
  QStringList desktops;
  // XDG_CURRENT_DESKTOP "ubuntu:GNOME" gives ubuntu-mimeapps.list and gnome-mimeapps.list, then
  // the common mimeapps.list.
  for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
    desktops.append(desktop.toLower() + QStringLiteral("-mimeapps.list"));
  desktops.append(QStringLiteral("mimeapps.list"));
  QStringList folders{qEnvironmentVariable("XDG_CONFIG_HOME", home + QStringLiteral("/.config"))};
  folders += qEnvironmentVariable("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")).split(u':', Qt::SkipEmptyParts);
  for (const QString& data : xdgDataDirs(home)) folders.append(data + QStringLiteral("/applications"));
  QStringList lists;
  // Folders form the outer loop, so every name in the config home comes before any name in
  // /etc/xdg.
  for (const QString& folder : folders)
    for (const QString& name : desktops) lists.append(folder + u'/' + name);
  return lists;
}

std::vector<DesktopEntry> findLiveEntries(const QStringList& dataDirs) {
  std::vector<DesktopEntry> found;
  QStringList seen;
  const auto add = [&](std::optional<DesktopEntry> entry, const QString& applications) {
    if (!entry) return;
    // Duplicates are judged by canonical path, so a symlink to an entry already taken is skipped.
    const QString where = QFileInfo(entry->file).canonicalFilePath();
    if (seen.contains(where)) return;
    seen.append(where);
    // The desktop file id names an entry in a subfolder with its path.
    QString id = QDir(applications).relativeFilePath(entry->file);
    id.chop(int(QStringLiteral(".desktop").size()));
    entry->id = id.replace(u'/', u'-');
    found.push_back(std::move(*entry));
  };
  // The first pass puts every com.ableton.live entry first, in folder order. When the second pass
  // reads such a file again, the seen check drops it.
  for (const QString& dir : dataDirs)
    add(readDesktopEntry(dir + QStringLiteral("/applications/com.ableton.live.desktop")),
        dir + QStringLiteral("/applications"));
  for (const QString& dir : dataDirs) {
    // Wine files its entries in subfolders (wine/Programs/…).
    QDirIterator it(dir + QStringLiteral("/applications"), {QStringLiteral("*.desktop")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) files.append(it.next());
    // Sorting makes the order of entries, and with it the tie-break in defaultLiveEntry,
    // independent of the directory listing order.
    files.sort();
    for (const QString& file : files)
      if (auto entry = readDesktopEntry(file); entry && entry->name.startsWith(QStringLiteral("Ableton Live")))
        add(std::move(entry), dir + QStringLiteral("/applications"));
  }
  return found;
}

QList<int> liveVersion(const QString& name) {
  // The first dot-separated run of digits: "Ableton Live 11.3 Suite" gives [11, 3], and a Name
  // with no digits gives an empty list.
  static const QRegularExpression number(QStringLiteral("\\b(\\d+(?:\\.\\d+)*)\\b"));
  QList<int> version;
  if (const auto match = number.match(name); match.hasMatch())
    for (const QString& part : match.captured(1).split(u'.')) version.append(part.toInt());
  return version;
}

namespace {

// The desktop ids a mimeapps.list gives each type in `group`, in its order.
std::vector<std::pair<QString, QStringList>> associations(const QString& file, const QString& group) {
  std::vector<std::pair<QString, QStringList>> found;
  QFile in(file);
  // A list that cannot be read contributes nothing.
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return found;
  bool inGroup = false;
  QTextStream stream(&in);
  while (!stream.atEnd()) {
    const QString line = stream.readLine().trimmed();
    if (line.startsWith(u'[')) {
      // The header is compared whole, brackets included, against `group` as passed.
      inGroup = line == group;
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    // Lines without '=' or starting with it are skipped; a type repeated on several lines appears
    // once per line.
    if (!inGroup || equals <= 0) continue;
    found.emplace_back(line.left(equals).trimmed(), line.mid(equals + 1).split(u';', Qt::SkipEmptyParts));
  }
  return found;
}

}  // namespace

std::optional<DesktopEntry> defaultLiveEntry(const std::vector<DesktopEntry>& entries,
                                             const QStringList& mimeappsLists) {
  if (entries.empty()) return std::nullopt;
  // Live's set type always counts; each type the entries declare is added once.
  QStringList types{QStringLiteral("application/x-ableton-live-set")};
  for (const DesktopEntry& entry : entries)
    for (const QString& type : entry.mimeTypes)
      if (!types.contains(type)) types.append(type);
  // Groups form the outer loop, so a default in any list beats an added association in a more
  // binding one.
  for (const QString& group : {QStringLiteral("[Default Applications]"), QStringLiteral("[Added Associations]")})
    for (const QString& list : mimeappsLists)
      for (const auto& [type, ids] : associations(list, group)) {
        if (!types.contains(type)) continue;
        // The first listed id that names one of `entries` wins; ids naming other desktop files are
        // passed over.
        for (const QString& id : ids) {
          const auto entry = std::find_if(entries.begin(), entries.end(), [&](const DesktopEntry& e) {
            // Each listed id is trimmed before comparing, so "com.ableton.live.desktop" matches
            // the entry whose id is com.ableton.live.
            return e.id + QStringLiteral(".desktop") == id.trimmed();
          });
          if (entry != entries.end()) return *entry;
        }
      }
  // The first of the newest wins a tie.
  return *std::max_element(entries.begin(), entries.end(), [](const DesktopEntry& a, const DesktopEntry& b) {
    // QList compares element by element, so [12] beats [11, 3] and [11, 3] beats [11]; `entries`
    // is non-empty here.
    return liveVersion(a.name) < liveVersion(b.name);
  });
}

QStringList execWords(const QString& exec) {
  QStringList words;
  QString word;
  // inWord marks that a word has begun even while it is empty, so `""` yields an empty argument.
  bool quoted = false, inWord = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    QChar c = exec[i];
    if (quoted) {
      const bool escapes = i + 1 < exec.size() && (exec[i + 1] == u'"' || exec[i + 1] == u'`' ||
                                                   exec[i + 1] == u'$' || exec[i + 1] == u'\\');
      if (c == u'\\' && escapes) word += exec[++i];
      else if (c == u'"') quoted = false;
      else word += c;
    } else if (c == u'"') {
      // A quote may open mid-word: ab"c d" yields the single word "abc d".
      quoted = inWord = true;
    } else if (c == u' ' || c == u'\t') {
      if (inWord) words.append(std::exchange(word, QString()));
      inWord = false;
    } else if (c == u'\\' && i + 1 < exec.size()) {
      // A lone backslash at the end is not an escape; it falls to the last branch and is kept.
      word += exec[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  // An unterminated quote still yields the word read so far.
  if (inWord) words.append(word);
  return words;
}

QStringList execArguments(const QString& exec, const std::optional<QString>& file) {
  const QStringList words = execWords(exec);
  QStringList args;
  bool fileUsed = false;
  for (const QString& w : words) {
    // Each of these whole-word codes adds the file again, so a repeated code repeats it; without a
    // file, the code adds nothing.
    if (w == u"%f" || w == u"%F" || w == u"%u" || w == u"%U") {
      if (file) args.append(*file);
      fileUsed = true;
      continue;
    }
    // A longer word such as "--open=%f" is kept and has its codes replaced in the loop below.
    if (w.size() == 2 && w[0] == u'%' && w[1] != u'%') continue;  // %i %c %k and the rest
    QString out;
    for (qsizetype i = 0; i < w.size(); ++i) {
      // With file /a.als, "--open=%f" gives "--open=/a.als" and "100%%" gives "100%"; a trailing
      // lone '%' is kept.
      if (w[i] == u'%' && i + 1 < w.size()) {
        QChar code = w[++i];
        if (code == u'%') out += u'%';
        else if ((code == u'f' || code == u'u') && file) out += *file, fileUsed = true;
        continue;
      }
      out += w[i];
    }
    args.append(out);
  }
  // Exec "wine live.exe" with file /s.als gives wine, live.exe, /s.als.
  if (file && !fileUsed) args.append(*file);
  return args;
}

namespace {

QString baseName(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// A word that a field code turns into something else (%% is a plain percent).
bool isFieldWord(const QString& word) {
  // Each "%%" pair is skipped whole: "%%f" is no field word, while "%%%f" is one.
  for (qsizetype i = 0; i + 1 < word.size(); ++i) {
    if (word[i] != u'%') continue;
    if (word[i + 1] != u'%') return true;
    ++i;
  }
  return false;
}

QString literal(QString word) { return word.replace(QStringLiteral("%%"), QStringLiteral("%")); }

// The entry's words lead `arguments`: literal words in order, a field word
// standing for any number of arguments (none included).
bool wordsLead(const QStringList& words, const QStringList& arguments) {
  qsizetype at = 0;
  bool skipping = false;
  for (const QString& word : words) {
    if (isFieldWord(word)) {
      skipping = true;
      continue;
    }
    const QString expected = literal(word);
    if (skipping) {
      // After a field word the next literal may lie anywhere from `at` on, and its first
      // occurrence is taken. For example, words [--x, %F, --y] lead the arguments [--x, a, --y,
      // b].
      at = arguments.indexOf(expected, at);
      if (at < 0) return false;
    } else if (at >= arguments.size() || arguments[at] != expected) {
      return false;
    }
    ++at;
    skipping = false;
  }
  return true;
}

// "C:/Program Files/Live.exe" and "c:\program files\live.exe" both become "c:\program
// files\live.exe".
QString windowsForm(QString path) { return path.replace(u'/', u'\\').toCaseFolded(); }

}  // namespace

ExecProgram execProgram(const QString& exec) { return execProgramOfWords(execWords(exec)); }

ExecProgram execProgramOfWords(const QStringList& words) {
  qsizetype at = 0;
  // env is recognised by its base name, so /usr/bin/env counts too.
  if (at < words.size() && baseName(words[at]) == u"env") {
    ++at;
    while (at < words.size()) {
      const QString& word = words[at];
      // -u and -C take a value, so two words are skipped. For "env -u X WINEPREFIX=/p wine
      // Live.exe" the program is wine with words [Live.exe].
      if (word == u"-u" || word == u"-C" || word == u"--unset" || word == u"--chdir") at += 2;
      else if (word.startsWith(u'-') || (word.contains(u'=') && !word.startsWith(u'='))) ++at;
      else break;
    }
  }
  // When env is followed by nothing else, the result has an empty program.
  if (at >= words.size()) return {};
  ExecProgram program{.program = words[at], .words = words.mid(at + 1), .wine = false,
                      .assignments = {}};
  // Without env, `at` is 0 and no assignment is collected.
  for (qsizetype i = 1; i < at; ++i)
    if (words[i].contains(u'=') && !words[i].startsWith(u'-')) program.assignments.append(words[i]);
  const QString launcher = baseName(program.program);
  // "wine %f" is no Wine entry, because a field code stands where the Windows program would be.
  program.wine = (launcher == u"wine" || launcher == u"wine64") && !program.words.isEmpty() &&
                 !isFieldWord(program.words.front());
  return program;
}

bool runsWindowsProgram(const ExecProgram& entry, const ProcessImage& process) {
  if (!entry.wine || entry.words.isEmpty() || process.commandLine.isEmpty()) return false;
  // Wine's loader (wine, wine64, wine64-preloader…) shows the Windows
  // command line as its own.
  return baseName(process.executable).startsWith(QStringLiteral("wine")) &&
         windowsForm(process.commandLine.front()) == windowsForm(literal(entry.words.front()));
}

bool runsProgram(const ExecProgram& entry, const QString& resolved, const ProcessImage& process) {
  if (process.commandLine.isEmpty()) return false;
  if (entry.wine) return runsWindowsProgram(entry, process) && wordsLead(entry.words.mid(1), process.commandLine.mid(1));
  // The executable must equal `resolved` exactly, as strings.
  if (resolved.isEmpty() || process.executable != resolved) return false;
  return wordsLead(entry.words, process.commandLine.mid(1));
}

QString foldedFileName(const QString& path) {
  // When there is no separator, lastIndexOf gives -1 and the whole path is kept: "C:\x\Live.EXE"
  // becomes "live.exe".
  return path.mid(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1).toCaseFolded();
}

bool hasWindowsLiveName(const QString& path) {
  // "Ableton Live", its version, an edition: nothing more.
  static const QRegularExpression form(
      QStringLiteral("^ableton live \\d+(\\.\\d+)*( (suite|standard|intro|lite|trial|beta))?\\.(exe|lnk)$"));
  // "Ableton Live 12 Suite.exe" matches; "Ableton Live 12 Suite Installer.exe" does not.
  return form.match(foldedFileName(path)).hasMatch();
}

bool looksLikeLive(const ProcessImage& process, const QStringList& launchers, const QStringList& relativePrograms,
                   const QStringList& programs, bool byName) {
  if (!process.executable.isEmpty() && programs.contains(process.executable)) return true;
  // The first word must be one of the relative paths, and the executable must have the same file
  // name.
  if (!process.commandLine.isEmpty() && relativePrograms.contains(process.commandLine.front()) &&
      baseName(process.executable) == baseName(process.commandLine.front()))
    return true;
  for (const QString& word : process.commandLine) {
    if (byName && hasWindowsLiveName(word)) return true;
    // Only words containing '/' are resolved; the canonical path makes a symlink to a launcher
    // count.
    if (word.contains(u'/') && !launchers.isEmpty() &&
        launchers.contains(QFileInfo(word).canonicalFilePath()))
      return true;
  }
  return false;
}

}  // namespace tarno::app::platform
