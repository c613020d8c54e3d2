#include "platform/launcher_script.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace tarno::app::platform {
namespace {

// Shells whose words this reading follows.
bool isShell(const QString& interpreter) {
  const QString name = interpreter.mid(interpreter.lastIndexOf(u'/') + 1);
  return name == u"sh" || name == u"bash" || name == u"dash" || name == u"ksh" || name == u"zsh";
}

bool isBuiltinOrKeyword(const QString& word) {
  static const QStringList words{
      QStringLiteral("wait"),  QStringLiteral("exit"),   QStringLiteral("return"), QStringLiteral("true"),
      QStringLiteral("false"), QStringLiteral(":"),      QStringLiteral("echo"),   QStringLiteral("printf"),
      QStringLiteral("cd"),    QStringLiteral("set"),    QStringLiteral("unset"),  QStringLiteral("export"),
      QStringLiteral("shift"), QStringLiteral("trap"),   QStringLiteral("read"),   QStringLiteral("test"),
      QStringLiteral("["),     QStringLiteral("eval"),   QStringLiteral("source"), QStringLiteral("."),
      QStringLiteral("exec"),  QStringLiteral("command"), QStringLiteral("builtin"), QStringLiteral("if"),
      QStringLiteral("then"),  QStringLiteral("else"),   QStringLiteral("elif"),   QStringLiteral("fi"),
      QStringLiteral("do"),    QStringLiteral("done"),   QStringLiteral("case"),   QStringLiteral("esac"),
      QStringLiteral("while"), QStringLiteral("until"),  QStringLiteral("for"),    QStringLiteral("{"),
      QStringLiteral("}"),     QStringLiteral("!"),      QStringLiteral("function"), QStringLiteral("local"),
      QStringLiteral("readonly")};
  return words.contains(word);
}

struct ShellWord {
  QString text;          // with $HOME put in
  bool expands = false;  // holds another expansion: its value is not known here
};

// A parameter expansion after '$' at `i`: $NAME, ${NAME…}, $1, $@ …; `i`
// ends on its last character.
QString parameterName(const QString& line, qsizetype& i) {
  if (i + 1 >= line.size()) return {};
  const QChar next = line[i + 1];
  if (next == u'{') {
    const qsizetype end = line.indexOf(u'}', i + 2);
    if (end < 0) return QStringLiteral("{");
    QString name = line.mid(i + 2, end - i - 2);
    i = end;
    return name;
  }
  if (!(next.isLetterOrNumber() || next == u'_')) {
    ++i;
    return next;  // $@ $* $# $? …
  }
  qsizetype end = i + 1;
  while (end < line.size() && (line[end].isLetterOrNumber() || line[end] == u'_')) ++end;
  QString name = line.mid(i + 1, end - i - 1);
  i = end - 1;
  return name;
}

// One line as the shell splits it; nothing when it holds what a plain
// command does not (operators, command substitution, an open quote).
std::optional<std::vector<ShellWord>> shellWords(const QString& line, const QString& home) {
  std::vector<ShellWord> words;
  ShellWord word;
  bool inWord = false;
  const auto expand = [&](qsizetype& i) {
    const QString name = parameterName(line, i);
    if (name == u"HOME") word.text += home;
    else word.expands = true;
  };
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == u' ' || c == u'\t') {
      if (inWord) words.push_back(std::exchange(word, ShellWord{}));
      inWord = false;
    } else if (c == u'#' && !inWord) {
      break;
    } else if (QStringLiteral("|&;<>()`").contains(c)) {
      return std::nullopt;
    } else if (c == u'\\') {
      if (++i < line.size()) word.text += line[i];
      inWord = true;
    } else if (c == u'\'') {
      const qsizetype end = line.indexOf(u'\'', i + 1);
      if (end < 0) return std::nullopt;
      word.text += line.mid(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == u'"') {
      inWord = true;
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        const QChar q = line[i];
        if (q == u'"') break;
        if (q == u'`') return std::nullopt;
        if (q == u'\\' && i + 1 < line.size() && QStringLiteral("$`\"\\").contains(line[i + 1])) word.text += line[++i];
        else if (q == u'$') expand(i);
        else word.text += q;
      }
    } else if (c == u'$') {
      expand(i);
      inWord = true;
    } else if (c == u'~' && !inWord && (i + 1 == line.size() || line[i + 1] == u'/' || line[i + 1] == u' ')) {
      word.text += home;
      inWord = true;
    } else {
      word.text += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The folder the script is in after a `cd` line, from `folder` (nothing: not
// known); nothing when the line moves it somewhere this reading cannot tell.
// A `cd … || exit` ends the script where cd fails, so what follows runs in
// the folder named.
std::optional<QString> folderAfterCd(QString line, const std::optional<QString>& folder, const QString& home) {
  if (const qsizetype orElse = line.indexOf(QStringLiteral("||")); orElse >= 0) line.truncate(orElse);
  const auto words = shellWords(line, home);
  if (!words) return std::nullopt;
  qsizetype at = 1;
  while (at < qsizetype(words->size()) && ((*words)[at].text == u"-P" || (*words)[at].text == u"-L" ||
                                           (*words)[at].text == u"--"))
    ++at;
  if (at == qsizetype(words->size())) return home;
  if (at + 1 != qsizetype(words->size())) return std::nullopt;
  const ShellWord& target = (*words)[at];
  if (target.expands || target.text.isEmpty() || target.text == u"-") return std::nullopt;
  if (target.text.startsWith(u'/')) return QDir::cleanPath(target.text);
  if (!folder) return std::nullopt;
  return QDir::cleanPath(*folder + u'/' + target.text);
}

bool isCd(const QString& line) {
  const QString command = line.trimmed();
  return command == u"cd" || command.startsWith(QStringLiteral("cd ")) || command.startsWith(QStringLiteral("cd\t"));
}

}  // namespace

std::optional<ExecProgram> scriptProgram(const QString& script, const QString& home) {
  QFile in(script);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  // A launcher is short; a long file is no launcher this reads.
  const QStringList lines = QString::fromUtf8(in.read(64 * 1024)).split(u'\n');
  const QStringList shebang = lines.front().mid(2).split(u' ', Qt::SkipEmptyParts);
  if (!lines.front().startsWith(QStringLiteral("#!")) || shebang.isEmpty()) return std::nullopt;
  const bool throughEnv = shebang.front().endsWith(QStringLiteral("/env")) && shebang.size() > 1;
  if (!isShell(throughEnv ? shebang[1] : shebang.front())) return std::nullopt;

  // The last command, its continued lines joined, and the folder the `cd`
  // lines before it lead to: the script starts in a folder it does not know.
  QString last;
  std::optional<QString> folder;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QString line = lines[i];
    while (line.endsWith(u'\\') && i + 1 < lines.size()) line = line.chopped(1) + lines[++i];
    if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#')) continue;
    if (isCd(last)) folder = folderAfterCd(last, folder, home);
    last = line;
  }
  const auto words = shellWords(last, home);
  if (!words || words->empty()) return std::nullopt;
  qsizetype at = 0;
  if ((*words)[at].text == u"exec" && !(*words)[at].expands) {
    ++at;
    // exec's own options: -a NAME sets the program's argv[0]; -c, -l.
    while (at < qsizetype(words->size()) && (*words)[at].text.startsWith(u'-'))
      at += (*words)[at].text == u"-a" ? 2 : 1;
  }
  static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
  QStringList assignments;
  for (; at < qsizetype(words->size()) && assignment.match((*words)[at].text).hasMatch(); ++at)
    assignments.append((*words)[at].text);
  if (at >= qsizetype(words->size())) return std::nullopt;
  const ShellWord& program = (*words)[at];
  if (program.expands || program.text.isEmpty() || isBuiltinOrKeyword(program.text)) return std::nullopt;
  QStringList command;
  for (qsizetype i = at; i < qsizetype(words->size()); ++i) {
    const ShellWord& word = (*words)[i];
    if (i > at && word.expands) command.append(QStringLiteral("%F"));
    else if (i > at) command.append(QString(word.text).replace(u'%', QStringLiteral("%%")));
    else command.append(word.text);
  }
  // A relative path names a file in the folder the script has moved to.
  const QString& name = command.front();
  if (name.contains(u'/') && !name.startsWith(u'/') && folder) command.front() = QDir::cleanPath(*folder + u'/' + name);
  ExecProgram found = execProgramOfWords(command);
  if (found.program.isEmpty()) return std::nullopt;
  found.assignments = assignments + found.assignments;
  return found;
}

}  // namespace tarno::app::platform
