// The product's server entry in an AI app's JSON configuration: building it,
// recognising it, adding and removing it, and reading and writing such files
// without losing anything else in them.
#pragma once

#include "HubletJSON/JSON.hpp"
#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/Product.hpp"

#include <exception>
#include <filesystem>
#include <string>
#include <variant>

namespace hublet {

// A configuration file the installer refuses to change; the description is
// the whole message for the person.
class MCPConfigError : public std::exception {
 public:
  explicit MCPConfigError(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  friend bool operator==(const MCPConfigError& a, const MCPConfigError& b) {
    return a.description_ == b.description_;
  }

 private:
  std::string description_;
};

class MCPServerRegistration {
 public:
  MCPServerRegistration() = delete;

  // The verdict on one configuration, shared by the JSON and TOML sides.
  class Status {
   public:
    struct Registered {
      friend bool operator==(Registered, Registered) = default;
    };
    struct NotRegistered {
      friend bool operator==(NotRegistered, NotRegistered) = default;
    };
    // A member exists whose command is something else (empty when it has no
    // string command).
    struct RegisteredElsewhere {
      std::string command;
      friend bool operator==(const RegisteredElsewhere&, const RegisteredElsewhere&) = default;
    };

    static Status registered() { return Status(Registered{}); }
    static Status notRegistered() { return Status(NotRegistered{}); }
    static Status registeredElsewhere(std::string command) {
      return Status(RegisteredElsewhere{std::move(command)});
    }

    bool isRegistered() const { return std::holds_alternative<Registered>(value_); }
    bool isNotRegistered() const { return std::holds_alternative<NotRegistered>(value_); }
    // The other command, or null unless registered elsewhere.
    const std::string* elsewhere() const {
      const auto* other = std::get_if<RegisteredElsewhere>(&value_);
      return other ? &other->command : nullptr;
    }
    friend bool operator==(const Status&, const Status&) = default;

   private:
    explicit Status(std::variant<Registered, NotRegistered, RegisteredElsewhere> value)
        : value_(std::move(value)) {}
    std::variant<Registered, NotRegistered, RegisteredElsewhere> value_;
  };

  // {"command": path, "args": []} and, in development mode, an "env" of the
  // socket variable and the development variable, in that order. The socket
  // is the remote engine's default for the product in that environment.
  static JSONObject entry(const std::string& executablePath, bool dev, const Product& product,
                          const Environment& environment = processEnvironment());
  // Never fails: members of unexpected shape read as not registered (not an
  // object) or registered elsewhere with an empty command.
  static Status status(const JSONObject& configuration, const std::string& executablePath,
                       const Product& product);
  // Adds the product's member, or brings one that is there up to date: its
  // command, "args" when it has none, and the development variables in its
  // "env" (added in development mode, otherwise taken out, and an "env" left
  // empty with them); what else the person put in it stays. Everything else
  // keeps its place.
  static JSONObject installing(JSONObject configuration, const std::string& executablePath,
                               bool dev, const Product& product,
                               const Environment& environment = processEnvironment());
  // Drops the product's member; "mcpServers" is an object afterwards.
  static JSONObject removing(JSONObject configuration, const Product& product);

  // The same edits made in the text of a configuration file (as read; the
  // location names it in messages): every byte outside the product's member
  // stays as it was, and an added member is spaced like its neighbours. An
  // empty text gives the serialized configuration and one LF. Throws
  // MCPConfigError for a text that read() refuses, and for one that holds
  // "mcpServers" or the product's member under it more than once.
  static std::string installingText(const std::string& text, const std::filesystem::path& location,
                                    const std::string& executablePath, bool dev,
                                    const Product& product,
                                    const Environment& environment = processEnvironment());
  static std::string removingText(const std::string& text, const std::filesystem::path& location,
                                  const Product& product);

  // The text's top-level object. Throws MCPConfigError, its text the
  // location, ": " and what installer::checkJSONText() says, for a text that
  // is not one object of UTF-8 JSON with every key written once.
  static JSONObject parse(const std::string& text, const std::filesystem::path& location);
  // The file's top-level object; a missing or empty file is an empty object.
  // Throws MCPConfigError for what parse() refuses and for a file that
  // exists but cannot be read.
  static JSONObject read(const std::filesystem::path& location);
  // The text with a two-space indent and no final line break.
  static std::string serialized(const JSONObject& configuration);
  // serialized() and one LF.
  static void write(const JSONObject& configuration, const std::filesystem::path& location,
                    const Product& product);
  // Replaces the file atomically (through a symbolic link, its target),
  // keeping its permissions, and leaves no copy of the old file behind.
  // Throws std::system_error when the text could not be written.
  static void write(const std::string& text, const std::filesystem::path& location,
                    const Product& product);
};

}  // namespace hublet
