/*
 * Translates between the typed messages and single JSON lines, for the asking and the answering
 * side alike. Every decoder starts in objectOf, which turns failures of size, syntax and shape
 * into ProtocolError, and then picks out the members it needs; other members are ignored. Wake
 * lists go through timesOf and timesJSON in requests and replies alike, so both carry times in the
 * same form.
 */
#include "ParlorixWakeKit/WakeHelperProtocol.hpp"

#include <cmath>

#include "HubletJSON/JSON.hpp"

namespace parlorix::WakeHelperXPC {

namespace {

hublet::JSONObject objectOf(std::string_view line) {
  // Tested before parsing, so an overlong line costs no parse. A line of exactly 65536 bytes still
  // passes.
  if (line.size() > maximumLine) throw ProtocolError("The line is too long.");
  hublet::JSON json;
  try {
    json = hublet::JSON::parse(line);
  } catch (const std::exception&) {
    throw ProtocolError("The line is not JSON.");
  }
  const hublet::JSONObject* object = json.objectValue();
  if (!object) throw ProtocolError("The line is not a JSON object.");
  // Returned by value, because the pointer was obtained from json, which ends with this call.
  return *object;
}

std::vector<double> timesOf(const hublet::JSONObject& object) {
  const hublet::JSON* value = object.get("wakes");
  const hublet::JSON::Array* array = value ? value->arrayValue() : nullptr;
  if (!array) throw ProtocolError("The wake times are missing.");
  std::vector<double> times;
  times.reserve(array->size());
  for (const hublet::JSON& element : *array) {
    std::optional<double> time = element.numberValue();
    // One bad element rejects the whole list, so a caller never acts on part of it. An empty array
    // passes and gives no times, which as setWakes asks for no wakes at all.
    if (!time || !std::isfinite(*time)) throw ProtocolError("A wake time is not a number.");
    times.push_back(*time);
  }
  return times;
}

hublet::JSON timesJSON(const std::vector<double>& times) {
  hublet::JSON::Array array;
  array.reserve(times.size());
  for (double time : times)
    array.emplace_back(time);
  return hublet::JSON(std::move(array));
}

}  // namespace

std::string encode(const Request& request) {
  hublet::JSONObject object;
  if (const auto* set = std::get_if<SetWakes>(&request)) {
    object.set("method", hublet::JSON("setWakes"));
    object.set("wakes", timesJSON(set->wakes));
  } else {
    object.set("method", hublet::JSON("currentWakes"));
  }
  return hublet::JSON(std::move(object)).stringified();
}

Request decodeRequest(std::string_view line) {
  const hublet::JSONObject object = objectOf(line);
  const hublet::JSON* method = object.get("method");
  const std::string* name = method ? method->stringValue() : nullptr;
  if (!name) throw ProtocolError("The method is missing.");
  if (*name == "setWakes") return SetWakes{timesOf(object)};
  if (*name == "currentWakes") return CurrentWakes{};
  throw ProtocolError("The method is unknown.");
}

std::string encodeSetWakesReply(const std::optional<std::string>& error) {
  hublet::JSONObject object;
  if (error) object.set("error", hublet::JSON(*error));
  return hublet::JSON(std::move(object)).stringified();
}

std::optional<std::string> decodeSetWakesReply(std::string_view line) {
  const hublet::JSONObject object = objectOf(line);
  const hublet::JSON* error = object.get("error");
  // A missing error and an explicit null both count as success, so {} decodes to nullopt.
  if (!error || error->isNull()) return std::nullopt;
  const std::string* text = error->stringValue();
  if (!text) throw ProtocolError("The error is not text.");
  return *text;
}

std::string encodeCurrentWakesReply(const std::vector<double>& wakes) {
  hublet::JSONObject object;
  object.set("wakes", timesJSON(wakes));
  return hublet::JSON(std::move(object)).stringified();
}

std::vector<double> decodeCurrentWakesReply(std::string_view line) {
  return timesOf(objectOf(line));
}

}  // namespace parlorix::WakeHelperXPC
