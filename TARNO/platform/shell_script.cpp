/*
 * Reads a shell script without running it. A Lexer, helped by a Scanner that finds where quotes
 * and substitutions end, splits the text into simple commands, each with the operator that joins
 * it to the next, and leaves out comments, redirections, here-document bodies and case patterns.
 * structure then takes off the reserved words, records function names and gives each command its
 * compound-command depth. expandWord works out one word's value against a ShellScope from
 * variables, $0, HOME, PWD, ~ and a few folder-finding command substitutions, and otherwise
 * reports the script's arguments or an unknown value. followScope keeps that scope up to date
 * command by command, and invocation picks out the program a command runs.
 */
#include "platform/shell_script.hpp"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace tarno::app::platform {
namespace {

// Substitutions inside substitutions, as deep as a script may hold them.
constexpr int kMaxNesting = 32;
// The longest value a ${X%pattern} is worked out for: a path's.
constexpr qsizetype kMaxPatternText = 4096;

// A newline is not blank because it ends a command; a carriage return is, so a script with CRLF
// line ends splits the same way.
bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; }
bool isNameStart(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }
bool isNameChar(QChar c) { return isNameStart(c) || (c >= u'0' && c <= u'9'); }
// Used to tell that an "esac" is a whole word: "esac;" or "esac)" ends a case, "esacs" does not.
bool isOperatorChar(QChar c) { return QStringLiteral(";&|()<>").contains(c); }

// Reserved words after which a command still starts.
bool isOpener(const QString& word) {
  // Used by openParenthesis and by the case test in endWord: when the words before are only these,
  // the next word is still where a command starts, so "if (" opens a subshell.
  static const QStringList openers{QStringLiteral("if"),   QStringLiteral("then"), QStringLiteral("else"),
                                   QStringLiteral("elif"), QStringLiteral("while"), QStringLiteral("until"),
                                   QStringLiteral("do"),   QStringLiteral("!"),    QStringLiteral("{")};
  return openers.contains(word);
}

bool isName(const QString& word) {
  return !word.isEmpty() && isNameStart(word.front()) && std::all_of(word.begin(), word.end(), isNameChar);
}

// NAME=…: the length of NAME, or 0.
qsizetype assignedName(const QString& word) {
  // Example: "FOO=bar" gives 3; "FOO" gives 0 for want of '='; "=x" and "1A=x" give 0 because no
  // name starts them.
  qsizetype at = 0;
  while (at < word.size() && isNameChar(word[at])) ++at;
  return at > 0 && isNameStart(word.front()) && at < word.size() && word[at] == u'=' ? at : 0;
}

// One level deeper into nested quotes and substitutions, for as long as it lives.
class Deeper {
 public:
  // The counter is shared by every skip of one Scanner, so nesting is counted across mutual
  // recursion of the skip methods.
  explicit Deeper(int& nesting) : nesting_(nesting) { ++nesting_; }
  ~Deeper() { --nesting_; }
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;
  // Checked right after construction, so the destructor still takes the level back off when the
  // skip returns false.
  bool tooDeep() const { return nesting_ > kMaxNesting; }

 private:
  int& nesting_;
};

// Finds where quoted text and substitutions end, shared by the splitting of
// a script and the expansion of its words. Each skip starts on its opening
// character and leaves `at` past its end; false when it does not end.
class Scanner {
 public:
  // Holds a reference to the text, which must outlive the Scanner.
  explicit Scanner(const QString& text) : s_(text) {}

  qsizetype at = 0;

  // Returns a null QChar past the end, which callers take as the end of text.
  QChar peek(qsizetype ahead = 0) const { return at + ahead < s_.size() ? s_[at + ahead] : QChar(); }
  bool done() const { return at >= s_.size(); }

  bool skipSingleQuoted() {
    // Single quotes allow no escapes: the text ends at the next quote, whatever comes before it.
    const qsizetype end = s_.indexOf(u'\'', at + 1);
    if (end < 0) return false;
    at = end + 1;
    return true;
  }

  bool skipDoubleQuoted() {
    const Deeper deeper(nesting_);
    if (deeper.tooDeep()) return false;
    // A backslash skips the next character, so \" does not end the text; a $ or backquote is
    // skipped as a whole so that a quote inside $(…) does not end it either.
    for (++at; at < s_.size();) {
      const QChar c = s_[at];
      if (c == u'"') {
        ++at;
        return true;
      }
      if (c == u'\\') {
        at += 2;
      } else if (c == u'`' || c == u'$') {
        if (!(c == u'`' ? skipBackquoted() : skipDollar())) return false;
      } else {
        ++at;
      }
    }
    return false;
  }

  bool skipBackquoted() {
    // A backslash skips the next character, so an escaped backquote does not end the substitution.
    for (++at; at < s_.size(); ++at) {
      if (s_[at] == u'\\') ++at;
      else if (s_[at] == u'`') {
        ++at;
        return true;
      }
    }
    return false;
  }

  // $name, $1, $@, ${…}, $(…), $((…)), $'…', $"…".
  bool skipDollar() {
    const QChar next = peek(1);
    if (next == u'(' || next == u'{') {
      at += 2;
      // "$((" is covered too: the inner '(' raises the depth to 2, so for "$((1+2))" both closing
      // parentheses are needed before it returns true.
      return skipToClosing(next, next == u'(' ? QChar(u')') : QChar(u'}'));
    }
    // $'…' allows backslash escapes, unlike plain single quotes.
    if (next == u'\'') {
      for (at += 2; at < s_.size(); ++at) {
        if (s_[at] == u'\\') ++at;
        else if (s_[at] == u'\'') {
          ++at;
          return true;
        }
      }
      return false;
    }
    // $"…" is skipped as double quotes that start at the quote.
    if (next == u'"') {
      ++at;
      return skipDoubleQuoted();
    }
    // A $ followed by anything else (a blank, a quote, the end) is a single literal character and
    // still counts as ended.
    ++at;
    if (isNameStart(peek())) {
      while (isNameChar(peek())) ++at;
    } else if (!peek().isNull() && QStringLiteral("0123456789@*#?-$!").contains(peek())) {
      ++at;
    }
    return true;
  }

  // From just after an opening `open` to past its matching `close`.
  bool skipToClosing(QChar open, QChar close) {
    // Quotes and substitutions inside are skipped whole, so a ')' or '}' inside them does not
    // close; the same kind of bracket nests by depth.
    const Deeper deeper(nesting_);
    if (deeper.tooDeep()) return false;
    int depth = 1;
    while (at < s_.size()) {
      const QChar c = s_[at];
      if (c == u'\\') {
        at += 2;
      } else if (c == u'\'' || c == u'"' || c == u'`' || c == u'$') {
        const bool ended = c == u'\'' ? skipSingleQuoted()
                           : c == u'"' ? skipDoubleQuoted()
                           : c == u'`' ? skipBackquoted() : skipDollar();
        if (!ended) return false;
      } else {
        ++at;
        if (c == open) ++depth;
        else if (c == close && --depth == 0) return true;
      }
    }
    return false;
  }

 private:
  const QString& s_;
  int nesting_ = 0;
};

// Splits a script into simple commands, as written.
class Lexer {
 public:
  explicit Lexer(const QString& text) : s_(text), scan_(text) {}

  // Any failed step (an unended quote, a process substitution, a stray parenthesis) makes the
  // whole script unread; at the end the last word and command are flushed, and an empty joiner
  // marks the script's end.
  std::optional<std::vector<ShellCommand>> commands() {
    while (!scan_.done())
      if (!step()) return std::nullopt;
    endWord();
    endCommand(QString());
    return std::move(out_);
  }

 private:
  bool step() {
    // Case-pattern mode applies only before the first word of a command, so it starts after "in"
    // or ";;".
    if (casePattern_ && words_.isEmpty() && !inWord_) return skipCasePattern();
    const QChar c = scan_.peek();
    const qsizetype from = scan_.at;
    if (c == u'\\') {
      // Backslash-newline continues the line and is dropped; any other escaped pair stays in the
      // word as written, for expand to read.
      scan_.at += 2;
      if (scan_.peek(-1) == u'\n') return true;  // a continued line
      word_ += s_.mid(from, scan_.at - from);
      inWord_ = true;
      return true;
    }
    if (isBlank(c)) {
      endWord();
      ++scan_.at;
      return true;
    }
    // Here-document bodies start on the line after the one that opened them, so they are skipped
    // only once its newline is read.
    if (c == u'\n') {
      endWord();
      endCommand(QStringLiteral("\n"));
      ++scan_.at;
      skipHereDocuments();
      return true;
    }
    // A '#' starts a comment only at the start of a word, so a#b stays one word.
    if (c == u'#' && !inWord_) {
      while (!scan_.done() && scan_.peek() != u'\n') ++scan_.at;
      return true;
    }
    // Quoted text and substitutions are kept raw in the word; their values are worked out later by
    // expand.
    if (c == u'\'' || c == u'"' || c == u'`' || c == u'$') {
      const bool ended = c == u'\'' ? scan_.skipSingleQuoted()
                         : c == u'"' ? scan_.skipDoubleQuoted()
                         : c == u'`' ? scan_.skipBackquoted() : scan_.skipDollar();
      if (!ended) return false;
      word_ += s_.mid(from, scan_.at - from);
      inWord_ = true;
      return true;
    }
    if (c == u'<' || c == u'>') return redirection();
    if (c == u'&' && scan_.peek(1) == u'>') {  // &> and &>>: both outputs
      endWord();
      scan_.at += scan_.peek(2) == u'>' ? 3 : 2;
      dropNext_ = true;
      return true;
    }
    if (c == u'&' || c == u'|' || c == u';') {
      endWord();
      const QChar next = scan_.peek(1);
      QString op(c);
      if (c == u'&' && next == u'&') op = QStringLiteral("&&");
      else if (c == u'|' && next == u'|') op = QStringLiteral("||");
      else if (c == u'|' && next == u'&') op = QStringLiteral("|&");
      else if (c == u';' && (next == u';' || next == u'&')) op = QStringLiteral(";;");
      scan_.at += op.size();
      // For ";;&" the two-character op leaves the '&' still to be read.
      if (op == u";;" && scan_.peek() == u'&') ++scan_.at;
      // A pipe of both outputs joins its commands just as a plain pipe does.
      if (op == u"|&") op = QStringLiteral("|");
      endCommand(op);
      // After a case item ends, another pattern or the esac comes next.
      if (op == u";;") casePattern_ = true;
      return true;
    }
    if (c == u'(') return openParenthesis();
    // ")" becomes a command of its own so that structure can lower the depth; a following operator
    // then becomes its joiner in endCommand, as in "( cd x ) && y".
    if (c == u')') {
      endWord();
      endCommand(QString());
      // The command before ")" is left with an empty joiner.
      out_.push_back({.words = {QStringLiteral(")")}, .joinedBy = {}, .depth = 0});
      ++scan_.at;
      return true;
    }
    // Any other character joins the current word.
    word_ += c;
    inWord_ = true;
    ++scan_.at;
    return true;
  }

  // <, >, >>, <&, >&, >|, <>, <<, <<-, <<< with an optional descriptor
  // number before: left out, and their target word with them.
  bool redirection() {
    // Digits just read before the operator are its descriptor, not a word: in "2>&1" the "2" is
    // dropped, '>' and '&' are read, and dropNext_ drops the "1".
    const bool descriptor = inWord_ && !word_.isEmpty() && std::all_of(word_.begin(), word_.end(), [](QChar c) {
      return c.isDigit();
    });
    if (descriptor) {
      word_.clear();
      inWord_ = false;
    } else {
      endWord();
    }
    const QChar c = scan_.peek();
    // "<(" or ">(" is a process substitution; the whole script is then unread.
    if (scan_.peek(1) == u'(') return false;  // a process substitution
    if (c == u'<' && scan_.peek(1) == u'<') {
      // "<<<" is a here-string: its word is dropped like a target, and no body follows.
      if (scan_.peek(2) == u'<') {
        scan_.at += 3;
        dropNext_ = true;
        return true;
      }
      scan_.at += 2;
      // "<<-" strips leading tabs from the body lines and the delimiter line.
      hereTabs_ = scan_.peek() == u'-';
      if (hereTabs_) ++scan_.at;
      hereNext_ = true;
      return true;
    }
    ++scan_.at;
    // Two-character forms ">>", ">&", "<&", ">|" and "<>" are read whole.
    if (scan_.peek() == u'>' || scan_.peek() == u'&' || scan_.peek() == u'|') ++scan_.at;
    dropNext_ = true;
    return true;
  }

  bool openParenthesis() {
    // A subshell where a command starts.
    if (!inWord_ && std::all_of(words_.begin(), words_.end(), isOpener)) {
      // Pushed as a command of its own so that structure counts the depth it opens.
      endCommand(QString());
      out_.push_back({.words = {QStringLiteral("(")}, .joinedBy = {}, .depth = 0});
      ++scan_.at;
      return true;
    }
    // NAME=( … ): an array, kept as the word's text.
    if (inWord_ && word_.endsWith(u'=')) {
      // The array's parentheses may nest and hold quotes; skipToClosing starts just after the '('.
      const qsizetype from = scan_.at;
      ++scan_.at;
      if (!scan_.skipToClosing(u'(', u')')) return false;
      word_ += s_.mid(from, scan_.at - from);
      return true;
    }
    // name() or name (): a function.
    qsizetype close = scan_.at + 1;
    while (close < s_.size() && isBlank(s_[close])) ++close;
    // A '(' that is none of the three leaves the script unread.
    if (close >= s_.size() || s_[close] != u')') return false;
    endWord();
    // Recorded as a "()" word so that structure can take the function's name from the word before
    // it.
    words_.append(QStringLiteral("()"));
    scan_.at = close + 1;
    return true;
  }

  // A case item's pattern, up to its ")", or the esac that ends the case.
  bool skipCasePattern() {
    while (!scan_.done() && (isBlank(scan_.peek()) || scan_.peek() == u'\n')) ++scan_.at;
    // Blank lines and comments between items are skipped one step at a time.
    if (scan_.done()) return true;
    if (scan_.peek() == u'#') {
      while (!scan_.done() && scan_.peek() != u'\n') ++scan_.at;
      return true;
    }
    // "esac" as a whole word ends the case without being read, so the lexer then reads it as a
    // word and structure lowers the depth by it.
    if (s_.mid(scan_.at, 4) == u"esac" && (scan_.at + 4 >= s_.size() || isBlank(s_[scan_.at + 4]) ||
                                             s_[scan_.at + 4] == u'\n' || isOperatorChar(s_[scan_.at + 4]))) {
      casePattern_ = false;
      return true;
    }
    // A pattern may open with '(' as in "(a|b)".
    if (scan_.peek() == u'(') ++scan_.at;
    while (!scan_.done() && scan_.peek() != u')') {
      const QChar c = scan_.peek();
      if (c == u'\\') scan_.at += 2;
      else if (c == u'\'' ? !scan_.skipSingleQuoted() : c == u'"' ? !scan_.skipDoubleQuoted()
               : c == u'$' ? !scan_.skipDollar() : false)
        return false;
      else if (c != u'\'' && c != u'"' && c != u'$') ++scan_.at;
    }
    // A pattern without its ')' leaves the script unread.
    if (scan_.done()) return false;
    ++scan_.at;
    casePattern_ = false;
    return true;
  }

  // The bodies of the here-documents the line just ended opened.
  void skipHereDocuments() {
    // std::exchange empties the list, so each body is skipped once; a body with no delimiter line
    // takes the rest of the script.
    for (const auto& [delimiter, tabs] : std::exchange(hereDocuments_, {})) {
      while (!scan_.done()) {
        qsizetype end = s_.indexOf(u'\n', scan_.at);
        if (end < 0) end = s_.size();
        QString line = s_.mid(scan_.at, end - scan_.at);
        scan_.at = end + 1;
        if (tabs)
          while (line.startsWith(u'\t')) line.remove(0, 1);
        if (line == delimiter) break;
      }
    }
  }

  void endWord() {
    if (!inWord_) return;
    inWord_ = false;
    QString word = std::exchange(word_, QString());
    // Quotes and backslashes come off the delimiter, so "<<'EOF'" ends at a line reading EOF.
    if (hereNext_) {
      hereNext_ = false;
      word.remove(u'\'').remove(u'"').remove(u'\\');
      hereDocuments_.emplace_back(word, hereTabs_);
      return;
    }
    // The target of a redirection is dropped and never becomes a word.
    if (std::exchange(dropNext_, false)) return;
    // "case WORD in": its items' patterns follow.
    if (word == u"in" && words_.size() >= 2 && words_[words_.size() - 2] == u"case" &&
        std::all_of(words_.begin(), words_.end() - 2, isOpener)) {
      // Only "case WORD in" at a command's start counts (for "case $1 in" the words before "case"
      // are none); the header ends here so the patterns after it are skipped.
      words_.append(word);
      endCommand(QStringLiteral("\n"));
      casePattern_ = true;
      return;
    }
    words_.append(word);
  }

  void endCommand(const QString& op) {
    // With no words, the operator goes to the previous command only if that one has no joiner yet,
    // so in "a &&" followed by a newline the "&&" stays.
    if (words_.isEmpty()) {
      if (!out_.empty() && out_.back().joinedBy.isEmpty()) out_.back().joinedBy = op;
      return;
    }
    out_.push_back({.words = std::exchange(words_, {}), .joinedBy = op, .depth = 0});
  }

  const QString& s_;
  Scanner scan_;
  QString word_;
  bool inWord_ = false;
  QStringList words_;
  std::vector<ShellCommand> out_;
  bool dropNext_ = false;  // the next word is a redirection's target
  bool hereNext_ = false;  // … a here-document's delimiter
  bool hereTabs_ = false;
  std::vector<std::pair<QString, bool>> hereDocuments_;  // delimiter, leading tabs stripped
  // Set after "case … in" and after each ";;"; cleared by a pattern's ')' or by esac.
  bool casePattern_ = false;
};

// Takes the reserved words off each command and counts the compound
// commands around it; nothing when they do not balance.
std::optional<ShellScript> structure(std::vector<ShellCommand> commands) {
  // Example: "if true; then exec x; fi" gives "true" and "exec x" at depth 1, and "fi" brings the
  // depth back to 0 and is dropped.
  ShellScript script;
  std::vector<ShellCommand>& out = script.commands;
  int depth = 0;
  for (ShellCommand& command : commands) {
    const QStringList& w = command.words;
    qsizetype k = 0;
    while (k < w.size()) {
      const QString& word = w[k];
      // "(" and "{" open just as if and while do, and ")", "}" close like fi and done.
      if (word == u"if" || word == u"while" || word == u"until" || word == u"{" || word == u"(") {
        ++depth;
        ++k;
      } else if (word == u"then" || word == u"do" || word == u"else" || word == u"elif" || word == u"!") {
        ++k;
      } else if (word == u"fi" || word == u"done" || word == u"esac" || word == u"}" || word == u")") {
        // A closer with nothing open makes the script unread.
        if (--depth < 0) return std::nullopt;
        ++k;
      } else if (word == u"function" && k + 1 < w.size()) {
        // "function NAME" records NAME, with an optional "()" after it.
        script.functions.append(w[k + 1]);
        k += 2;
        if (k < w.size() && w[k] == u"()") ++k;
      } else if (k + 1 < w.size() && w[k + 1] == u"()") {
        // "NAME ()" records NAME.
        script.functions.append(word);
        k += 2;
      } else {
        // The first word that is no reserved word starts the command itself.
        break;
      }
    }
    // A command made only of reserved words, such as "fi" or "then", is dropped.
    if (k >= w.size()) continue;
    // The rest of the line is the header of a loop or a case.
    const bool opens = w[k] == u"for" || w[k] == u"select" || w[k] == u"case";
    // for, select and case raise the depth at their header, so the header has the same depth as
    // its body; done or esac lowers it later.
    if (opens) ++depth;
    command.words = w.mid(k);
    command.depth = depth;
    out.push_back(std::move(command));
  }
  // Any compound command left open makes the script unread.
  if (depth != 0) return std::nullopt;
  return script;
}

// POSIX dirname and basename.
QString dirnameOf(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  // Examples: "/a/b/" gives "/a", "b" gives ".", "/b" gives "/", and "a//b" gives "a".
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return QStringLiteral(".");
  path.truncate(slash);
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path.isEmpty() ? QStringLiteral("/") : path;
}

// Examples: ("/a/b.sh", ".sh") gives "b"; (".sh", ".sh") stays ".sh"; "/" stays "/".
QString basenameOf(QString path, const QString& suffix) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  QString name = path == u"/" ? path : path.mid(path.lastIndexOf(u'/') + 1);
  if (!suffix.isEmpty() && name != suffix && name.endsWith(suffix)) name.chop(suffix.size());
  return name;
}

// A path with its links resolved: all of it must exist (`existing`), or all
// but its last part.
std::optional<QString> resolved(const QString& path, bool existing) {
  // canonicalFilePath is empty when the path does not exist.
  if (const QString found = QFileInfo(path).canonicalFilePath(); !found.isEmpty()) return found;
  if (existing) return std::nullopt;
  // Like readlink -f, only the last part may be missing: its parent's links are resolved and the
  // name is added to it.
  const QString parent = QFileInfo(dirnameOf(path)).canonicalFilePath();
  if (parent.isEmpty()) return std::nullopt;
  return QDir::cleanPath(parent + u'/' + basenameOf(path, {}));
}

// `*` and `?` of a shell pattern (any run, one character) over `text`.
bool globMatches(QStringView pattern, QStringView text) {
  // Keeps only the last '*' to backtrack to. Example: "a*c" over "abbc": 'a' matches, '*' is
  // saved, 'c' fails on each 'b' while the star takes one more character, then matches the last
  // 'c' and the pattern ends.
  qsizetype p = 0, t = 0, starP = -1, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starT = t;
    } else if (starP >= 0) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// A parameter as the scope knows it.
struct Parameter {
  // unknown means only running the script would tell the value; unset means it is known to be
  // empty.
  enum class State { set, unset, unknown } state = State::unknown;
  QString text;
};

Parameter lookup(const QString& name, const ShellScope& scope) {
  using State = Parameter::State;
  // $0 and BASH_SOURCE are always the path the script was started by.
  if (name == u"0" || name == u"BASH_SOURCE" || name == u"BASH_SOURCE[0]") return {State::set, scope.script};
  // The script's own variables come first, even over HOME; one stored without a value is unknown.
  if (const auto set = scope.variables.find(name); set != scope.variables.end())
    return set->second ? Parameter{State::set, *set->second} : Parameter{};
  if (name == u"HOME") return {State::set, scope.home};
  if (name == u"PWD") return scope.folder ? Parameter{State::set, *scope.folder} : Parameter{};
  // Only when the scope says names the script has not set are unset; positional numbers never are,
  // since they are not names.
  if (scope.unsetOutside && isName(name)) return {State::unset, {}};
  return {};
}

std::optional<QString> changedFolder(const QStringList& words, const ShellScope& scope);
ShellValue expand(const QString& word, const ShellScope& scope, bool assignment, int nesting);

// What a command substitution prints, for the commands a launcher uses to
// find its own folder; nothing for any other.
std::optional<QString> substitution(const QString& text, const ShellScope& outer, int nesting) {
  // Each level of nesting passes nesting + 1, so substitutions inside substitutions stop at
  // kMaxNesting.
  if (nesting > kMaxNesting) return std::nullopt;
  const auto script = shellCommands(text);
  if (!script || script->commands.empty()) return std::nullopt;
  const std::vector<ShellCommand>* commands = &script->commands;
  // The copy keeps any cd inside from changing the caller's folder.
  ShellScope scope = outer;  // a subshell: what it changes stays in it
  // Every command before the last must be a top-level cd or pushd joined by &&, ; or a newline;
  // each one moves the folder, which may turn unknown.
  for (qsizetype i = 0; i + 1 < qsizetype(commands->size()); ++i) {
    const ShellCommand& command = (*commands)[i];
    const bool chained = command.joinedBy == u"&&" || command.joinedBy == u";" || command.joinedBy == u"\n";
    if (command.depth != 0 || !chained || (command.words.front() != u"cd" && command.words.front() != u"pushd"))
      return std::nullopt;
    scope.folder = changedFolder(command.words, scope);
  }
  const ShellCommand& last = commands->back();
  // The last command must end the text, with no pipe or && after it.
  if (last.depth != 0 || (!last.joinedBy.isEmpty() && last.joinedBy != u"\n" && last.joinedBy != u";"))
    return std::nullopt;
  const QString program = last.words.front();
  QStringList options, operands;
  // echo takes no options here: a first operand starting with '-' makes it unknown.
  bool optionsEnded = program == u"echo";
  for (qsizetype i = 1; i < last.words.size(); ++i) {
    const ShellValue value = expand(last.words[i], scope, false, nesting + 1);
    if (value.kind != ShellValue::Kind::known) return std::nullopt;
    // "--" ends the options; the first word that is not an option makes every later word an
    // operand.
    if (!optionsEnded && value.text == u"--") optionsEnded = true;
    else if (!optionsEnded && value.text.startsWith(u'-') && value.text.size() > 1) options.append(value.text);
    else optionsEnded = true, operands.append(value.text);
  }
  const auto absolute = [&](const QString& path) -> std::optional<QString> {
    if (path.startsWith(u'/')) return path;
    if (!scope.folder) return std::nullopt;
    return *scope.folder + u'/' + path;
  };
  // Example: `$(cd "$(dirname "$0")" && pwd)` with $0 "/opt/live/run.sh": dirname gives
  // "/opt/live", cd moves the folder there, and pwd prints it.
  if (program == u"dirname" && options.isEmpty() && operands.size() == 1) return dirnameOf(operands.front());
  if (program == u"basename" && options.isEmpty() && (operands.size() == 1 || operands.size() == 2))
    return basenameOf(operands.front(), operands.value(1));
  // pwd -L, or pwd with no option, gives the folder as followed; -P resolves its links, and it
  // must exist.
  if (program == u"pwd" && operands.isEmpty() && options.size() <= 1) {
    if (!scope.folder) return std::nullopt;
    if (options.isEmpty() || options.front() == u"-L") return scope.folder;
    if (options.front() == u"-P") return resolved(*scope.folder, true);
    return std::nullopt;
  }
  if ((program == u"readlink" || program == u"realpath") && operands.size() == 1) {
    // readlink resolves only with -f, -e or -m; realpath always, unless -s.
    bool canonical = program == u"realpath", existing = false, lexical = false;
    // Long options are taken by their GNU names; any other long option makes the result unknown.
    for (const QString& option : options) {
      if (option == u"--canonicalize") canonical = true;
      else if (option == u"--canonicalize-existing") canonical = existing = true;
      else if (option == u"--canonicalize-missing") canonical = true;
      else if (option == u"--no-symlinks" || option == u"--strip") lexical = true;
      else if (option.startsWith(QStringLiteral("--"))) return std::nullopt;
      else
        for (const QChar flag : option.mid(1)) {
          // n, q, v and z do not change the path printed, so they are allowed.
          if (flag == u'f' || flag == u'm') canonical = true;
          else if (flag == u'e') canonical = existing = true;
          else if (flag == u's' && program == u"realpath") lexical = true;
          else if (!QStringLiteral("nqvz").contains(flag)) return std::nullopt;
        }
    }
    const auto path = absolute(operands.front());
    // Plain readlink prints a link's target rather than a path, and a relative path needs a known
    // folder; both are unknown.
    if (!canonical || !path) return std::nullopt;
    // -s or --no-symlinks only tidies the path and does not touch the file system.
    if (lexical) return QDir::cleanPath(*path);
    return resolved(*path, existing);
  }
  if (program == u"echo" && !operands.isEmpty() && !operands.front().startsWith(u'-')) return operands.join(u' ');
  return std::nullopt;
}

// ${…}: the text between the braces.
std::optional<QString> braced(const QString& inner, const ShellScope& scope, bool assignment, int nesting) {
  using State = Parameter::State;
  // A name may end in "[0]" for ${BASH_SOURCE[0]}; a digit start is a positional parameter, which
  // lookup leaves unknown.
  qsizetype end = 0;
  if (!inner.isEmpty() && isNameStart(inner.front())) {
    while (end < inner.size() && isNameChar(inner[end])) ++end;
    if (inner.mid(end, 3) == u"[0]") end += 3;
  } else if (!inner.isEmpty() && inner.front().isDigit()) {
    while (end < inner.size() && inner[end].isDigit()) ++end;
  } else {
    return std::nullopt;  // ${#X}, ${!X}, ${@}: not a value known here
  }
  const Parameter parameter = lookup(inner.left(end), scope);
  const QString op = inner.mid(end);
  // The word after the operator; a pattern is matched, not split.
  const auto word = [&](qsizetype skip, bool pattern = false) -> std::optional<QString> {
    // A pattern is expanded like an assignment, so '*' and '?' stay in it and nothing is split.
    const ShellValue value = expand(op.mid(skip), scope, assignment || pattern, nesting + 1);
    if (value.kind != ShellValue::Kind::known) return std::nullopt;
    return value.text;
  };
  if (op.isEmpty()) {
    if (parameter.state == State::unknown) return std::nullopt;
    return parameter.text;
  }
  const bool colon = op.startsWith(u':');
  const QString kind = op.mid(colon ? 1 : 0, 1);
  if (kind == u"-" || kind == u"=" || kind == u"?" || kind == u"+") {
    if (parameter.state == State::unknown) return std::nullopt;
    // With the colon an empty value counts as missing. Example: ${X:-/opt} with X set to "" gives
    // "/opt"; ${X-/opt} gives "".
    const bool present = parameter.state == State::set && (!colon || !parameter.text.isEmpty());
    if (kind == u"+") return present ? word(colon ? 2 : 1) : QString();
    if (present) return parameter.text;
    // ${X?…} on a missing value would end the script, so its value is unknown.
    if (kind == u"?") return std::nullopt;
    // Both - and = give the word; = also sets X, which this value does not record.
    return word(colon ? 2 : 1);
  }
  if (colon) return std::nullopt;  // ${X:1:2}
  if (op.startsWith(u'%') || op.startsWith(u'#')) {
    // Matched at each length: for paths, not for any text a script may hold.
    if (parameter.state == State::unknown || parameter.text.size() > kMaxPatternText) return std::nullopt;
    // %% and ## remove the longest match; the loop then tries lengths from the whole text down.
    const bool longest = op.size() > 1 && op[1] == op[0];
    const auto pattern = word(longest ? 2 : 1, true);
    // Bracket classes are not matched by globMatches, so a pattern with '[' is unknown.
    if (!pattern || pattern->contains(u'[')) return std::nullopt;
    const QString& text = parameter.text;
    const bool suffix = op.startsWith(u'%');
    for (qsizetype n = 0; n <= text.size(); ++n) {
      const qsizetype length = longest ? text.size() - n : n;
      const QStringView part = suffix ? QStringView(text).right(length) : QStringView(text).left(length);
      if (globMatches(*pattern, part)) return suffix ? text.left(text.size() - length) : text.mid(length);
    }
    // When no part matches, the value stays as it is.
    return text;
  }
  return std::nullopt;
}

// Expands one word; `assignment`: the value of NAME=…, which is not split
// into fields nor matched against files.
ShellValue expand(const QString& word, const ShellScope& scope, bool assignment, int nesting) {
  using Kind = ShellValue::Kind;
  if (nesting > kMaxNesting) return {};
  // The script's own arguments, whole.
  static const QRegularExpression arguments(QStringLiteral(R"(^("?)\$(\{)?([@*]|[1-9][0-9]*)(?(2)\})\1$)"));
  // "$@", "$*", "$1", "${10}" and the quoted "$@" fill a whole word and stand for the script's own
  // arguments; inside a longer word or an assignment they are unknown.
  if (!assignment && arguments.match(word).hasMatch()) return {Kind::arguments, {}};
  QString out;
  Scanner scan(word);
  // Only "~" and "~/…" become the home folder; "~user" stays as written.
  if (word == u"~" || word.startsWith(QStringLiteral("~/"))) {
    out = scope.home;
    scan.at = 1;
  }
  // Text that came out of an expansion outside quotes is split into fields.
  const auto unquoted = [&](const std::optional<QString>& text) {
    // A value with blanks or newlines outside quotes would split into several words, so it is
    // unknown, except in an assignment, which is not split.
    return text && (assignment || std::none_of(text->begin(), text->end(), [](QChar c) { return isBlank(c) || c == u'\n'; }))
               ? text
               : std::nullopt;
  };
  // $… at scan.at; its value, or nothing when not known.
  const auto dollar = [&](bool quoted) -> std::optional<QString> {
    const qsizetype from = scan.at;
    if (!scan.skipDollar()) return std::nullopt;
    const QString text = word.mid(from, scan.at - from);
    std::optional<QString> value;
    // A "$" that starts nothing is a literal dollar.
    if (text == u"$") value = text;
    else if (text.startsWith(QStringLiteral("$((")) || text.startsWith(QStringLiteral("$'"))) value = std::nullopt;
    else if (text.startsWith(QStringLiteral("$("))) value = substitution(text.mid(2, text.size() - 3), scope, nesting + 1);
    else if (text.startsWith(QStringLiteral("${"))) value = braced(text.mid(2, text.size() - 3), scope, assignment, nesting + 1);
    else if (text.size() > 1 && (isNameChar(text[1]))) {
      // A digit after $ gives no value from lookup: only $0 is known, as the script's path, and $1
      // and the rest inside a longer word are unknown.
      const Parameter parameter = lookup(text.mid(1), scope);
      if (parameter.state != Parameter::State::unknown && !text[1].isDigit()) value = parameter.text;
      else if (text == u"$0") value = scope.script;
    }
    return quoted ? value : unquoted(value);
  };
  while (!scan.done()) {
    const QChar c = scan.peek();
    const qsizetype from = scan.at;
    if (c == u'\\') {
      // Outside quotes a backslash keeps the next character as it is, and a trailing backslash
      // adds nothing.
      if (!scan.peek(1).isNull()) out += scan.peek(1);
      scan.at += 2;
    } else if (c == u'\'') {
      // Single-quoted text is added without its quotes and with no expansion.
      if (!scan.skipSingleQuoted()) return {};
      out += word.mid(from + 1, scan.at - from - 2);
    } else if (c == u'"') {
      for (++scan.at;;) {
        if (scan.done()) return {};
        const QChar q = scan.peek();
        if (q == u'"') {
          ++scan.at;
          break;
        }
        if (q == u'\\' && QStringLiteral("$`\"\\\n").contains(scan.peek(1))) {
          out += scan.peek(1);
          scan.at += 2;
        } else if (q == u'$') {
          // A value in double quotes is not split, so blanks in it are kept.
          const auto value = dollar(true);
          if (!value) return {};
          out += *value;
        } else if (q == u'`') {
          const qsizetype start = scan.at;
          if (!scan.skipBackquoted()) return {};
          const auto value = substitution(word.mid(start + 1, scan.at - start - 2), scope, nesting + 1);
          if (!value) return {};
          out += *value;
        } else {
          out += q;
          ++scan.at;
        }
      }
    } else if (c == u'$') {
      const auto value = dollar(false);
      if (!value) return {};
      out += *value;
    } else if (c == u'`') {
      if (!scan.skipBackquoted()) return {};
      const auto value = unquoted(substitution(word.mid(from + 1, scan.at - from - 2), scope, nesting + 1));
      if (!value) return {};
      out += *value;
    } else if (!assignment && (c == u'*' || c == u'?')) {
      // Outside quotes a '*' or '?' would be matched against files, so the word is unknown; in an
      // assignment it stays literal.
      return {};  // a pattern the shell would match against files
    } else {
      out += c;
      ++scan.at;
    }
  }
  return {Kind::known, out};
}

// The folder `cd` or `pushd` leads to; nothing when not known.
std::optional<QString> changedFolder(const QStringList& words, const ShellScope& scope) {
  qsizetype at = 1;
  bool physical = false;
  // Options stop at "--" or at the first operand; a lone "-" is the operand that names the
  // previous folder.
  for (; at < words.size() && words[at].startsWith(u'-') && words[at] != u"-"; ++at) {
    if (words[at] == u"--") {
      ++at;
      break;
    }
    // -P resolves the folder's links; without it (as with -L) the folder is kept as written.
    if (words[at] == u"-P") physical = true;
  }
  // cd with no operand goes home.
  if (at == words.size()) return scope.home;
  // More than one operand is unknown.
  if (at + 1 != words.size()) return std::nullopt;
  const ShellValue target = expand(words[at], scope, false, 0);
  // "cd -" goes to a folder the scope does not hold, and an empty or unknown target is not
  // followed.
  if (target.kind != ShellValue::Kind::known || target.text.isEmpty() || target.text == u"-") return std::nullopt;
  QString folder;
  // A relative target needs a known current folder; ".." is worked out by cleanPath without
  // looking at links.
  if (target.text.startsWith(u'/')) folder = QDir::cleanPath(target.text);
  else if (scope.folder) folder = QDir::cleanPath(*scope.folder + u'/' + target.text);
  else return std::nullopt;
  return physical ? resolved(folder, true) : std::optional(folder);
}

}  // namespace

std::optional<ShellScript> shellCommands(const QString& text) {
  // Either a lexing failure or an unbalanced structure makes the whole script unread.
  auto commands = Lexer(text).commands();
  if (!commands) return std::nullopt;
  return structure(std::move(*commands));
}

ShellValue expandWord(const QString& word, const ShellScope& scope) { return expand(word, scope, false, 0); }

bool isShellBuiltin(const QString& word) {
  // Words that run no program file, reserved words and "(" ")" among them; invocation takes no
  // command led by one of them as running a program.
  static const QStringList words{
      QStringLiteral("wait"),    QStringLiteral("exit"),    QStringLiteral("return"),   QStringLiteral("true"),
      QStringLiteral("false"),   QStringLiteral(":"),       QStringLiteral("echo"),     QStringLiteral("printf"),
      QStringLiteral("cd"),      QStringLiteral("set"),     QStringLiteral("unset"),    QStringLiteral("export"),
      QStringLiteral("shift"),   QStringLiteral("trap"),    QStringLiteral("read"),     QStringLiteral("test"),
      QStringLiteral("["),       QStringLiteral("[["),      QStringLiteral("eval"),     QStringLiteral("source"),
      QStringLiteral("."),       QStringLiteral("exec"),    QStringLiteral("command"),  QStringLiteral("builtin"),
      QStringLiteral("if"),      QStringLiteral("then"),    QStringLiteral("else"),     QStringLiteral("elif"),
      QStringLiteral("fi"),      QStringLiteral("do"),      QStringLiteral("done"),     QStringLiteral("case"),
      QStringLiteral("esac"),    QStringLiteral("while"),   QStringLiteral("until"),    QStringLiteral("for"),
      QStringLiteral("select"),  QStringLiteral("{"),       QStringLiteral("}"),        QStringLiteral("!"),
      QStringLiteral("function"), QStringLiteral("local"),  QStringLiteral("readonly"), QStringLiteral("declare"),
      QStringLiteral("typeset"), QStringLiteral("pushd"),   QStringLiteral("popd"),     QStringLiteral("umask"),
      QStringLiteral("ulimit"),  QStringLiteral("getopts"), QStringLiteral("type"),     QStringLiteral("hash"),
      QStringLiteral("alias"),   QStringLiteral("unalias"), QStringLiteral("let"),      QStringLiteral("shopt"),
      QStringLiteral("disown"),  QStringLiteral("jobs"),    QStringLiteral("bg"),       QStringLiteral("fg"),
      QStringLiteral("kill"),    QStringLiteral("times"),   QStringLiteral("(") ,       QStringLiteral(")")};
  return words.contains(word);
}

void followScope(const QStringList& words, ShellScope& scope, ScopeChange change) {
  // With apply the values are worked out; with the other change that is not ignore, each name
  // touched is only marked unknown.
  if (change == ScopeChange::ignore || words.isEmpty()) return;
  const auto set = [&](const QString& name, std::optional<QString> value) {
    scope.variables[name] = change == ScopeChange::apply ? std::move(value) : std::nullopt;
  };
  const auto assign = [&](const QString& word) {
    const qsizetype name = assignedName(word);
    const ShellValue value = expand(word.mid(name + 1), scope, true, 0);
    set(word.left(name), value.kind == ShellValue::Kind::known ? std::optional(value.text) : std::nullopt);
  };
  const QString& first = words.front();
  // A command made only of assignments sets shell variables; assignments in front of a program
  // only reach that program and change nothing here.
  if (std::all_of(words.begin(), words.end(), [](const QString& word) { return assignedName(word) > 0; })) {
    for (const QString& word : words) assign(word);
  } else if (first == u"export" || first == u"readonly" || first == u"local" || first == u"declare" ||
             first == u"typeset") {
    for (const QString& word : words.mid(1))
      if (assignedName(word) > 0) assign(word);
  } else if (first == u"unset" || first == u"read") {
    // unset and read leave the named variables unknown, since read takes their values from input.
    for (const QString& word : words.mid(1))
      if (isName(word)) scope.variables[word] = std::nullopt;
  } else if (first == u"for" || first == u"select" || first == u"getopts") {
    // The loop's variable, getopts' second word.
    if (const QString name = words.value(first == u"getopts" ? 2 : 1); isName(name)) scope.variables[name] = std::nullopt;
  } else if (first == u"cd" || first == u"pushd") {
    scope.folder = change == ScopeChange::apply ? changedFolder(words, scope) : std::nullopt;
  } else if (first == u"popd" || first == u"." || first == u"source" || first == u"eval") {
    // What these run may set anything.
    for (auto& [name, value] : scope.variables) value.reset();
    // After popd, ., source or eval any variable and the folder may have changed, and names never
    // set may now be set, so all of them become unknown.
    scope.folder.reset();
    scope.unsetOutside = false;
  }
}

std::optional<ShellInvocation> invocation(const QStringList& words) {
  ShellInvocation run;
  qsizetype at = 0;
  // Leading assignments are the environment of the program the command runs.
  for (; at < words.size() && assignedName(words[at]) > 0; ++at) run.assignments.append(words[at]);
  // Example: "WINEPREFIX=~/.w exec -a live wine x.exe" gives the assignment, exec set, "-a live"
  // skipped, and the words "wine x.exe".
  if (at < words.size() && words[at] == u"exec") {
    run.exec = true;
    // exec's own options: -a NAME sets the program's argv[0]; -c, -l.
    for (++at; at < words.size() && words[at].startsWith(u'-');) at += words[at] == u"-a" ? 2 : 1;
  } else if (at < words.size() && words[at] == u"command") {
    for (++at; at < words.size() && words[at] == u"-p";) ++at;
    // command -v and -V only ask where a program is and run nothing.
    if (at < words.size() && words[at].startsWith(u'-')) return std::nullopt;  // -v, -V: only asks
  }
  // A builtin, a reserved word, or a command with nothing after the assignments and options runs
  // no program.
  if (at >= words.size() || isShellBuiltin(words[at])) return std::nullopt;
  run.words = words.mid(at);
  return run;
}

}  // namespace tarno::app::platform
