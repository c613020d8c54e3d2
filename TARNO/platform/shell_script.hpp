#pragma once
// A POSIX shell script read as text and never run, as far as reading a
// launcher needs: its simple commands in order with the compound commands
// around them, and the value of a word where the script itself tells it (its
// own path, $HOME, variables it set, dirname, basename, readlink -f,
// realpath, `cd … && pwd`) and not where only running it would.

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace tarno::app::platform {

// One simple command.
struct ShellCommand {
  QStringList words;  // as written (quotes and expansions kept); redirections and reserved words left out
  QString joinedBy;   // the operator after it: "\n", ";", "&&", "||", "|", "&", ";;"; empty at the end
  int depth = 0;      // how many compound commands hold it (if, while, until, for, case, { }, ( ), a function)
  bool operator==(const ShellCommand&) const = default;
};

struct ShellScript {
  std::vector<ShellCommand> commands;
  QStringList functions;  // the names of the functions it defines
};
// The simple commands of a script; nothing when it cannot be split so (an
// open quote or substitution, unbalanced compound commands, a parenthesis
// where a command cannot have one).
std::optional<ShellScript> shellCommands(const QString& text);

// What is known where a word is expanded.
struct ShellScope {
  QString script;  // $0 (and BASH_SOURCE): the path the script was run by
  QString home;    // $HOME and ~
  std::optional<QString> folder;  // the working folder; nothing: not known
  // Variables the script set; nothing: set to a value not known here.
  std::map<QString, std::optional<QString>> variables;
  // A variable the script does not set stands unset (so ${X:-default} is
  // the default), rather than for the environment's unknown value.
  bool unsetOutside = false;
};

// A word's value.
struct ShellValue {
  enum class Kind { known, arguments, unknown };
  Kind kind = Kind::unknown;  // arguments: the script's own ("$@", "$1", …)
  QString text;               // when known
  bool operator==(const ShellValue&) const = default;
};
ShellValue expandWord(const QString& word, const ShellScope& scope);

// Whether a command word is the shell's own (a builtin or reserved word)
// rather than a program.
bool isShellBuiltin(const QString& word);

// How a command that may not run (inside a compound command) changes what is
// known: `apply` takes it as run, `forget` leaves what it sets unknown,
// `ignore` takes it as not run.
enum class ScopeChange { apply, forget, ignore };
// Follows what a simple command does to `scope`: assignments standing alone,
// export/readonly/local NAME=value, unset, read, for, cd and pushd; `.`,
// source and eval leave every variable and the folder unknown.
void followScope(const QStringList& words, ShellScope& scope, ScopeChange change);

// A simple command's program and arguments: leading NAME=value assignments
// apart, `exec` (with its options) and `command` taken off. Nothing when it
// runs no program (a builtin, assignments alone, `command -v`).
struct ShellInvocation {
  QStringList assignments;  // as written
  QStringList words;        // as written; the program first
  bool exec = false;        // the shell becomes the program
};
std::optional<ShellInvocation> invocation(const QStringList& words);

}  // namespace tarno::app::platform
