// The entry to the session database: opens and upgrades it, lists the
// linked devices, makes fresh ones for pairing, stores and deletes device
// rows and attaches the SQL stores to each device. Owns the LID map that
// all its devices share. Its fields never change after creation, so it
// needs no lock; the database serves many threads through its pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/store/Device.hpp"
#include "velmora/store/sqlstore/CachedLIDMap.hpp"
#include "velmora/store/sqlstore/Database.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora::store::sqlstore {

inline const Error ErrDeviceIDMustBeSet{"device JID must be known before accessing database"};

class Container : public store::DeviceContainer, public std::enable_shared_from_this<Container> {
 public:
  // Opens the database at address (driver "sqlite..."), then upgrades it.
  static std::shared_ptr<Container> New(const Context& ctx, const std::string& dialect,
                                        const std::string& address,
                                        util::log::LoggerPtr log = nullptr,
                                        OpenOptions options = {});
  // Wraps an open database without touching it.
  static std::shared_ptr<Container> NewWithDB(std::shared_ptr<Database> db,
                                              const std::string& dialect,
                                              util::log::LoggerPtr log = nullptr);

  // Refuses a database without foreign keys, then brings the schema up to date.
  void Upgrade(const Context& ctx);
  std::vector<std::shared_ptr<store::Device>> GetAllDevices(const Context& ctx);
  std::shared_ptr<store::Device> NewDevice();
  void PutDevice(const Context& ctx, store::Device& device) override;
  void DeleteDevice(const Context& ctx, store::Device& device) override;
  void Close();

  Database& db() const { return *db_; }
  const util::log::LoggerPtr& log() const { return log_; }
  const std::shared_ptr<CachedLIDMap>& LIDMap() const { return lidMap_; }

 private:
  Container(std::shared_ptr<Database> db, util::log::LoggerPtr log);
  void attach(store::Device& device);
  std::shared_ptr<store::Device> scanDevice(const Row& row);

  std::shared_ptr<Database> db_;
  util::log::LoggerPtr log_;
  std::shared_ptr<CachedLIDMap> lidMap_;
};

}  // namespace velmora::store::sqlstore
