/*
 * Builds the JSON body of a failed tool result from an engine error's fields.
 */
#include "HubletMCP/MCP.hpp"

namespace hublet {

JSON EngineError::envelope() const {
  JSONObject object;
  object.set("ok", false);
  object.set("code", code);
  object.set("error", error);
  object.set("hint", hint);
  return JSON(std::move(object));
}

}  // namespace hublet
