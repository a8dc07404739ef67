#include "velmora/store/sqlstore/upgrades/Upgrades.hpp"

namespace velmora::store::sqlstore::upgrades {
namespace {

constexpr std::string_view v00Latest = R"(-- v0 -> v16 (compatible with v8+): Latest schema
CREATE TABLE velmora_device (
	jid TEXT PRIMARY KEY,
	lid TEXT,

	facebook_uuid uuid,

	registration_id BIGINT NOT NULL CHECK ( registration_id >= 0 AND registration_id < 4294967296 ),

	noise_key    bytea NOT NULL CHECK ( length(noise_key) = 32 ),
	identity_key bytea NOT NULL CHECK ( length(identity_key) = 32 ),

	signed_pre_key     bytea   NOT NULL CHECK ( length(signed_pre_key) = 32 ),
	signed_pre_key_id  INTEGER NOT NULL CHECK ( signed_pre_key_id >= 0 AND signed_pre_key_id < 16777216 ),
	signed_pre_key_sig bytea   NOT NULL CHECK ( length(signed_pre_key_sig) = 64 ),

	adv_key             bytea NOT NULL,
	adv_details         bytea NOT NULL,
	adv_account_sig     bytea NOT NULL CHECK ( length(adv_account_sig) = 64 ),
	adv_account_sig_key bytea NOT NULL CHECK ( length(adv_account_sig_key) = 32 ),
	adv_device_sig      bytea NOT NULL CHECK ( length(adv_device_sig) = 64 ),

	platform      TEXT NOT NULL DEFAULT '',
	business_name TEXT NOT NULL DEFAULT '',
	push_name     TEXT NOT NULL DEFAULT '',

	lid_migration_ts BIGINT NOT NULL DEFAULT 0,

	companion_meta_nonce TEXT NOT NULL DEFAULT ''
);

CREATE TABLE velmora_identity_keys (
	our_jid  TEXT,
	their_id TEXT,
	identity bytea NOT NULL CHECK ( length(identity) = 32 ),

	PRIMARY KEY (our_jid, their_id),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_pre_keys (
	jid      TEXT,
	key_id   INTEGER          CHECK ( key_id >= 0 AND key_id < 16777216 ),
	key      bytea   NOT NULL CHECK ( length(key) = 32 ),
	uploaded BOOLEAN NOT NULL,

	PRIMARY KEY (jid, key_id),
	FOREIGN KEY (jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_sessions (
	our_jid  TEXT,
	their_id TEXT,
	session  bytea,

	PRIMARY KEY (our_jid, their_id),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_sender_keys (
	our_jid    TEXT,
	chat_id    TEXT,
	sender_id  TEXT,
	sender_key bytea NOT NULL,

	PRIMARY KEY (our_jid, chat_id, sender_id),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_app_state_sync_keys (
	jid         TEXT,
	key_id      bytea,
	key_data    bytea  NOT NULL,
	timestamp   BIGINT NOT NULL,
	fingerprint bytea  NOT NULL,

	PRIMARY KEY (jid, key_id),
	FOREIGN KEY (jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_app_state_version (
	jid     TEXT,
	name    TEXT,
	version BIGINT NOT NULL,
	hash    bytea  NOT NULL CHECK ( length(hash) = 128 ),

	PRIMARY KEY (jid, name),
	FOREIGN KEY (jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_app_state_mutation_macs (
	jid       TEXT,
	name      TEXT,
	version   BIGINT,
	index_mac bytea          CHECK ( length(index_mac) = 32 ),
	value_mac bytea NOT NULL CHECK ( length(value_mac) = 32 ),

	PRIMARY KEY (jid, name, version, index_mac),
	FOREIGN KEY (jid, name) REFERENCES velmora_app_state_version(jid, name) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_contacts (
	our_jid        TEXT,
	their_jid      TEXT,
	first_name     TEXT,
	full_name      TEXT,
	push_name      TEXT,
	business_name  TEXT,
	redacted_phone TEXT,

	PRIMARY KEY (our_jid, their_jid),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_chat_settings (
	our_jid       TEXT,
	chat_jid      TEXT,
	muted_until   BIGINT  NOT NULL DEFAULT 0,
	pinned        BOOLEAN NOT NULL DEFAULT false,
	archived      BOOLEAN NOT NULL DEFAULT false,
	wasa_root_secret_id TEXT NOT NULL DEFAULT '',

	PRIMARY KEY (our_jid, chat_jid),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
)"
                                       R"(
CREATE TABLE velmora_message_secrets (
	our_jid    TEXT,
	chat_jid   TEXT,
	sender_jid TEXT,
	message_id TEXT,
	key        bytea NOT NULL,

	PRIMARY KEY (our_jid, chat_jid, sender_jid, message_id),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_privacy_tokens (
	our_jid          TEXT,
	their_jid        TEXT,
	token            bytea  NOT NULL,
	timestamp        BIGINT NOT NULL,
	sender_timestamp BIGINT,

	PRIMARY KEY (our_jid, their_jid)
);

CREATE INDEX idx_velmora_privacy_tokens_our_jid_timestamp
ON velmora_privacy_tokens (our_jid, timestamp);

CREATE TABLE velmora_nct_salt (
	our_jid TEXT PRIMARY KEY,
	salt    bytea NOT NULL,

	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_lid_map (
	lid TEXT PRIMARY KEY,
	pn  TEXT UNIQUE NOT NULL
);

CREATE TABLE velmora_event_buffer (
	our_jid          TEXT   NOT NULL,
	ciphertext_hash  bytea  NOT NULL CHECK ( length(ciphertext_hash) = 32 ),
	plaintext        bytea,
	server_timestamp BIGINT NOT NULL,
	insert_timestamp BIGINT NOT NULL,

	PRIMARY KEY (our_jid, ciphertext_hash),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE TABLE velmora_retry_buffer (
	our_jid    TEXT   NOT NULL,
	chat_jid   TEXT   NOT NULL,
	message_id TEXT   NOT NULL,
	format     TEXT   NOT NULL,
	plaintext  bytea  NOT NULL,
	timestamp  BIGINT NOT NULL,

	PRIMARY KEY (our_jid, chat_jid, message_id),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE INDEX velmora_retry_buffer_timestamp_idx ON velmora_retry_buffer (our_jid, timestamp);
)";

constexpr std::string_view v03MessageSecrets = R"(-- v3: Add message secrets table
CREATE TABLE velmora_message_secrets (
	our_jid    TEXT,
	chat_jid   TEXT,
	sender_jid TEXT,
	message_id TEXT,
	key        bytea NOT NULL,

	PRIMARY KEY (our_jid, chat_jid, sender_jid, message_id),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

constexpr std::string_view v04PrivacyTokens = R"(-- v4: Add privacy tokens table
CREATE TABLE velmora_privacy_tokens (
	our_jid   TEXT,
	their_jid TEXT,
	token     bytea  NOT NULL,
	timestamp BIGINT NOT NULL,

	PRIMARY KEY (our_jid, their_jid)
);
)";

constexpr std::string_view v05AccountJIDFormat = R"(-- v5: Update account JID format
UPDATE velmora_device SET jid=REPLACE(jid, '.0', '');
)";

constexpr std::string_view v06FacebookUUID = R"(-- v6: Add facebook_uuid column to device table
ALTER TABLE velmora_device ADD COLUMN facebook_uuid uuid;
)";

constexpr std::string_view v07DeviceLID =
    R"(-- v7 (compatible with v6+): Add lid column to device table
ALTER TABLE velmora_device ADD COLUMN lid TEXT;
)";

constexpr std::string_view v08LIDMap =
    R"(-- v8 (compatible with v8+): Add tables for LID<->JID mapping
CREATE TABLE velmora_lid_map (
	lid TEXT PRIMARY KEY,
	pn  TEXT UNIQUE NOT NULL
);
)";

constexpr std::string_view v09EventBuffer =
    R"(-- v9 (compatible with v8+): Add decrypted event buffer
CREATE TABLE velmora_event_buffer (
	our_jid          TEXT   NOT NULL,
	ciphertext_hash  bytea  NOT NULL CHECK ( length(ciphertext_hash) = 32 ),
	plaintext        bytea,
	server_timestamp BIGINT NOT NULL,
	insert_timestamp BIGINT NOT NULL,

	PRIMARY KEY (our_jid, ciphertext_hash),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

constexpr std::string_view v10LIDMigrationTS =
    R"(-- v10 (compatible with v8+): Add lid migration timestamp to device table
ALTER TABLE velmora_device ADD COLUMN lid_migration_ts BIGINT NOT NULL DEFAULT 0;
)";

constexpr std::string_view v11RedactedPhone =
    R"(-- v11 (compatible with v8+): Store redacted phone number for LID members in groups
ALTER TABLE velmora_contacts ADD COLUMN redacted_phone TEXT;
)";

constexpr std::string_view v12PrivacyTokenSenderTS =
    R"(-- v12 (compatible with v8+): Add sender timestamp and prune index for privacy tokens
ALTER TABLE velmora_privacy_tokens ADD COLUMN sender_timestamp BIGINT;
CREATE INDEX idx_velmora_privacy_tokens_our_jid_timestamp
ON velmora_privacy_tokens (our_jid, timestamp);
)";

constexpr std::string_view v13RetryBuffer =
    R"(-- v13 (compatible with v8+): Add buffer for outgoing events to accept retry receipts
CREATE TABLE velmora_retry_buffer (
	our_jid    TEXT   NOT NULL,
	chat_jid   TEXT   NOT NULL,
	message_id TEXT   NOT NULL,
	format     TEXT   NOT NULL,
	plaintext  bytea  NOT NULL,
	timestamp  BIGINT NOT NULL,

	PRIMARY KEY (our_jid, chat_jid, message_id),
	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);

CREATE INDEX velmora_retry_buffer_timestamp_idx ON velmora_retry_buffer (our_jid, timestamp);
)";

constexpr std::string_view v14NCTSalt =
    R"(-- v14 (compatible with v8+): Add NCT salt table for cstoken derivation
CREATE TABLE velmora_nct_salt (
	our_jid TEXT PRIMARY KEY,
	salt    bytea NOT NULL,

	FOREIGN KEY (our_jid) REFERENCES velmora_device(jid) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

constexpr std::string_view v15CompanionMetaNonce =
    R"(-- v15 (compatible with v8+): Add companion meta nonce column to device table
ALTER TABLE velmora_device ADD COLUMN companion_meta_nonce TEXT NOT NULL DEFAULT '';
)";

constexpr std::string_view v16WASARootSecret =
    R"(-- v16 (compatible with v8+): Remember the active WASA root secret per bot
ALTER TABLE velmora_chat_settings ADD COLUMN wasa_root_secret_id TEXT NOT NULL DEFAULT '';
)";

}  // namespace

const std::vector<std::optional<Step>>& Steps() {
  static const std::vector<std::optional<Step>> steps = {
      Step{16, 8, v00Latest},
      std::nullopt,
      Step{3, 3, v03MessageSecrets},
      Step{4, 4, v04PrivacyTokens},
      Step{5, 5, v05AccountJIDFormat},
      Step{6, 6, v06FacebookUUID},
      Step{7, 6, v07DeviceLID},
      Step{8, 8, v08LIDMap},
      Step{9, 8, v09EventBuffer},
      Step{10, 8, v10LIDMigrationTS},
      Step{11, 8, v11RedactedPhone},
      Step{12, 8, v12PrivacyTokenSenderTS},
      Step{13, 8, v13RetryBuffer},
      Step{14, 8, v14NCTSalt},
      Step{15, 8, v15CompanionMetaNonce},
      Step{16, 8, v16WASARootSecret},
  };
  return steps;
}

}  // namespace velmora::store::sqlstore::upgrades
