// How a program built on the library names itself; every file name, label
// and environment variable of the library derives from it.
#pragma once

#include <string>

namespace hublet {

struct Product {
  std::string name;
  std::string command;
  std::string environmentPrefix;

  Product(std::string name, std::string command, std::string environmentPrefix)
      : name(std::move(name)),
        command(std::move(command)),
        environmentPrefix(std::move(environmentPrefix)) {}

  std::string environmentVariable(const std::string& variable) const {
    return environmentPrefix + "_" + variable;
  }
  std::string supportDirectoryName() const { return name; }
  std::string diagnosticsLabel() const { return command; }
  // The key under which AI-app configuration files list the server.
  std::string serverKey() const { return command; }
  std::string lockFileName() const { return "." + command + ".lock"; }

  friend bool operator==(const Product&, const Product&) = default;
};

}  // namespace hublet
