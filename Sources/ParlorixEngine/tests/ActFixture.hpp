// A fixture for the act tools: a linked account, one open session, chats
// every session may read, and helpers for rules, stored messages and the
// service's replies.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "ParlorixEngine/tests/ToolFixture.hpp"
#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix::testing {

class ActFixture : public ToolFixture {
 protected:
  ActFixture() {
    defaultReach(Reach::readable);
    Engine::AccountStatus linked;
    linked.account = account.text();
    linked.state = ConnectionState::connected;
    engine->linking().accounts()[account] = linked;
    token = session();
    anaRef = chat(ana, std::string("Ana"));
    groupRef = chat(group, std::string("Climbing"));
  }

  // The person's default for the action.
  void personRule(Action action, ActionRule rule) {
    auto defaults = h.store->privacyDefaults();
    defaults.actions[action] = rule;
    h.store->setPrivacyDefaults(defaults);
  }
  void sessionRule(Action action, ActionRule rule) {
    h.run(engine->setHandleRule(record(token).id, action, rule));
  }
  void allowAll() {
    for (auto action : {Action::send, Action::sendFile, Action::react, Action::markRead,
                        Action::newChat, Action::saveMedia})
      personRule(action, ActionRule::allow);
  }

  static Wire::Message message(std::string id, std::string chat, std::string sender,
                               std::optional<std::string> text, bool fromMe = false,
                               std::int64_t timestamp = 1000) {
    Wire::Message m;
    m.id = std::move(id);
    m.chat = std::move(chat);
    m.sender = std::move(sender);
    m.fromMe = fromMe;
    m.timestamp = timestamp;
    m.kind = "text";
    m.text = std::move(text);
    return m;
  }
  // Stores live messages (those from others arrive unread).
  void arrive(std::vector<Wire::Message> messages) { h.store->ingest(account, messages, "live"); }

  static hublet::JSON sendResult(const std::string& chat, const std::string& id,
                                 std::int64_t timestamp) {
    Wire::SendResult result{"15550001", chat, id, timestamp};
    return toJSON(result);
  }

  // A file of `size` bytes under the harness's folder; its path.
  std::filesystem::path file(const std::filesystem::path& relative, std::size_t size = 10) {
    auto path = h.root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }

  hublet::JSONObject with(hublet::JSONObject arguments) {
    arguments.set("session", token);
    return arguments;
  }
  Envelope act(const std::string& tool, hublet::JSONObject arguments) {
    return call(tool, with(std::move(arguments)));
  }
  std::shared_ptr<Pending> begin(const std::string& tool, hublet::JSONObject arguments) {
    return start(tool, with(std::move(arguments)));
  }
  // The arguments of the service's last call of the method.
  hublet::JSON lastCall(const std::string& method) {
    auto calls = h.whatsApp->calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->method == method) return it->arguments;
    ADD_FAILURE() << "no call of " << method;
    return {};
  }
  // The member of an object; null when absent.
  static hublet::JSON member(const hublet::JSON& object, std::string_view key) {
    const auto* found = object[key];
    return found ? *found : hublet::JSON();
  }
  std::size_t callsOf(const std::string& method) {
    std::size_t count = 0;
    for (const auto& c : h.whatsApp->calls())
      count += c.method == method;
    return count;
  }

  std::string token;
  std::string anaRef;
  std::string groupRef;
};

}  // namespace parlorix::testing
