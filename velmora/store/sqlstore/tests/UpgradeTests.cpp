/*
 * Checks that database files of different ages all reach the current schema, by running the real
 * upgrade steps on small SQLite files. An old file is built from the version 2 tables, moved
 * forward by the step scripts and given a version table without the compatibility column. Upgrade
 * then does the rest, and the tests look at the version pair, the schema objects and the rows that
 * were already there. Further cases cover a step that fails midway and files written by a newer
 * schema.
 */
#include <gtest/gtest.h>

#include "TempDir.hpp"
#include "velmora/store/sqlstore/Database.hpp"
#include "velmora/store/sqlstore/upgrades/Upgrades.hpp"

namespace velmora::store::sqlstore::upgrades {
namespace {

using testing::TempDir;

// The tables of a file written at version 2, before any later step.
constexpr const char* kVersion2Schema = R"(
CREATE TABLE velmora_device (
  jid TEXT PRIMARY KEY,
  registration_id BIGINT NOT NULL CHECK ( registration_id >= 0 AND registration_id < 4294967296 ),
  noise_key bytea NOT NULL CHECK ( length(noise_key) = 32 ),
  identity_key bytea NOT NULL CHECK ( length(identity_key) = 32 ),
  signed_pre_key bytea NOT NULL CHECK ( length(signed_pre_key) = 32 ),
  signed_pre_key_id INTEGER NOT NULL CHECK ( signed_pre_key_id >= 0 AND signed_pre_key_id < 16777216 ),
  signed_pre_key_sig bytea NOT NULL CHECK ( length(signed_pre_key_sig) = 64 ),
  adv_key bytea NOT NULL,
  adv_details bytea NOT NULL,
  adv_account_sig bytea NOT NULL CHECK ( length(adv_account_sig) = 64 ),
  adv_account_sig_key bytea NOT NULL CHECK ( length(adv_account_sig_key) = 32 ),
  adv_device_sig bytea NOT NULL CHECK ( length(adv_device_sig) = 64 ),
  platform TEXT NOT NULL DEFAULT '',
  business_name TEXT NOT NULL DEFAULT '',
  push_name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE velmora_identity_keys (
  our_jid TEXT, their_id TEXT, identity bytea NOT NULL CHECK ( length(identity) = 32 ),
  PRIMARY KEY (our_jid, their_id),
  FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE velmora_pre_keys (
  jid TEXT, key_id INTEGER CHECK ( key_id >= 0 AND key_id < 16777216 ),
  key bytea NOT NULL CHECK ( length(key) = 32 ), uploaded BOOLEAN NOT NULL,
  PRIMARY KEY (jid, key_id),
  FOREIGN KEY (jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE velmora_sessions (
  our_jid TEXT, their_id TEXT, session bytea,
  PRIMARY KEY (our_jid, their_id),
  FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE velmora_sender_keys (
  our_jid TEXT, chat_id TEXT, sender_id TEXT, sender_key bytea NOT NULL,
  PRIMARY KEY (our_jid, chat_id, sender_id),
  FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE velmora_app_state_sync_keys (
  jid TEXT, key_id bytea, key_data bytea NOT NULL, timestamp BIGINT NOT NULL, fingerprint bytea NOT NULL,
  PRIMARY KEY (jid, key_id),
  FOREIGN KEY (jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE velmora_app_state_version (
  jid TEXT, name TEXT, version BIGINT NOT NULL, hash bytea NOT NULL CHECK ( length(hash) = 128 ),
  PRIMARY KEY (jid, name),
  FOREIGN KEY (jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE velmora_app_state_mutation_macs (
  jid TEXT, name TEXT, version BIGINT,
  index_mac bytea CHECK ( length(index_mac) = 32 ),
  value_mac bytea NOT NULL CHECK ( length(value_mac) = 32 ),
  PRIMARY KEY (jid, name, version, index_mac),
  FOREIGN KEY (jid, name) REFERENCES velmora_app_state_version(jid, name) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE velmora_contacts (
  our_jid TEXT, their_jid TEXT, first_name TEXT, full_name TEXT, push_name TEXT, business_name TEXT,
  PRIMARY KEY (our_jid, their_jid),
  FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE velmora_chat_settings (
  our_jid TEXT, chat_jid TEXT,
  muted_until BIGINT NOT NULL DEFAULT 0,
  pinned BOOLEAN NOT NULL DEFAULT false,
  archived BOOLEAN NOT NULL DEFAULT false,
  PRIMARY KEY (our_jid, chat_jid),
  FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

class UpgradeTests : public ::testing::Test {
 protected:
  TempDir dir;
  // Opened inside dir, which has to be declared before it: the folder must exist first and be
  // removed last.
  std::shared_ptr<Database> db = Database::open(dir.file("whatsapp.db"));

  int count(const std::string& sql) { return static_cast<int>(db->queryRow({}, sql)->int64(0)); }
  // Only names that begin with "velmora" are listed. SQLite's automatic indexes start with
  // "sqlite_" and so stay out, as does an index whose name starts with "idx_".
  std::vector<std::string> names(const std::string& type) {
    std::vector<std::string> out;
    for (const auto& row : db->query(
             {},
             "SELECT name FROM sqlite_master WHERE type=$1 AND name LIKE 'velmora%' ORDER BY name",
             {type}))
      out.push_back(row.text(0));
    return out;
  }
  bool hasColumn(const std::string& table, const std::string& column) {
    return db
        ->queryRow({}, "SELECT EXISTS(SELECT 1 FROM pragma_table_info($1) WHERE name=$2)",
                   {table, column})
        ->boolean(0);
  }
  // A file at version 2 moved on by the real steps to the given version,
  // with an old-style version table.
  void writeOldFile(int version) {
    // The script at index n leads from version n to n+1. For version 4 the loop runs the scripts
    // at 2 and 3; for version 2 it runs none.
    db->execScript({}, kVersion2Schema);
    for (int from = 2; from < version; ++from)
      db->execScript({}, Steps()[from]->script);
    // The old form of the table has a single column. The scripts were run directly, so the version
    // must be recorded by hand for Upgrade to know where to go on.
    db->exec({}, "CREATE TABLE velmora_version (version INTEGER)");
    db->exec({}, "INSERT INTO velmora_version (version) VALUES ($1)", {version});
  }
};

TEST_F(UpgradeTests, EmptyFileGetsWholeSchemaInOneStep) {
  Upgrade({}, *db);
  // The pair is the schema version and the oldest version it remains compatible with, here 16 and
  // 8.
  EXPECT_EQ(GetVersion({}, *db), std::make_pair(16, 8));
  // The version is kept in a single row that is replaced, not added to.
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_version"), 1);
  const std::vector<std::string> tables = {"velmora_app_state_mutation_macs",
                                           "velmora_app_state_sync_keys",
                                           "velmora_app_state_version",
                                           "velmora_chat_settings",
                                           "velmora_contacts",
                                           "velmora_device",
                                           "velmora_event_buffer",
                                           "velmora_identity_keys",
                                           "velmora_lid_map",
                                           "velmora_message_secrets",
                                           "velmora_nct_salt",
                                           "velmora_pre_keys",
                                           "velmora_privacy_tokens",
                                           "velmora_retry_buffer",
                                           "velmora_sender_keys",
                                           "velmora_sessions",
                                           "velmora_version"};
  EXPECT_EQ(names("table"), tables);
  EXPECT_EQ(names("index"), (std::vector<std::string>{"velmora_retry_buffer_timestamp_idx"}));
  // This index does not begin with "velmora", so names() leaves it out and it is looked up by its
  // full name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE "
                  "name='idx_velmora_privacy_tokens_our_jid_timestamp'"),
            1);

  // A second run on a current file must change nothing and must not fail on tables that already
  // exist.
  Upgrade({}, *db);
  EXPECT_EQ(GetVersion({}, *db), std::make_pair(16, 8));
}

TEST_F(UpgradeTests, OldFileUpgradesStepByStepToTheSameSchema) {
  writeOldFile(4);
  // The JID has the old form with ".0" after the user. The zeroblob lengths satisfy the CHECK
  // constraints of the device table, which would otherwise refuse the row.
  db->exec(
      {},
      "INSERT INTO velmora_device (jid, registration_id, noise_key, identity_key, signed_pre_key, "
      "signed_pre_key_id, signed_pre_key_sig, adv_key, adv_details, adv_account_sig, "
      "adv_account_sig_key, "
      "adv_device_sig, push_name) VALUES ('4915.0:3@s.whatsapp.net', 1, zeroblob(32), "
      "zeroblob(32), "
      "zeroblob(32), 1, zeroblob(64), x'', x'', zeroblob(64), zeroblob(32), zeroblob(64), 'kept')");
  // This row refers to the device by its JID, so it shows whether the rewritten key reaches
  // dependent tables.
  db->exec({},
           "INSERT INTO velmora_contacts (our_jid, their_jid, push_name) VALUES "
           "('4915.0:3@s.whatsapp.net', 'b', 'kept')");
  Upgrade({}, *db);
  EXPECT_EQ(GetVersion({}, *db), std::make_pair(16, 8));
  // The account JID format step rewrote the key and, by cascade, its rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_device WHERE jid='4915:3@s.whatsapp.net' AND "
                  "push_name='kept'"),
            1);
  // Contacts are declared with ON UPDATE CASCADE, so the row follows the device's new JID. Had the
  // link been lost, no contact would be found under it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_contacts WHERE our_jid='4915:3@s.whatsapp.net'"),
            1);
  // None of these columns is in the version 2 tables, so each must come from a later step. The
  // first pair names its type so that the rest of the list can be written with plain braces.
  for (auto [table, column] : {std::pair{"velmora_device", "facebook_uuid"},
                               {"velmora_device", "lid"},
                               {"velmora_device", "lid_migration_ts"},
                               {"velmora_device", "companion_meta_nonce"},
                               {"velmora_contacts", "redacted_phone"},
                               {"velmora_privacy_tokens", "sender_timestamp"},
                               {"velmora_chat_settings", "wasa_root_secret_id"}})
    EXPECT_TRUE(hasColumn(table, column)) << table << "." << column;

  // Both routes end with the same objects.
  TempDir other;
  auto fresh = Database::open(other.file("fresh.db"));
  Upgrade({}, *fresh);
  // Lists each object as its type and name. The leading "%" also lets in automatic indexes and
  // those starting with "idx_", so a primary key lost on one route would show. Column definitions
  // are not compared here.
  auto objects = [](Database& d) {
    std::vector<std::string> out;
    for (const auto& row : d.query({},
                                   "SELECT type || ' ' || name FROM sqlite_master WHERE name LIKE "
                                   "'%velmora%' ORDER BY 1"))
      out.push_back(row.text(0));
    return out;
  };
  EXPECT_EQ(objects(*db), objects(*fresh));
}

// A file marked version 1 that already has the version 2 tables must go on from there. Creating
// those tables a second time would fail, as their CREATE statements do not allow for existing
// ones.
TEST_F(UpgradeTests, VersionOneSkipsToSlotTwoWithoutWrite) {
  db->execScript({}, kVersion2Schema);
  db->exec({}, "CREATE TABLE velmora_version (version INTEGER)");
  db->exec({}, "INSERT INTO velmora_version (version) VALUES (1)");
  Upgrade({}, *db);
  EXPECT_EQ(GetVersion({}, *db), std::make_pair(16, 8));
  // The version table itself is brought up to date too: it was created above with only the version
  // column.
  EXPECT_TRUE(hasColumn("velmora_version", "compat"));
}

TEST_F(UpgradeTests, FailedStepStopsAtLastCommittedVersion) {
  // At version 5 the file still has steps to run before the one that is made to fail, so the test
  // can tell committed work from work undone.
  writeOldFile(5);
  // The LID map step cannot create a table that is already there.
  db->exec({}, "CREATE TABLE velmora_lid_map (lid TEXT)");
  try {
    Upgrade({}, *db);
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message names the step by its two versions and ends with SQLite's own text.
    EXPECT_EQ(std::string(e.what()),
              "failed to run upgrade v7->v8: table velmora_lid_map already exists");
  }
  // Each step is committed together with its version. The failing step leaves the file at 7 with
  // compatibility 6, so a later run would resume at the same step.
  EXPECT_EQ(GetVersion({}, *db), std::make_pair(7, 6));
  // Columns from the steps before the failure are kept, not rolled back with it.
  EXPECT_TRUE(hasColumn("velmora_device", "lid"));
}

TEST_F(UpgradeTests, NewerFileIsUsedOrRefusedByItsCompatibility) {
  Upgrade({}, *db);
  // Imitates a file written by a later schema that can still be used by code knowing version 8 or
  // newer. The latest version known here is 16, so the file is accepted.
  db->exec({}, "UPDATE velmora_version SET version=20, compat=8");
  Upgrade({}, *db);
  // The newer version number stays as it is; writing 16 over it would misstate what the file
  // contains.
  EXPECT_EQ(GetVersion({}, *db), std::make_pair(20, 8));

  // Now the file asks for at least 17, one more than the 16 known here, so it must be refused
  // although its version is unchanged.
  db->exec({}, "UPDATE velmora_version SET compat=17");
  try {
    Upgrade({}, *db);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "unsupported database schema version: currently on v20 (compatible down to v17), "
              "latest known: v16");
    // Callers can recognise this case by its error kind without reading the message.
    EXPECT_TRUE(e.is(ErrUnsupportedVersion));
  }
}

}  // namespace
}  // namespace velmora::store::sqlstore::upgrades
