#include "velmora/store/sqlstore/Container.hpp"

#include <random>

#include "velmora/store/sqlstore/SQLStore.hpp"
#include "velmora/store/sqlstore/upgrades/Upgrades.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::store::sqlstore {

using store::Device;
using util::errorf;

namespace {

constexpr const char* kGetAllDevices =
    "SELECT jid, lid, registration_id, noise_key, identity_key,\n"
    "signed_pre_key, signed_pre_key_id, signed_pre_key_sig,\n"
    "adv_key, adv_details, adv_account_sig, adv_account_sig_key, adv_device_sig,\n"
    "platform, business_name, push_name, facebook_uuid, lid_migration_ts, companion_meta_nonce\n"
    "FROM velmora_device";

constexpr const char* kInsertDevice =
    "INSERT INTO velmora_device (jid, lid, registration_id, noise_key, identity_key,\n"
    "signed_pre_key, signed_pre_key_id, signed_pre_key_sig,\n"
    "adv_key, adv_details, adv_account_sig, adv_account_sig_key, adv_device_sig,\n"
    "platform, business_name, push_name, facebook_uuid, lid_migration_ts, companion_meta_nonce)\n"
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, "
    "$19)\n"
    "ON CONFLICT (jid) DO UPDATE\n"
    "SET lid=excluded.lid,\n"
    "platform=excluded.platform,\n"
    "business_name=excluded.business_name,\n"
    "push_name=excluded.push_name,\n"
    "lid_migration_ts=excluded.lid_migration_ts,\n"
    "companion_meta_nonce=excluded.companion_meta_nonce";

constexpr const char* kDeleteDevice = "DELETE FROM velmora_device WHERE jid=$1";

SQLValue uuidValue(const std::array<std::uint8_t, 16>& uuid) {
  bool zero = true;
  for (auto b : uuid)
    zero = zero && b == 0;
  if (zero) return nullptr;
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(hex[uuid[i] >> 4]);
    text.push_back(hex[uuid[i] & 15]);
  }
  return text;
}

std::array<std::uint8_t, 16> scanUUID(const SQLValue& value) {
  std::array<std::uint8_t, 16> out{};
  if (value.isNull()) return out;
  if (auto bytes = std::get_if<Bytes>(&value.value); bytes && bytes->size() == 16) {
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
  }
  std::string text;
  if (auto s = std::get_if<std::string>(&value.value))
    text = *s;
  else if (auto b = std::get_if<Bytes>(&value.value))
    text.assign(b->begin(), b->end());
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-' && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
    const int hi = nibble(text[i]);
    const int lo = i + 1 < text.size() ? nibble(text[i + 1]) : -1;
    if (hi < 0 || lo < 0 || n >= 16) throw Error("invalid UUID " + util::quote(text));
    out[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    ++i;
  }
  if (n != 16 || text.size() != 36) throw Error("invalid UUID " + util::quote(text));
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& bytes) {
  if (bytes.size() != N) throw ErrInvalidLength;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::string bytesToString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
Bytes stringToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace

Container::Container(std::shared_ptr<Database> db, util::log::LoggerPtr log)
    : db_(std::move(db)),
      log_(log ? std::move(log) : util::log::Noop()),
      lidMap_(std::make_shared<CachedLIDMap>(db_, log_)) {}

std::shared_ptr<Container> Container::New(const Context& ctx, const std::string& dialect,
                                          const std::string& address, util::log::LoggerPtr log,
                                          OpenOptions options) {
  std::shared_ptr<Database> db;
  try {
    db = Database::open(address, options);
  } catch (...) {
    throw errorf("failed to open database: %w", std::current_exception());
  }
  std::shared_ptr<Container> container;
  try {
    container = NewWithDB(db, dialect, std::move(log));
  } catch (...) {
    db->close();
    throw;
  }
  try {
    container->Upgrade(ctx);
  } catch (...) {
    db->close();
    throw errorf("failed to upgrade database: %w", std::current_exception());
  }
  return container;
}

std::shared_ptr<Container> Container::NewWithDB(std::shared_ptr<Database> db,
                                                const std::string& dialect,
                                                util::log::LoggerPtr log) {
  if (dialect.rfind("sqlite", 0) != 0) throw errorf("unknown dialect '%s'", dialect);
  return std::shared_ptr<Container>(new Container(std::move(db), std::move(log)));
}

void Container::Upgrade(const Context& ctx) {
  bool enabled = false;
  try {
    auto row = db_->queryRow(ctx, "PRAGMA foreign_keys");
    enabled = row && row->boolean(0);
  } catch (...) {
    throw errorf("failed to check if foreign keys are enabled: %w", std::current_exception());
  }
  if (!enabled) throw Error("foreign keys are not enabled");
  upgrades::Upgrade(ctx, *db_);
}

std::shared_ptr<Device> Container::scanDevice(const Row& row) {
  auto device = std::make_shared<Device>();
  device->Log = log_;
  Bytes noiseKey, identityKey, preKey, preKeySig;
  try {
    types::JID jid;
    jid.Scan(row.at(0).value);
    device->ID = jid;
    device->LID.Scan(row.at(1).value);
    device->RegistrationID = static_cast<std::uint32_t>(row.int64(2));
    noiseKey = row.blob(3);
    identityKey = row.blob(4);
    preKey = row.blob(5);
    device->SignedPreKey.KeyID = static_cast<std::uint32_t>(row.int64(6));
    preKeySig = row.blob(7);
    device->AdvSecretKey = row.blob(8);
    device->Account.set_details(bytesToString(row.blob(9)));
    device->Account.set_accountsignature(bytesToString(row.blob(10)));
    device->Account.set_accountsignaturekey(bytesToString(row.blob(11)));
    device->Account.set_devicesignature(bytesToString(row.blob(12)));
    device->Platform = row.text(13);
    device->BusinessName = row.text(14);
    device->PushName = row.text(15);
    device->FacebookUUID = scanUUID(row.at(16));
    device->LIDMigrationTimestamp = row.int64(17);
    device->CompanionMetaNonce = row.text(18);
  } catch (...) {
    throw errorf("failed to scan session: %w", std::current_exception());
  }
  device->NoiseKey = util::keys::NewKeyPairFromPrivateKey(fixed<32>(noiseKey));
  device->IdentityKey = util::keys::NewKeyPairFromPrivateKey(fixed<32>(identityKey));
  device->SignedPreKey.keyPair = util::keys::NewKeyPairFromPrivateKey(fixed<32>(preKey));
  device->SignedPreKey.Signature = fixed<64>(preKeySig);
  attach(*device);
  return device;
}

std::vector<std::shared_ptr<Device>> Container::GetAllDevices(const Context& ctx) {
  std::vector<std::shared_ptr<Device>> devices;
  for (const auto& row : db_->query(ctx, kGetAllDevices))
    devices.push_back(scanDevice(row));
  return devices;
}

std::shared_ptr<Device> Container::NewDevice() {
  auto device = std::make_shared<Device>();
  device->Log = log_;
  device->NoiseKey = util::keys::NewKeyPair();
  device->IdentityKey = util::keys::NewKeyPair();
  static thread_local std::mt19937 random{std::random_device{}()};
  device->RegistrationID = std::uniform_int_distribution<std::uint32_t>()(random);
  device->AdvSecretKey.resize(32);
  util::keys::SecureRandom(device->AdvSecretKey.data(), device->AdvSecretKey.size());
  device->SignedPreKey = util::keys::CreateSignedPreKey(device->IdentityKey, 1);
  device->Container = shared_from_this();
  return device;
}

void Container::attach(Device& device) {
  device.SetStores(std::make_shared<SQLStore>(shared_from_this(), device.GetJID()));
  device.LIDs = lidMap_;
  device.Container = shared_from_this();
  device.Initialized = true;
}

void Container::PutDevice(const Context& ctx, Device& device) {
  if (!device.ID) throw ErrDeviceIDMustBeSet;
  const util::keys::Signature64 signature =
      device.SignedPreKey.Signature.value_or(util::keys::Signature64{});
  // Attached even when the write fails, so later store calls still reach
  // the database.
  std::exception_ptr failure;
  try {
    db_->exec(ctx, kInsertDevice,
              {device.ID->String(), device.LID.Value(), device.RegistrationID, device.NoiseKey.Priv,
               device.IdentityKey.Priv, device.SignedPreKey.keyPair.Priv, device.SignedPreKey.KeyID,
               signature, device.AdvSecretKey, stringToBytes(device.Account.details()),
               stringToBytes(device.Account.accountsignature()),
               stringToBytes(device.Account.accountsignaturekey()),
               stringToBytes(device.Account.devicesignature()), device.Platform,
               device.BusinessName, device.PushName, uuidValue(device.FacebookUUID),
               device.LIDMigrationTimestamp, device.CompanionMetaNonce});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!device.Initialized) attach(device);
  if (failure) std::rethrow_exception(failure);
}

void Container::DeleteDevice(const Context& ctx, Device& device) {
  if (!device.ID) throw ErrDeviceIDMustBeSet;
  db_->exec(ctx, kDeleteDevice, {device.ID->String()});
}

void Container::Close() {
  if (db_) db_->close();
}

}  // namespace velmora::store::sqlstore
