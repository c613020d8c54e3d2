#include "platform/launcher_script.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/shell_script.hpp"

namespace tarno::app::platform {
namespace {

// Shells whose words this reading follows.
bool isShell(const QString& interpreter) {
  const QString name = interpreter.mid(interpreter.lastIndexOf(u'/') + 1);
  return name == u"sh" || name == u"bash" || name == u"dash" || name == u"ksh" || name == u"zsh";
}

// A program no Live runs as: the system's own, a shell or interpreter, Wine
// (whose Live is told by the Windows program on its command line).
bool isOtherProgram(const QString& file) {
  static const QStringList systemFolders{QStringLiteral("/bin/"), QStringLiteral("/sbin/"),
                                         QStringLiteral("/usr/bin/"), QStringLiteral("/usr/sbin/"),
                                         QStringLiteral("/usr/libexec/")};
  static const QStringList interpreters{QStringLiteral("sh"),   QStringLiteral("bash"), QStringLiteral("dash"),
                                        QStringLiteral("zsh"),  QStringLiteral("ksh"),  QStringLiteral("busybox"),
                                        QStringLiteral("env"),  QStringLiteral("perl"), QStringLiteral("ruby"),
                                        QStringLiteral("node"), QStringLiteral("java")};
  const QString name = QFileInfo(file).fileName();
  return std::any_of(systemFolders.begin(), systemFolders.end(),
                     [&](const QString& folder) { return file.startsWith(folder); }) ||
         interpreters.contains(name) || name.startsWith(QStringLiteral("python")) ||
         name.startsWith(QStringLiteral("wine"));
}

// A command's words as an Exec line's, expanded in `scope`: the program must
// be known; any other word not known stands for any arguments.
std::optional<ExecProgram> programOf(const ShellInvocation& run, const ShellScope& scope) {
  const ShellValue program = expandWord(run.words.front(), scope);
  if (program.kind != ShellValue::Kind::known || program.text.isEmpty()) return std::nullopt;
  QString name = program.text;
  // A relative path names a file in the folder the script has moved to.
  if (name.contains(u'/') && !name.startsWith(u'/') && scope.folder) name = QDir::cleanPath(*scope.folder + u'/' + name);
  QStringList command{name};
  for (const QString& word : run.words.mid(1)) {
    const ShellValue value = expandWord(word, scope);
    command.append(value.kind == ShellValue::Kind::known ? QString(value.text).replace(u'%', QStringLiteral("%%"))
                                                         : QStringLiteral("%F"));
  }
  ExecProgram found = execProgramOfWords(command);
  if (found.program.isEmpty()) return std::nullopt;
  QStringList assignments;
  for (const QString& assignment : run.assignments) {
    const qsizetype equals = assignment.indexOf(u'=');
    const ShellValue value = expandWord(assignment.mid(equals + 1), scope);
    if (value.kind == ShellValue::Kind::known) assignments.append(assignment.left(equals + 1) + value.text);
  }
  found.assignments = assignments + found.assignments;
  return found;
}

void addOnce(QStringList& list, const QString& item) {
  if (!list.contains(item)) list.append(item);
}

// Notes the program file a command runs by a path, as far as `scope` tells.
void noteReachable(const ShellInvocation& run, const ShellScope& scope, LauncherReading& reading) {
  const auto program = programOf(run, scope);
  // A name found through PATH is a tool; Wine's program is told apart.
  if (!program || program->wine || !program->program.contains(u'/')) return;
  if (!program->program.startsWith(u'/')) {
    addOnce(reading.relativePrograms, program->program);
    return;
  }
  const QFileInfo file(QFileInfo(program->program).canonicalFilePath());
  if (!file.exists() || !file.isFile() || !file.isExecutable() || isOtherProgram(file.filePath()) ||
      isScriptFile(file.filePath()))
    return;
  addOnce(reading.reachable, file.filePath());
}

}  // namespace

bool isScriptFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.read(2) == "#!";
}

LauncherReading readLauncher(const QString& script, const QString& invokedAs, const QString& home) {
  LauncherReading reading;
  QFile in(script);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return reading;
  // A launcher is short; a long file is no launcher this reads.
  const QString text = QString::fromUtf8(in.read(64 * 1024));
  const QString firstLine = text.left(text.indexOf(u'\n'));
  const QStringList shebang = firstLine.mid(2).split(u' ', Qt::SkipEmptyParts);
  if (!firstLine.startsWith(QStringLiteral("#!")) || shebang.isEmpty()) return reading;
  const bool throughEnv = shebang.front().endsWith(QStringLiteral("/env")) && shebang.size() > 1;
  if (!isShell(throughEnv ? shebang[1] : shebang.front())) return reading;
  const auto parsed = shellCommands(text);
  if (!parsed) return reading;
  const std::vector<ShellCommand>* commands = &parsed->commands;

  // What is known for certain (a variable set inside an if or a loop is not);
  // and, to find every program it may run, what is known if each compound
  // command runs, or if none does (a variable the script does not set then
  // takes its default).
  ShellScope certain{.script = invokedAs, .home = home, .folder = std::nullopt, .variables = {},
                     .unsetOutside = false};
  ShellScope ran = certain;
  ran.unsetOutside = true;
  ShellScope skipped = ran;
  // The last command that runs a program, and what was known there.
  std::optional<qsizetype> last;
  ShellScope atLast;
  for (qsizetype i = 0; i < qsizetype(commands->size()); ++i) {
    const ShellCommand& command = (*commands)[i];
    const bool top = command.depth == 0;
    const auto run = invocation(command.words);
    // A call of one of the script's own functions runs no program itself.
    if (run && !parsed->functions.contains(run->words.front())) {
      for (const ShellScope* scope : {&certain, &ran, &skipped}) noteReachable(*run, *scope, reading);
      last = i;
      atLast = certain;
      const bool piped = command.joinedBy == u"|" || (i > 0 && (*commands)[i - 1].joinedBy == u"|");
      // The shell becomes the program: nothing after it runs.
      if (top && run->exec && !piped && command.joinedBy != u"&") break;
    }
    followScope(command.words, certain, top ? ScopeChange::apply : ScopeChange::forget);
    followScope(command.words, ran, ScopeChange::apply);
    followScope(command.words, skipped, top ? ScopeChange::apply : ScopeChange::ignore);
  }
  if (!last) return reading;
  const ShellCommand& command = (*commands)[*last];
  const QString before = *last > 0 ? (*commands)[*last - 1].joinedBy : QString();
  // Run in the background, in a pipe, only when what came before failed, or
  // only when a compound command around it runs: not what the script ends by.
  if (command.depth != 0 || command.joinedBy == u"&" || command.joinedBy == u"|" || before == u"|" ||
      before == u"||")
    return reading;
  reading.program = programOf(*invocation(command.words), atLast);
  return reading;
}

std::optional<ExecProgram> scriptProgram(const QString& script, const QString& home) {
  return readLauncher(script, script, home).program;
}

}  // namespace tarno::app::platform
