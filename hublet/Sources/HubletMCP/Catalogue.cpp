/*
 * Reduces an engine's catalogue document to the fixed set of keys the server hands out. The
 * constructor runs tools, resources and prompts through one shared routine, each with its own
 * table of keys and defaults. It then builds a separate index from uri to MIME type, which
 * mimeType consults when a resource is read.
 */
#include "HubletMCP/Catalogue.hpp"

#include <functional>
#include <utility>

namespace hublet {

namespace {

using Field = std::pair<const char*, std::function<JSON()>>;

// A missing or non-array list gives an empty result. A default is made only for an absent key, and
// keys outside the table are dropped: a tool {"name":"x","extra":1} becomes name "x", an empty
// description and the schema {"type":"object"}.
std::vector<JSON> normalised(const JSON& document, const char* key,
                             const std::vector<Field>& fields) {
  std::vector<JSON> list;
  const JSON* array = document[key];
  if (!array || !array->arrayValue()) return list;
  for (const JSON& element : *array->arrayValue()) {
    JSONObject object;
    for (const auto& [name, fallback] : fields) {
      const JSON* value = element[name];
      object.set(name, value ? *value : fallback());
    }
    list.emplace_back(std::move(object));
  }
  return list;
}

JSON empty() {
  return JSON("");
}

}  // namespace

Catalogue::Catalogue(const JSON& document) {
  // Without an object here, server stays unset, and MCPServer then reports its own name and
  // version.
  if (const JSON* value = document["server"]; value && value->objectValue()) server = *value;
  if (const JSON* value = document["instructions"]; value && value->stringValue()) {
    instructions = *value->stringValue();
  }
  tools = normalised(
      document, "tools",
      {{"name", empty}, {"description", empty}, {"inputSchema", [] {
                                                   return JSON::object({{"type", "object"}});
                                                 }}});
  resources = normalised(document, "resources",
                         {{"uri", empty},
                          {"name", empty},
                          {"mimeType", [] { return JSON("application/json"); }},
                          {"description", empty}});
  prompts = normalised(
      document, "prompts",
      {{"name", empty}, {"description", empty}, {"arguments", [] { return JSON(JSON::Array{}); }}});
  // This reads the raw document, not the normalised list, so an element without a string uri gets
  // no entry. If a uri occurs twice, the later element wins.
  if (const JSON* array = document["resources"]; array && array->arrayValue()) {
    for (const JSON& element : *array->arrayValue()) {
      const JSON* uri = element["uri"];
      if (!uri || !uri->stringValue()) continue;
      const JSON* type = element["mimeType"];
      mimeTypes[*uri->stringValue()] =
          type && type->stringValue() ? *type->stringValue() : "application/json";
    }
  }
}

std::string Catalogue::mimeType(const std::string& uri) const {
  auto found = mimeTypes.find(uri);
  return found != mimeTypes.end() ? found->second : "application/json";
}

}  // namespace hublet
