// Whole-file checks of another app's configuration before anything in it is
// read for editing: the file must be text the app itself can read, or the
// installer leaves it alone. Every refusal is an MCPConfigError whose text is
// "line L, column C: " and the reason, columns counted in characters from 1.
#pragma once

#include <optional>
#include <string>

namespace hublet::installer {

// UTF-8 without a byte order mark, holding one JSON object and nothing else,
// with no key written twice in any object.
void checkJSONText(const std::string& text);

// UTF-8 without a byte order mark that a TOML 1.0 parser reads whole.
void checkTOMLText(const std::string& text);

// How a TOML parser sees mcp_servers.<serverKey> in a checked text: absent,
// or present with its command (empty when it is no table or has no string
// command).
std::optional<std::string> tomlServerCommand(const std::string& text, const std::string& serverKey);

}  // namespace hublet::installer
