// What the outbox keeps for one scheduled message, and what the person sees
// of it. `ScheduledSend` is the JSON text of an outbox row's `record` column:
// everything that goes, frozen when the message was scheduled. `ScheduledItem`
// is the read-only view the person-side operations hand to the user
// interface. Plain values; usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

struct ScheduledSend {
  // The message or the file's caption, as finally approved; never empty.
  std::optional<std::string> text = std::nullopt;
  // The frozen copy in the outbox folder, described as the original was.
  std::optional<OutgoingFile> file = std::nullopt;
  std::optional<Wire::ReplyReference> reply = std::nullopt;
  // The scheduling session; all three are absent for the person's own.
  std::optional<std::string> handleDigest = std::nullopt;
  std::optional<std::string> handleID = std::nullopt;
  std::optional<std::string> agent = std::nullopt;
  // In order: "new_chat" first for a new number, then "send" or "send_file".
  std::vector<Action> actions;
  Reach reachAtScheduling = Reach::hidden;
  // The chat's name at scheduling time, for the person.
  std::string label;

  // The record's JSON text; an empty text is written as absent.
  Bytes encoded() const;
  // Throws DecodingError or hublet::JSONParseError for text that is not a
  // record (a missing `actions`, `reachAtScheduling` or `label` included).
  static ScheduledSend decode(const Bytes& record);
  // None instead of throwing.
  static std::optional<ScheduledSend> decoded(const Bytes& record);

  friend bool operator==(const ScheduledSend&, const ScheduledSend&) = default;
};
BOOST_DESCRIBE_STRUCT(ScheduledSend, (),
                      (text, file, reply, handleDigest, handleID, agent, actions, reachAtScheduling,
                       label))

struct ScheduledItem {
  std::string id;
  ChatKey key;
  std::string label;
  std::optional<std::string> text;
  std::optional<std::string> fileName;
  Date sendAt;
  // None: any time after `sendAt`.
  std::optional<Date> sendBy;
  Store::ScheduledState state = Store::ScheduledState::scheduled;
  std::optional<std::string> detail;
  std::optional<std::string> agent;
  std::optional<std::string> handleID;
  Date createdAt;
  // An agent's message that waits only because the person stopped all
  // agents.
  bool heldByStop = false;

  // `paused`: the person has stopped all agents.
  static ScheduledItem make(const Store::OutboxRow& row, const ScheduledSend& record, bool paused);

  const std::string& identity() const { return id; }
  friend bool operator==(const ScheduledItem&, const ScheduledItem&) = default;
};

// "s" and 10 characters of the handle alphabet, drawn uniformly from the
// system's secure random source. Throws std::runtime_error when that fails.
std::string makeScheduledID();

}  // namespace parlorix
