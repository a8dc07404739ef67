/*
 * Gives the store tests a fresh database file each, along with a logger and a trace that keep what
 * was logged and which SQL was run. The constructor opens the container, so derived fixtures can
 * pair devices in their member initialisers. A test can close and reopen the file midway, and can
 * empty the recorded statements to watch a single call.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempDir.hpp"
#include "velmora/store/Device.hpp"
#include "velmora/store/sqlstore/Container.hpp"
#include "velmora/store/sqlstore/SQLStore.hpp"

namespace velmora::store::sqlstore::testing {

// Keeps every line, for checks on what was logged.
class RecordingLogger : public util::log::Logger {
 public:
  std::shared_ptr<Logger> Sub(std::string_view) override { return nullptr; }
  void write(Level level, std::string line) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(level, std::move(line));
  }
  std::size_t count(Level level) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& l : lines)
      n += l.first == level;
    return n;
  }
  std::mutex mutex;
  std::vector<std::pair<Level, std::string>> lines;
};

// A session database in a temporary folder with the statements it runs
// recorded, and helpers to make paired devices.
class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() { open(); }

  void open() {
    OpenOptions options;
    // The callback uses this fixture's mutex and list, which must therefore outlive the container.
    // The lock is needed because some tests use the store from several threads.
    options.trace = [this](const std::string& sql) {
      std::lock_guard lock(traceMutex);
      statements.push_back(sql);
    };
    container = Container::New({}, "sqlite3", path(), logger, options);
  }
  // Closes and opens the file again, as after a restart.
  void reopen() {
    // The old container is closed and released before the file is opened again. Devices made from
    // it must not be used afterwards.
    container->Close();
    container.reset();
    open();
  }
  std::string path() const { return dir.file("session/whatsapp.db"); }

  // Fills in the account fields that pairing would supply and saves the device. The signatures and
  // the key have the lengths the device table demands, 64, 32 and 64 bytes; the contents are mere
  // filler.
  std::shared_ptr<Device> pairedDevice(const std::string& jid) {
    auto device = container->NewDevice();
    device->ID = types::ParseJID(jid);
    device->Account.set_details("details");
    device->Account.set_accountsignature(std::string(64, 'a'));
    device->Account.set_accountsignaturekey(std::string(32, 'k'));
    device->Account.set_devicesignature(std::string(64, 'd'));
    device->Save({});
    return device;
  }
  // Gives null if the device's session store is of another type.
  std::shared_ptr<SQLStore> sqlStore(const Device& device) {
    return std::dynamic_pointer_cast<SQLStore>(device.Sessions);
  }

  // Returns the statements and leaves the list empty, so a call before and one after an action
  // isolate what that action ran.
  std::vector<std::string> takeStatements() {
    std::lock_guard lock(traceMutex);
    return std::exchange(statements, {});
  }
  std::int64_t count(const std::string& sql, const Args& args = {}) {
    return container->db().queryRow({}, sql, args)->int64(0);
  }

  // Declared first so that it is destroyed last: the container lets go of the file before the
  // folder is removed.
  TempDir dir;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::mutex traceMutex;
  std::vector<std::string> statements;
  std::shared_ptr<Container> container;
};

}  // namespace velmora::store::sqlstore::testing
