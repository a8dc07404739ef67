// Identity keys by Signal address, kept in memory, with a switch that makes
// every write fail.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "velmora/store/Stores.hpp"

namespace velmora::testsupport {

class MemoryIdentities : public store::IdentityStore {
 public:
  void PutIdentity(const Context&, const std::string& address, const store::Key32& key) override {
    if (failWrites) throw std::runtime_error("identity store is read-only");
    keys[address] = key;
  }
  void DeleteAllIdentities(const Context&, const std::string& user) override {
    std::erase_if(keys, [&](const auto& e) { return e.first.rfind(user + ":", 0) == 0; });
  }
  void DeleteIdentity(const Context&, const std::string& address) override { keys.erase(address); }
  bool IsTrustedIdentity(const Context&, const std::string& address,
                         const store::Key32& key) override {
    auto it = keys.find(address);
    return it == keys.end() || it->second == key;
  }
  std::map<std::string, store::Key32> keys;
  bool failWrites = false;
};

}  // namespace velmora::testsupport
