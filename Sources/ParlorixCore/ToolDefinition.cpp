/*
 * Builds the catalogue entry for one agent tool and renders it as JSON. The constructor takes over
 * the texts and checks the name once, so json() can write it without checking again. In that
 * output the description is the summary with the version added, and the schema and annotations are
 * nested as objects of their own.
 */
#include "ParlorixCore/ToolDefinition.hpp"

#include <cstdio>
#include <cstdlib>

#include "ParlorixCore/Version.hpp"

namespace parlorix {

hublet::JSON ToolAnnotations::json() const {
  return hublet::JSON::object({{"readOnlyHint", readOnly},
                               {"destructiveHint", destructive},
                               {"idempotentHint", idempotent},
                               {"openWorldHint", openWorld}});
}

ToolDefinition::ToolDefinition(std::string name, std::string title, std::string summary,
                               Schema input, ToolAnnotations annotations)
    : name_(std::move(name)),
      title_(std::move(title)),
      summary_(std::move(summary)),
      input_(std::move(input)),
      annotations_(annotations) {
  // Checked after the moves, so it must read the member name_; the parameter has already been
  // moved from.
  if (!name_.starts_with("parlorix_")) {
    std::fprintf(stderr, "Tool name without the parlorix_ prefix: %s\n", name_.c_str());
    std::abort();
  }
}

std::string ToolDefinition::description() const {
  return summary_ + " (Parlorix " + std::string(ParlorixVersion::string) + ")";
}

hublet::JSON ToolDefinition::json() const {
  return hublet::JSON::object({{"name", name_},
                               {"title", title_},
                               {"description", description()},
                               {"inputSchema", input_.json()},
                               {"annotations", annotations_.json()}});
}

}  // namespace parlorix
