// The description of one agent tool as the catalogue lists it.
#pragma once

#include <string>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCore/Schema.hpp"

namespace parlorix {

// Behaviour hints for MCP clients.
struct ToolAnnotations {
  bool readOnly = false;
  bool destructive = false;
  bool idempotent = false;
  bool openWorld = false;

  static constexpr ToolAnnotations read() { return {true, false, true, false}; }
  static constexpr ToolAnnotations readWeb() { return {true, false, true, true}; }
  static constexpr ToolAnnotations act() { return {false, false, false, true}; }
  static constexpr ToolAnnotations change() { return {false, false, false, false}; }
  static constexpr ToolAnnotations destroy() { return {false, true, false, false}; }

  // "readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint".
  hublet::JSON json() const;

  friend bool operator==(const ToolAnnotations&, const ToolAnnotations&) = default;
};

class ToolDefinition {
 public:
  // The name must begin with "parlorix_": the catalogue is fixed and built in
  // code, so any other name stops the program here.
  ToolDefinition(std::string name, std::string title, std::string summary, Schema input,
                 ToolAnnotations annotations);

  const std::string& name() const { return name_; }
  const std::string& title() const { return title_; }
  const std::string& summary() const { return summary_; }
  const Schema& input() const { return input_; }
  const ToolAnnotations& annotations() const { return annotations_; }

  // The summary followed by " (Parlorix <version>)".
  std::string description() const;
  // "name", "title", "description", "inputSchema", "annotations".
  hublet::JSON json() const;

  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;

 private:
  std::string name_;
  std::string title_;
  std::string summary_;
  Schema input_;
  ToolAnnotations annotations_;
};

}  // namespace parlorix
