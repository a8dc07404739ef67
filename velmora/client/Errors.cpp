#include "velmora/client/Errors.hpp"

#include "velmora/binary/AttrUtility.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

using util::format;

namespace {

std::string iqErrorText(std::int64_t code, const std::string& text,
                        const std::optional<binary::Node>& errorNode,
                        const std::optional<binary::Node>& rawNode) {
  if (code != 0) return format("info query returned status %d: %s", code, text);
  if (errorNode) return format("info query returned unknown error: %s", errorNode->String());
  if (rawNode) return format("info query returned unexpected response: %s", rawNode->String());
  return "unknown info query error";
}

}  // namespace

IQError::IQError(std::int64_t code, std::string text, std::optional<binary::Node> errorNode,
                 std::optional<binary::Node> rawNode)
    : Error(iqErrorText(code, text, errorNode, rawNode)),
      Code(code),
      Text(std::move(text)),
      ErrorNode(std::move(errorNode)),
      RawNode(std::move(rawNode)) {}

bool IQError::matches(const Error& target) const {
  const auto* other = dynamic_cast<const IQError*>(&target);
  if (!other) return false;
  if (Code != 0 && other->Code != 0) return Code == other->Code && Text == other->Text;
  return ErrorNode && other->ErrorNode && ErrorNode->String() == other->ErrorNode->String();
}

WrappedIQError::WrappedIQError(const Error& humanError, const IQError& iqError)
    : Error(humanError.text(), std::vector<std::exception_ptr>{std::make_exception_ptr(humanError),
                                                               std::make_exception_ptr(iqError)}) {}

ElementMissingError::ElementMissingError(std::string tag, std::string in)
    : Error(format("missing <%s> element in %s", tag, in)),
      Tag(std::move(tag)),
      In(std::move(in)) {}

DisconnectedError::DisconnectedError(std::string action, std::optional<binary::Node> node)
    : Error(format("websocket disconnected before %s returned response", action)),
      Action(std::move(action)),
      Node(std::move(node)) {}

bool DisconnectedError::matches(const Error& target) const {
  const auto* other = dynamic_cast<const DisconnectedError*>(&target);
  return other && other->Action == Action;
}

IQError parseIQError(const binary::Node& node) {
  auto [errorNode, found] = node.GetOptionalChildByTag("error");
  if (!found) return IQError(0, "", std::nullopt, node);
  auto attrs = errorNode.AttrGetter();
  const std::int64_t code = attrs.OptionalInt("code");
  const std::string text = attrs.OptionalString("text");
  return IQError(code, text, errorNode, node);
}

}  // namespace velmora
