#include "HubletMCP/installer/MCPServerRegistration.hpp"

#include "HubletMCP/RemoteEngine.hpp"
#include "HubletMCP/installer/ConfigFiles.hpp"

namespace hublet {

namespace {

constexpr const char* serversKey = "mcpServers";

JSONObject servers(const JSONObject& configuration) {
  if (const JSON* value = configuration.get(serversKey)) {
    if (const JSONObject* object = value->objectValue()) return *object;
  }
  return JSONObject();
}

}  // namespace

JSONObject MCPServerRegistration::entry(const std::string& executablePath, bool dev,
                                        const Product& product, const Environment& environment) {
  JSONObject member;
  member.set("command", JSON(executablePath));
  member.set("args", JSON(JSON::Array()));
  if (dev) {
    JSONObject env;
    env.set(product.environmentVariable("SOCKET"),
            JSON(RemoteEngine::defaultSocketPath(product, environment)));
    env.set(product.environmentVariable("DEV"), JSON("1"));
    member.set("env", JSON(std::move(env)));
  }
  return member;
}

MCPServerRegistration::Status MCPServerRegistration::status(const JSONObject& configuration,
                                                            const std::string& executablePath,
                                                            const Product& product) {
  const JSON* list = configuration.get(serversKey);
  const JSONObject* members = list ? list->objectValue() : nullptr;
  const JSON* member = members ? members->get(product.serverKey()) : nullptr;
  if (!member || !member->objectValue()) return Status::notRegistered();
  const JSON* command = (*member)["command"];
  const std::string* text = command ? command->stringValue() : nullptr;
  std::string found = text ? *text : std::string();
  if (found == executablePath) return Status::registered();
  return Status::registeredElsewhere(std::move(found));
}

JSONObject MCPServerRegistration::installing(JSONObject configuration,
                                             const std::string& executablePath, bool dev,
                                             const Product& product,
                                             const Environment& environment) {
  JSONObject members = servers(configuration);
  members.set(product.serverKey(), JSON(entry(executablePath, dev, product, environment)));
  configuration.set(serversKey, JSON(std::move(members)));
  return configuration;
}

JSONObject MCPServerRegistration::removing(JSONObject configuration, const Product& product) {
  JSONObject members = servers(configuration);
  members.remove(product.serverKey());
  configuration.set(serversKey, JSON(std::move(members)));
  return configuration;
}

JSONObject MCPServerRegistration::read(const std::filesystem::path& location) {
  std::optional<std::string> content = installer::readConfigFile(location);
  if (!content || content->empty()) return JSONObject();
  return parse(*content, location);
}

JSONObject MCPServerRegistration::parse(const std::string& text,
                                        const std::filesystem::path& location) {
  try {
    JSON value = JSON::parse(std::string_view(text));
    if (JSONObject* object = value.objectValue()) return std::move(*object);
  } catch (const JSONParseError&) {
  }
  throw MCPConfigError(location.filename().string() +
                       " is not a JSON object — refusing to overwrite it. Fix or move the file, "
                       "then try again.");
}

std::string MCPServerRegistration::serialized(const JSONObject& configuration) {
  return JSON(configuration).stringified(2);
}

void MCPServerRegistration::write(const JSONObject& configuration,
                                  const std::filesystem::path& location, const Product& product) {
  write(serialized(configuration) + "\n", location, product);
}

void MCPServerRegistration::write(const std::string& text, const std::filesystem::path& location,
                                  const Product& product) {
  std::filesystem::path backup = location;
  // Two steps: g++ 12 warns falsely (-Wrestrict) on "." + string.
  backup += '.';
  backup += product.backupExtension();
  installer::writeConfigFile(text, location, backup);
}

}  // namespace hublet
