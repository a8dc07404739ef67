// The fixed list of tools that agents see: what tools/list answers and what
// every call is looked up and validated against.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCore/Schema.hpp"
#include "ParlorixCore/ToolDefinition.hpp"

namespace parlorix {

class Catalogue {
 public:
  Catalogue() = delete;

  // The 22 definitions in the order of tools/list, built on first use and
  // never changed afterwards; safe to read from any thread.
  static const std::vector<ToolDefinition>& tools();

  // The first definition whose name equals `name` exactly (case-sensitive),
  // or null. The pointer stays valid for the life of the process.
  static const ToolDefinition* tool(std::string_view name);

  // The tools/list array: each definition's JSON form, in list order.
  static const hublet::JSON& json();

  // The paging property "limit": an integer from 1 to `max` whose text names
  // the default. The handler applies the default; the schema does not.
  static Schema limit(std::int64_t max, std::int64_t defaultValue);
};

}  // namespace parlorix
