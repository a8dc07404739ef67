// The server's normalised copy of what an engine offers: server information,
// instructions, tools, resources and prompts, each element reduced to the
// keys MCP clients read.
#pragma once

#include "HubletJSON/JSON.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hublet {

struct Catalogue {
  std::optional<JSON> server;
  std::string instructions;
  std::vector<JSON> tools;
  std::vector<JSON> resources;
  std::vector<JSON> prompts;
  std::map<std::string, std::string> mimeTypes;

  // Never fails: whatever is missing or of the wrong kind takes its default.
  explicit Catalogue(const JSON& document);

  std::string mimeType(const std::string& uri) const;

  friend bool operator==(const Catalogue&, const Catalogue&) = default;
};

}  // namespace hublet
