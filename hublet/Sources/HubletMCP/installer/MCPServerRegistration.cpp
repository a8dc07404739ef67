/*
 * Edits here work on whole JSON objects: the configuration comes in by value, its "mcpServers"
 * object is copied out, changed and set back, and the result is returned. status() and
 * installing() look the server up under the same key and treat a member that is not an object
 * alike, as no registration. On the way in, read() hands non-empty text to parse(), which has the
 * text checked before it is turned into an object. On the way out, the object form of write()
 * serializes, adds the LF and passes the text to the other write().
 */
#include "HubletMCP/installer/MCPServerRegistration.hpp"

#include "HubletMCP/RemoteEngine.hpp"
#include "HubletMCP/installer/ConfigCheck.hpp"
#include "HubletMCP/installer/ConfigFiles.hpp"

namespace hublet {

namespace {

constexpr const char* serversKey = "mcpServers";

// Gives a copy, so a change to it counts once it is set back. A missing "mcpServers" and one that
// is not an object both give an empty object; installing() over "mcpServers": 5 therefore replaces
// the 5.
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
  // Compared as exact text: two spellings of one path, such as "/opt/p" and "/opt/./p", count as
  // different commands.
  if (found == executablePath) return Status::registered();
  return Status::registeredElsewhere(std::move(found));
}

JSONObject MCPServerRegistration::installing(JSONObject configuration,
                                             const std::string& executablePath, bool dev,
                                             const Product& product,
                                             const Environment& environment) {
  JSONObject members = servers(configuration);
  JSONObject wanted = entry(executablePath, dev, product, environment);
  const JSON* existing = members.get(product.serverKey());
  if (!existing || !existing->objectValue()) {
    members.set(product.serverKey(), JSON(std::move(wanted)));
    configuration.set(serversKey, JSON(std::move(members)));
    return configuration;
  }
  // Repointed member by member: what the person added to the entry stays.
  JSONObject kept = *existing->objectValue();
  kept.set("command", *wanted.get("command"));
  if (!kept.has("args")) kept.set("args", *wanted.get("args"));
  const JSON* env = kept.get("env");
  const JSONObject* variables = env ? env->objectValue() : nullptr;
  // entry() gives "env" in development mode alone, so the unchecked wanted.get("env") below has to
  // stay inside this branch. An "env" that is not an object is replaced here, but left as it is
  // when dev is false.
  if (dev) {
    JSONObject merged = variables ? *variables : JSONObject();
    wanted.get("env")->objectValue()->forEach(
        [&](std::string_view name, const JSON& value) { merged.set(std::string(name), value); });
    kept.set("env", JSON(std::move(merged)));
  } else if (variables && variables->has(product.environmentVariable("DEV"))) {
    // The development variable marks an "env" that development mode filled. With KEY, the socket
    // and the development variable in it, KEY remains; an "env" with the socket variable but no
    // development variable is not touched.
    JSONObject rest = *variables;
    rest.remove(product.environmentVariable("SOCKET"));
    rest.remove(product.environmentVariable("DEV"));
    if (rest.isEmpty()) {
      kept.remove("env");
    } else {
      kept.set("env", JSON(std::move(rest)));
    }
  }
  members.set(product.serverKey(), JSON(std::move(kept)));
  configuration.set(serversKey, JSON(std::move(members)));
  return configuration;
}

// Sets the object back even when nothing was registered, so an empty configuration becomes
// {"mcpServers": {}}.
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
    installer::checkJSONText(text);
  } catch (const MCPConfigError& error) {
    throw MCPConfigError(location.string() + ": " + error.description());
  }
  // The check above has established that the top level is an object, which is why objectValue() is
  // used without a null test.
  return std::move(*JSON::parse(std::string_view(text)).objectValue());
}

std::string MCPServerRegistration::serialized(const JSONObject& configuration) {
  return JSON(configuration).stringified(2);
}

void MCPServerRegistration::write(const JSONObject& configuration,
                                  const std::filesystem::path& location, const Product& product) {
  write(serialized(configuration) + "\n", location, product);
}

void MCPServerRegistration::write(const std::string& text, const std::filesystem::path& location,
                                  const Product&) {
  installer::writeConfigFile(text, location);
}

}  // namespace hublet
