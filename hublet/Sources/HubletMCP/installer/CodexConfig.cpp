/*
 * Adds, updates and removes one server's table in Codex's TOML configuration by replacing whole
 * lines, so that what lies outside the edits is carried over. Installing and the refusal check
 * share one routine, which walks the text, gathers edits against the original line numbers and
 * applies them together at the end. Removing works from the same walk, while the status question
 * goes to a real TOML parser instead. Everything here is text in, text out: no file is read or
 * written, and a throw leaves the caller's text as it was.
 */
#include "HubletMCP/installer/CodexConfig.hpp"

#include "HubletMCP/RemoteEngine.hpp"
#include "HubletMCP/installer/ConfigCheck.hpp"
#include "HubletMCP/installer/ConfigFiles.hpp"
#include "HubletMCP/installer/TOMLWalk.hpp"

#include <algorithm>
#include <cstdio>

namespace hublet {

namespace {

using installer::Walk;

std::string lineNumber(std::size_t index) {
  return "line " + std::to_string(index + 1) + ": ";
}

// Both written into the file and compared with what is there, so a change in spacing or order here
// makes an existing env line count as different and be rewritten.
std::string devEnvLine(const Product& product, const Environment& environment) {
  return "env = { " + product.environmentVariable("SOCKET") + " = " +
         CodexConfig::quoted(RemoteEngine::defaultSocketPath(product, environment)) + ", " +
         product.environmentVariable("DEV") + " = " + CodexConfig::quoted("1") + " }";
}

// A path of two parts is the server's own table; longer ones are tables below it, such as its env.
// Null when only those exist.
const Walk::Table* serverTable(const Walk& walk) {
  for (const Walk::Table& table : walk.ours) {
    if (table.path.size() == 2) return &table;
  }
  return nullptr;
}

// Matches undotted keys only. The pointer leads into the walk's table, so it must not outlive the
// walk.
const Walk::Statement* statement(const Walk::Table& table, const std::string& key) {
  for (const Walk::Statement& found : table.statements) {
    if (found.key.size() == 1 && found.key[0] == key) return &found;
  }
  return nullptr;
}

// A carriage return counts as blank because lines keep theirs when the file ends them with CR LF.
bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

std::string edited(const std::string& text, const std::string& executablePath, bool dev,
                   const Product& product, const Environment& environment) {
  Walk walk(text, product.serverKey());
  if (walk.ours.empty()) {
    std::string table = CodexConfig::table(executablePath, dev, product, walk.newline, environment);
    if (text.empty()) return table;
    // A file that ends without a line end keeps ending without one, so that
    // removing the table gives back the file as it was.
    if (text.back() != '\n') {
      // Drops the table's last line end, two bytes for CR LF.
      table.resize(table.size() - walk.newline.size());
      // The first line end finishes the file's last line, the second makes the blank line before
      // the table.
      return text + walk.newline + walk.newline + table;
    }
    return text + walk.newline + table;
  }

  const Walk::Table* table = serverTable(walk);
  if (!table) {
    const Walk::Table& first = walk.ours.front();
    std::string path;
    for (const std::string& part : first.path)
      path += (path.empty() ? "" : ".") + part;
    throw MCPConfigError(lineNumber(first.header) + "there is a [" + path +
                         "] with no [mcp_servers." + product.serverKey() + "] above it");
  }

  const Walk::Statement* env = nullptr;
  for (const Walk::Statement& found : table->statements) {
    // Comparing only the first part also catches a dotted key such as env.NAME.
    if (found.key[0] == "env") {
      env = &found;
      break;
    }
  }
  const Walk::Table* envTable = nullptr;
  for (const Walk::Table& found : walk.ours) {
    if (found.path.size() > 2 && found.path[2] == "env") {
      envTable = &found;
      break;
    }
  }

  std::vector<Walk::Edit> edits;
  // Starts just below the header and moves down past command and args where they exist, so that
  // added lines follow them.
  std::size_t insertion = table->header + 1;
  const std::string commandLine = "command = " + CodexConfig::quoted(executablePath);
  if (const Walk::Statement* command = statement(*table, "command")) {
    // A command that already has the right value is not touched, however its line is written.
    if (walk.stringValue(*command) != executablePath) {
      edits.push_back({command->first, command->end, {commandLine}});
    }
    insertion = command->end;
  } else {
    // An empty range inserts without replacing. With command, args and env all missing, each edit
    // has this same position, and they are pushed in the order they should read.
    edits.push_back({insertion, insertion, {commandLine}});
  }
  if (const Walk::Statement* args = statement(*table, "args")) {
    // The person's own arguments stay when the command is repointed.
    // Never back above a command written below args: an insertion at the
    // start of the command's replaced lines would be overwritten by it.
    insertion = std::max(insertion, args->end);
  } else {
    edits.push_back({insertion, insertion, {"args = []"}});
  }

  const std::string devVariable = product.environmentVariable("DEV");
  const std::string refusal =
      "the table has an env of its own, and --dev would have to merge into it";
  if (env) {
    std::string written;
    // The statement may span several lines, so they are joined before being searched and compared.
    for (std::size_t line = env->first; line < env->end; ++line) {
      written += (line == env->first ? "" : "\n") + walk.lines[line];
    }
    // The variable's name anywhere in the statement marks it as the installer's. Without dev, an
    // env lacking that name is left alone.
    bool ownedByUs = written.find(devVariable) != std::string::npos;
    if (!dev && ownedByUs) {
      edits.push_back({env->first, env->end, {}});
    } else if (dev && ownedByUs) {
      // Left alone when it already reads as wanted, with or without a CR
      // at its end: after a lone CR at the end of the file became a CR LF,
      // the file's line end asks for a CR that this line never had.
      std::string wanted = devEnvLine(product, environment);
      // The minimum keeps the unsigned subtraction from wrapping when the written line is the
      // shorter one; starts_with then fails and the line is replaced.
      const std::size_t extra = written.size() - std::min(written.size(), wanted.size());
      const bool same =
          written.starts_with(wanted) && (extra == 0 || (extra == 1 && written.back() == '\r'));
      if (!same) edits.push_back({env->first, env->end, {std::move(wanted)}});
    } else if (dev) {
      throw MCPConfigError(lineNumber(env->first) + refusal);
    }
  } else if (dev) {
    if (envTable) throw MCPConfigError(lineNumber(envTable->header) + refusal);
    edits.push_back({insertion, insertion, {devEnvLine(product, environment)}});
  }

  walk.apply(edits);
  return walk.text();
}

std::string plainTableAdvice(const Product& product) {
  return " — this command edits a plain [mcp_servers." + product.serverKey() +
         "] table and nothing else, and has changed nothing. ";
}

}  // namespace

std::string CodexConfig::table(const std::string& executablePath, bool dev, const Product& product,
                               const std::string& newline, const Environment& environment) {
  std::string text = "[mcp_servers." + product.serverKey() + "]" + newline;
  text += "command = " + quoted(executablePath) + newline;
  text += "args = []" + newline;
  if (dev) text += devEnvLine(product, environment) + newline;
  return text;
}

MCPServerRegistration::Status CodexConfig::status(const std::string& text,
                                                  const std::string& executablePath,
                                                  const Product& product) {
  // Read as Codex reads it, so that every way of writing the table counts.
  const std::optional<std::string> command =
      installer::tomlServerCommand(text, product.serverKey());
  if (!command) return MCPServerRegistration::Status::notRegistered();
  if (*command == executablePath) return MCPServerRegistration::Status::registered();
  return MCPServerRegistration::Status::registeredElsewhere(*command);
}

// A trial run whose result is dropped. With dev off the environment is never consulted, so an
// empty one will do.
std::optional<std::string> CodexConfig::installRefusal(const std::string& text,
                                                       const std::string& executablePath,
                                                       const Product& product) {
  try {
    edited(text, executablePath, false, product, Environment());
  } catch (const MCPConfigError& error) {
    return error.description() + " — `" + product.command +
           " mcp install` edits a plain [mcp_servers." + product.serverKey() +
           "] table and nothing else; add the server to this file by hand.";
  }
  return std::nullopt;
}

std::string CodexConfig::installing(const std::string& text, const std::string& executablePath,
                                    bool dev, const Product& product,
                                    const Environment& environment) {
  try {
    return edited(text, executablePath, dev, product, environment);
  } catch (const MCPConfigError& error) {
    throw MCPConfigError(error.description() + plainTableAdvice(product) +
                         "Add this to the file by hand:\n\n" +
                         table(executablePath, dev, product, "\n", environment));
  }
}

std::string CodexConfig::removing(const std::string& text, const Product& product) {
  // Optional so that the walk can be built inside the try and still be used after it.
  std::optional<Walk> walked;
  try {
    walked.emplace(text, product.serverKey());
  } catch (const MCPConfigError& error) {
    throw MCPConfigError(error.description() + plainTableAdvice(product) + "Take " + product.name +
                         " out of the file by hand.");
  }
  Walk& walk = *walked;
  if (walk.ours.empty()) return text;
  const std::size_t n = walk.lines.size();
  std::vector<Walk::Edit> deletions;
  for (const Walk::Table& table : walk.ours) {
    std::size_t first = table.header;
    // Ends after the last statement, so comments below it stay in the file.
    std::size_t end = table.statements.empty() ? table.header + 1 : table.statements.back().end;
    if (first > 0 && isBlank(walk.lines[first - 1]) && (end >= n || isBlank(walk.lines[end]))) {
      --first;
    }
    deletions.push_back({first, end, {}});
  }
  // A file that ended without a line end after the table ends so again
  // after the line before it, which installing gave the line end.
  const bool unended = !walk.lines.back().empty();
  // Worked out before the edits are applied, since n and the ranges refer to the old lines.
  const bool toTheEnd = !deletions.empty() && deletions.back().end >= n - (unended ? 0 : 1);
  walk.apply(deletions);
  if (toTheEnd && unended && !walk.lines.empty()) {
    // An empty last entry stands for a final line feed: "a" and "" join to "a\n", so dropping it
    // leaves "a".
    if (walk.lines.back().empty()) {
      walk.lines.pop_back();
    } else if (walk.lines.back().back() == '\r') {
      // With CR LF, the line before the table still carries the CR of the line end that installing
      // added.
      walk.lines.back().pop_back();
    }
  }
  return walk.text();
}

std::string CodexConfig::quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : installer::validUTF8(text)) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04X", byte);
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace hublet
