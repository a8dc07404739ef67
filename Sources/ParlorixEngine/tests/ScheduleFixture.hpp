// A fixture for scheduled messages: the act fixture's engine, its outbox,
// and helpers that put rows straight into the outbox.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixEngine/tests/ActFixture.hpp"

namespace parlorix::testing {

// Lets a test place scheduled messages straight into the outbox and dispatch them by hand, with
// times counted from the test clock. Records built here are encoded into the store by `add`,
// handled by `pass`, and read back through `row` or `stateOf`. An agent's record carries the
// digest and ID of the session's handle, while a person's record leaves them unset.
class ScheduleFixture : public ActFixture {
 protected:
  using State = Store::ScheduledState;

  // The text and media answers carry different values, S1 and S2, so a result shows which send
  // method produced it.
  ScheduleFixture() {
    h.whatsApp->answer("send_text", sendResult(ana, "S1", 1767225600));
    h.whatsApp->answer("send_media", sendResult(ana, "S2", 1767225600));
  }

  // A negative offset gives a moment already past: at(-60) is one minute before the test clock's
  // now.
  Date at(double secondsFromNow) const {
    return h.clock.now() + std::chrono::duration_cast<Date::duration>(
                               std::chrono::duration<double>(secondsFromNow));
  }
  // An agent's text message to Ana from the fixture's session.
  ScheduledSend agentRecord(std::string text = "Hello") {
    ScheduledSend record;
    record.text = std::move(text);
    record.handleDigest = digestOf(token);
    record.handleID = record_().id;
    record.agent = record_().label();
    record.actions = {Action::send};
    record.reachAtScheduling = Reach::readable;
    record.label = "Ana";
    return record;
  }
  ScheduledSend personRecord(std::string text = "Hi") {
    ScheduledSend record;
    record.text = std::move(text);
    record.actions = {Action::send};
    record.reachAtScheduling = Reach::readable;
    record.label = "Ana";
    return record;
  }
  void add(const std::string& id, const ScheduledSend& record, Date sendAt,
           std::optional<Date> sendBy = std::nullopt, const std::string& chat = ana) {
    h.store->addScheduled(id, account, chat, record.encoded(), sendAt, sendBy);
  }
  // Dereferences without a check, so the ID must already be in the outbox.
  Store::OutboxRow row(const std::string& id) { return *h.store->scheduled(id); }
  State stateOf(const std::string& id) { return row(id).state; }
  Outbox& outbox() { return engine->outbox(); }
  void pass() { h.run(outbox().dispatchDue()); }
  std::vector<Event> queued(const std::string& forToken) {
    const auto& events = engine->sessions().queued(digestOf(forToken));
    return {events.begin(), events.end()};
  }

  // Has its own name because the local `record` in `agentRecord` hides the inherited function.
  const HandleRecord& record_() { return record(token); }
};

}  // namespace parlorix::testing
