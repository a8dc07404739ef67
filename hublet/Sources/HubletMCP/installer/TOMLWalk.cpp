/*
 * Finds where one server's tables and statements lie in TOML text, and replaces whole lines
 * without rewriting the rest. Walk splits the text into lines and classifies each with a Cursor as
 * blank, comment, table header or statement, recording the tables of its own server. A Cursor
 * stays on one line; skipValue() follows a value across lines by making a new Cursor for each. The
 * recorded line numbers describe the lines as they stood when the walk ran, so apply() makes them
 * stale, and further edits need a new Walk over text().
 */
#include "HubletMCP/installer/TOMLWalk.hpp"

#include "HubletJSON/UTF8.hpp"
#include "HubletMCP/installer/ConfigFiles.hpp"
#include "HubletMCP/installer/MCPServerRegistration.hpp"

#include <algorithm>
#include <cstdint>

namespace hublet::installer {

namespace {

// The index counts from 0 and the message from 1.
[[noreturn]] void refuse(std::size_t index, const std::string& message) {
  throw MCPConfigError("line " + std::to_string(index + 1) + ": " + message);
}

// CR counts as space because lines are split at LF alone: in a CR LF file "[table]" is followed by
// a CR, which would otherwise be refused as something after the header.
bool isSpace(char c) {
  return c == '\t' || c == '\r' || c == ' ';
}

bool isBare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A reading position on one line.
class Cursor {
 public:
  // Holds a pointer to the line, not a copy: the line must outlive the cursor and must not be
  // moved or changed meanwhile. Being a pointer, it also lets skipValue() assign a new cursor over
  // the old one.
  Cursor(const std::string& line, std::size_t index, std::size_t offset = 0)
      : line_(&line), index_(index), offset_(offset) {}

  std::size_t offset() const { return offset_; }
  bool atEnd() const { return offset_ >= line_->size(); }
  // Does no bounds check; callers test atEnd() first.
  char peek() const { return (*line_)[offset_]; }
  void step(std::size_t count = 1) { offset_ += count; }
  bool startsWith(std::string_view text) const {
    // The first comparison keeps the unsigned subtraction after it from wrapping around.
    return offset_ <= line_->size() && line_->size() - offset_ >= text.size() &&
           line_->compare(offset_, text.size(), text) == 0;
  }

  void skipSpace() {
    while (!atEnd() && isSpace(peek()))
      ++offset_;
  }

  // A basic or literal string on this line, decoded.
  std::string string() {
    if (atEnd() || (peek() != '"' && peek() != '\'')) fail("not a string");
    // Tested before the opening quote is taken, since """ would otherwise read as an empty string
    // followed by a stray quote.
    if (startsWith("\"\"\"") || startsWith("'''")) {
      fail("a multi-line string where a plain one was expected");
    }
    const char quote = peek();
    step();
    std::string bytes;
    for (;;) {
      if (atEnd()) fail("a string that does not close");
      char c = peek();
      step();
      if (c == quote) break;
      // A literal string has no escapes, so 'C:\bin' keeps its backslash.
      if (c != '\\' || quote == '\'') {
        bytes.push_back(c);
        continue;
      }
      if (atEnd()) fail("a string that does not close");
      char escaped = peek();
      step();
      switch (escaped) {
        case 'b':
          bytes.push_back('\b');
          break;
        case 'e':
          bytes.push_back('\x1B');
          break;
        case 'f':
          bytes.push_back('\f');
          break;
        case 'n':
          bytes.push_back('\n');
          break;
        case 'r':
          bytes.push_back('\r');
          break;
        case 't':
          bytes.push_back('\t');
          break;
        case 'u':
          hublet::detail::appendUTF8(bytes, hex(4));
          break;
        case 'U':
          hublet::detail::appendUTF8(bytes, hex(8));
          break;
        case 'x':
          hublet::detail::appendUTF8(bytes, hex(2));
          break;
        default:
          // An escaped quote and an escaped backslash arrive here and stand for themselves.
          bytes.push_back(escaped);
          break;
      }
    }
    return validUTF8(bytes);
  }

  // The parts of a dotted key up to the terminator, the cursor left on it.
  std::vector<std::string> key(char terminator) {
    // Decodes each part, so mcp_servers . "parlorix" and mcp_servers.parlorix give the same two
    // parts. Every turn adds a part or fails, so the result is never empty. After a dot another
    // part must follow: "a.b. = 1" fails because "=" is no bare character.
    std::vector<std::string> parts;
    skipSpace();
    if (atEnd()) fail("a key with nothing after it");
    for (;;) {
      if (!atEnd() && (peek() == '"' || peek() == '\'')) {
        parts.push_back(string());
      } else {
        std::size_t start = offset_;
        while (!atEnd() && isBare(peek()))
          step();
        if (offset_ == start) fail("a key this command cannot read");
        parts.push_back(line_->substr(start, offset_ - start));
      }
      skipSpace();
      if (atEnd()) fail("a key this command cannot read");
      if (peek() == terminator) return parts;
      if (peek() != '.') fail("a key this command cannot read");
      step();
      skipSpace();
      if (atEnd()) fail("a key with nothing after it");
    }
  }

  [[noreturn]] void fail(const std::string& message) const { refuse(index_, message); }

 private:
  std::uint32_t hex(std::size_t digits) {
    if (line_->size() - offset_ < digits) fail("an escape this command cannot read");
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      int digit = hexDigit((*line_)[offset_ + i]);
      if (digit < 0) fail("an escape this command cannot read");
      if (value > 0x10FFFF) fail("an escape this command cannot read");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // Needed after the loop as well, because the last digit is added after the check inside it:
    // \U00110000 stands at 0x11000 before its last digit and at 0x110000 after it. Surrogates are
    // refused since they are not characters that UTF-8 can encode.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      fail("an escape this command cannot read");
    }
    step(digits);
    return value;
  }

  const std::string* line_;
  std::size_t index_;
  std::size_t offset_;
};

Walk::Walk(std::string_view text, const std::string& serverKey) : serverKey_(serverKey) {
  // "a\n" becomes the two lines "a" and "", so there is at least one line, and an empty last line
  // means that the text is empty or ends with a line break. text() relies on this to give the same
  // line breaks back.
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  // One CR LF anywhere decides the line end of added lines for the whole file.
  newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  walk();
}

void Walk::walk() {
  std::vector<std::string> path;
  // Points into ours, and a push_back there may move the tables; it is therefore cleared at each
  // header and taken again after the push.
  Table* current = nullptr;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    Cursor cursor(lines[index], index);
    cursor.skipSpace();
    if (cursor.atEnd() || cursor.peek() == '#') continue;

    if (cursor.peek() == '[') {
      cursor.step();
      bool array = !cursor.atEnd() && cursor.peek() == '[';
      if (array) cursor.step();
      std::vector<std::string> key = cursor.key(']');
      cursor.step();
      if (array) {
        if (cursor.atEnd() || cursor.peek() != ']')
          cursor.fail("a table header that does not close");
        cursor.step();
      }
      cursor.skipSpace();
      if (!cursor.atEnd() && cursor.peek() != '#') {
        cursor.fail("something follows where the line should end");
      }
      path = std::move(key);
      current = nullptr;
      // Matches the start of the path, so sub-tables such as [mcp_servers.parlorix.env] are
      // recorded too, each as a table of its own.
      if (path.size() >= 2 && path[0] == "mcp_servers" && path[1] == serverKey_) {
        if (array) {
          cursor.fail("[[mcp_servers." + serverKey_ +
                      "…]] is an array of tables, which is not how a server is written");
        }
        ours.push_back(Table{path, index, {}});
        current = &ours.back();
      }
      continue;
    }

    std::vector<std::string> key = cursor.key('=');
    cursor.step();
    cursor.skipSpace();
    std::size_t valueColumn = cursor.offset();
    std::size_t last = skipValue(index, valueColumn);
    if (current) {
      current->statements.push_back(Statement{std::move(key), index, last + 1, valueColumn});
    } else {
      // Outside the server's tables, the header's path and the key are joined to see what the
      // statement really defines. Under [mcp_servers], the key parlorix becomes
      // mcp_servers.parlorix and is refused, while mcp_servers.other.command passes.
      std::vector<std::string> full = path;
      full.insert(full.end(), key.begin(), key.end());
      if (full[0] == "mcp_servers") {
        if (full.size() == 1) refuse(index, "mcp_servers is written as an inline table");
        if (full[1] == serverKey_) {
          refuse(index, "mcp_servers." + serverKey_ +
                            " is written as an inline table or with dotted keys");
        }
      }
    }
    // The loop's increment then goes to the line after the value, so the inner lines of a long
    // array are not taken for statements or headers.
    index = last;
  }
}

std::size_t Walk::skipValue(std::size_t index, std::size_t offset) const {
  const std::size_t began = index;
  int depth = 0;
  Cursor cursor(lines[index], index, offset);
  for (;;) {
    if (cursor.atEnd()) {
      // A line end closes the value when no bracket is open. Otherwise the value goes on, and
      // running out of lines is reported at the line where it began.
      if (depth == 0) return index;
      if (++index >= lines.size()) refuse(began, "a bracket that does not close");
      cursor = Cursor(lines[index], index);
      continue;
    }
    char c = cursor.peek();
    if (c == '#') {
      // Goes to the end of the line, so brackets and quotes in a comment are not counted.
      cursor.step(lines[index].size() - cursor.offset());
    } else if (cursor.startsWith("\"\"\"") || cursor.startsWith("'''")) {
      const char quote = c;
      const std::string closing(3, quote);
      cursor.step(3);
      for (;;) {
        if (cursor.atEnd()) {
          if (++index >= lines.size()) refuse(began, "a multi-line string that does not close");
          cursor = Cursor(lines[index], index);
          continue;
        }
        if (quote == '"' && cursor.peek() == '\\') {
          // A backslash hides the character after it, so \""" does not close the string. As the
          // last character of a line it is stepped over alone, which keeps the cursor from passing
          // the end.
          cursor.step(cursor.offset() + 1 < lines[index].size() ? 2 : 1);
          continue;
        }
        if (cursor.startsWith(closing)) {
          cursor.step(3);
          // Up to two quotes may stand directly before the closing three as part of the string:
          // ''''' is two quotes of content and the close. Left unread, they would look like the
          // start of a new string.
          while (!cursor.atEnd() && cursor.peek() == quote)
            cursor.step();
          break;
        }
        cursor.step();
      }
    } else if (c == '"' || c == '\'') {
      // Read for its end alone; the decoded text is dropped.
      cursor.string();
    } else if (c == '[' || c == '{') {
      ++depth;
      cursor.step();
    } else if (c == ']' || c == '}') {
      if (--depth < 0) cursor.fail("a bracket that closes nothing");
      cursor.step();
    } else {
      cursor.step();
    }
  }
}

std::optional<std::string> Walk::stringValue(const Statement& statement) const {
  if (statement.end != statement.first + 1) return std::nullopt;
  try {
    Cursor cursor(lines[statement.first], statement.first, statement.valueColumn);
    return cursor.string();
  } catch (const MCPConfigError&) {
    // A value of another kind, such as 5 or an array, makes string() throw, which here just means
    // that there is no plain string.
    return std::nullopt;
  }
}

void Walk::apply(const std::vector<Edit>& edits) {
  // The lines keep their own CR and text() supplies the LF, so an added line needs at most a CR.
  const std::string lineEnd = newline == "\r\n" ? "\r" : "";
  std::vector<const Edit*> order;
  for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
    order.push_back(&*edit);
  std::stable_sort(order.begin(), order.end(),
                   [](const Edit* a, const Edit* b) { return a->first > b->first; });

  for (const Edit* edit : order) {
    const std::size_t n = lines.size();
    const bool bringsLines = !edit->texts.empty();
    if (edit->first >= n && !lineEnd.empty() && bringsLines && n > 0) {
      // The old last line had no LF after it; now that lines follow, it needs a CR to match the
      // others.
      std::string& last = lines.back();
      if (!last.empty() && last.back() != '\r') last.push_back('\r');
    }
    std::vector<std::string> added;
    for (const std::string& text : edit->texts)
      added.push_back(text + lineEnd);
    if (edit->end >= n && bringsLines && n > 0 && !lines.back().empty() && !lineEnd.empty()) {
      // The file did not end with a line break and the new text becomes its end, so the last added
      // line loses its CR, which no LF would follow.
      std::string& final = added.back();
      final.resize(final.size() - lineEnd.size());
    }
    std::size_t first = std::min(edit->first, n);
    std::size_t end = std::min(std::max(edit->end, first), n);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first),
                lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first), added.begin(), added.end());
  }
}

std::string Walk::text() const {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += lines[i];
  }
  return validUTF8(joined);
}

}  // namespace hublet::installer
