// A message the send and schedule tools have checked and may now authorize
// and deliver or keep.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/OpenedFile.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixRecords/Wire.hpp"

namespace parlorix {

struct Acts::PreparedSend {
  ChatKey key;
  // The chat reference the agent gave; none when it gave a phone number.
  std::optional<std::string> ref;
  // Trimmed; none when empty.
  std::optional<std::string> text;
  std::optional<OutgoingFile> file;
  // The file, opened once when it was checked; what goes out is read from it.
  std::shared_ptr<const OpenedFile> opened;
  std::optional<Wire::ReplyReference> reply;
  // newChat first for a phone number, then sendFile or send.
  std::vector<Action> actions;
  // The person must see a card whatever the action rules say.
  bool forceAsk = false;
  // Read beside the strand once the chat may be written to (after any read
  // card): the person's settings the act is decided by, and the name the
  // act's card shows.
  PrivacyDefaults defaults;
  std::string name;
  // For a message to be kept for later: the chat's reach for agents now.
  Reach reach = Reach::hidden;

  friend bool operator==(const PreparedSend&, const PreparedSend&) = default;
};

struct Acts::CheckedFile {
  OutgoingFile file;
  std::shared_ptr<const OpenedFile> opened;
};

}  // namespace parlorix
