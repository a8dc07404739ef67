// A fixture for the read tools: the tool fixture with linked accounts,
// stored messages (arrived live, so others' are unread) and contacts, and quick access to results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParlorixEngine/tests/ToolFixture.hpp"

namespace parlorix::testing {

class ReadSide : public ToolFixture {
 protected:
  void link(const Account& id = account, const std::string& state = "connected") {
    Engine::AccountStatus status;
    status.account = id.text();
    status.state = AccountState::fromText(state);
    engine->linking().accounts()[id] = status;
  }

  static Wire::Message text(std::string id, std::string chat, std::string sender,
                            std::int64_t timestamp, std::optional<std::string> body) {
    Wire::Message message;
    message.id = std::move(id);
    message.chat = std::move(chat);
    message.sender = std::move(sender);
    message.isGroup = WhatsAppID::isGroup(message.chat);
    message.timestamp = timestamp;
    message.kind = "text";
    message.text = std::move(body);
    return message;
  }
  void store(const std::vector<Wire::Message>& messages, const Account& id = account) {
    h.store->ingest(id, messages, "live");
  }
  void contacts(const std::vector<Wire::Contact>& list, const Account& id = account) {
    h.store->replaceContacts(id, list);
  }

  // A member of a result's data or chat content, by a path of keys and
  // indices; fails the test when absent.
  static const hublet::JSON& at(const std::optional<hublet::JSON>& root,
                                std::initializer_list<std::variant<const char*, int>> path) {
    static const hublet::JSON missing;
    const hublet::JSON* value = root ? &*root : nullptr;
    for (const auto& step : path) {
      if (!value) break;
      value = std::holds_alternative<int>(step) ? (*value)[std::get<int>(step)]
                                                : (*value)[std::get<const char*>(step)];
    }
    EXPECT_TRUE(value) << "missing member";
    return value ? *value : missing;
  }
  static std::string string(const hublet::JSON& value) {
    auto text = value.stringValue();
    return text ? *text : std::string("<not a string>");
  }
  static std::size_t size(const hublet::JSON& value) {
    auto array = value.arrayValue();
    return array ? array->size() : 0;
  }
};

}  // namespace parlorix::testing
