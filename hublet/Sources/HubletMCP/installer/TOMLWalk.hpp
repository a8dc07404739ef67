// Just enough TOML to know where each statement and table of one server
// begins and ends, so that the Codex editor can replace whole lines and leave
// every other byte of the file as it was. It never parses values it does not
// need; it refuses what would hide where the server is defined. Every refusal
// is an MCPConfigError beginning "line " and the line number.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hublet::installer {

class Walk {
 public:
  struct Statement {
    std::vector<std::string> key;  // as written inside the table, decoded
    std::size_t first = 0;         // the lines [first, end)
    std::size_t end = 0;
    std::size_t valueColumn = 0;  // byte offset in the first line
  };
  struct Table {
    std::vector<std::string> path;
    std::size_t header = 0;
    std::vector<Statement> statements;
  };
  // Replaces the lines [first, end) with the texts: an empty range inserts,
  // no texts delete.
  struct Edit {
    std::size_t first = 0;
    std::size_t end = 0;
    std::vector<std::string> texts;
  };

  // Throws MCPConfigError.
  Walk(std::string_view text, const std::string& serverKey);

  // The file's bytes split at every LF; a CR before the LF stays.
  std::vector<std::string> lines;
  // The tables of the server and its sub-tables, in file order.
  std::vector<Table> ours;
  // "\r\n" when the file holds CR LF anywhere, otherwise "\n".
  std::string newline;

  // The value when the statement is one line holding a plain string.
  std::optional<std::string> stringValue(const Statement& statement) const;
  // Edits never move each other's lines: they are applied from the bottom,
  // and several insertions at one line end up in list order.
  void apply(const std::vector<Edit>& edits);
  // The lines joined with LF, ill-formed UTF-8 replaced.
  std::string text() const;

 private:
  std::string serverKey_;

  void walk();
  // Moves past the value that starts at the offset; returns the index of the
  // line where it ends.
  std::size_t skipValue(std::size_t index, std::size_t offset) const;
};

}  // namespace hublet::installer
