// The outbox's settling of one row: what the person's rules say now, the
// claim, the delivery and its outcome, and the notice to the scheduling
// session.
#include <filesystem>
#include <system_error>

#include "ParlorixEngine/Approvals.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/Outbox.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixEngine/Sessions.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

namespace asio = boost::asio;

// What the outbox read of the person's rules for one agent's message.
struct Outbox::Rules {
  // None when the settings could not be read.
  std::optional<PrivacyDefaults> defaults;
  // None when they or the chat's privacy could not be read.
  std::optional<Reach> reach;
};

asio::awaitable<void> Outbox::dispatch(Store::OutboxRow row, bool byPerson) {
  const auto& store = context_.store();
  auto decoded = ScheduledSend::decoded(row.record);
  if (!decoded) {
    bool settled = true;
    try {
      settled = store->finishScheduled(row.id, State::failed,
                                       std::string("Its stored form could not be read."),
                                       std::nullopt, State::scheduled);
    } catch (const std::exception&) {
    }
    if (!settled) co_return;
    publisher_.changed();
    co_await discardBeside(row.id);
    co_return;
  }
  const ScheduledSend& record = *decoded;
  const bool agents = record.handleDigest.has_value();
  // Looked for beside the strand, first: what is decided after it is read
  // on the strand after the hop.
  bool fileThere = true;
  if (record.file) {
    auto looking = [path = record.file->path] {
      std::error_code unreadable;
      return std::filesystem::exists(path, unreadable);
    };
    fileThere = co_await context_.blocking(std::move(looking));
  }
  Rules rules;
  if (agents && !byPerson) rules = co_await rulesOf(row);

  if (row.sendBy && context_.now() > *row.sendBy) {
    std::optional<std::string> missed("Its deadline passed before it could be sent.");
    co_await finish(row, record, State::missed, std::move(missed), std::nullopt, State::scheduled);
    co_return;
  }
  if (approvals_.paused() && agents && !byPerson) co_return;
  // The person's own "send now" skips the agents' rules.
  if (!byPerson) {
    if (auto reason = refusalNow(row, record, rules)) {
      co_await finish(row, record, State::cancelled, std::move(reason), std::nullopt,
                      State::scheduled);
      co_return;
    }
  }
  auto held = linking_.accounts().find(row.account);
  if (held == linking_.accounts().end() || held->second.state != ConnectionState::connected)
    co_return;
  if (!fileThere) {
    std::optional<std::string> gone("Its file is gone from the Outbox.");
    co_await finish(row, record, State::failed, std::move(gone), std::nullopt, State::scheduled);
    co_return;
  }
  try {
    if (!store->claimScheduled(row.id)) co_return;
  } catch (const std::exception&) {
    co_return;
  }

  std::exception_ptr failure;
  Wire::SendResult sent;
  try {
    sent =
        co_await deliver_(ChatKey(row.account, row.chat), record.text, record.file, record.reply);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    std::optional<std::string> id = sent.id;
    co_await finish(row, record, State::sent, std::nullopt, std::move(id), State::sending);
    co_return;
  }
  // Settled after the handlers: no co_await inside one.
  State settled = State::uncertain;
  std::optional<std::string> detail;
  try {
    std::rethrow_exception(failure);
  } catch (const WireError& error) {
    if (transientSendCodes().contains(error.code())) {
      try {
        store->releaseScheduled(row.id);
      } catch (const std::exception&) {
      }
      co_return;
    }
    if (refusalSendCodes().contains(error.code())) {
      settled = State::failed;
      detail = "WhatsApp refused it: " + error.message();
    }
  } catch (...) {
  }
  if (!detail) {
    detail = "WhatsApp did not confirm it (" + EngineContext::describe(failure) +
             "). Check the chat before sending again.";
  }
  co_await finish(row, record, settled, std::move(detail), std::nullopt, State::sending);
}

asio::awaitable<Outbox::Rules> Outbox::rulesOf(Store::OutboxRow row) {
  for (;;) {
    const auto revision = reach_.rulesRevision();
    // `ReachRules` decides from the store alone, so it may be asked beside
    // the strand.
    auto read = [store = context_.store(), reach = &reach_, after = afterLookup_, row] {
      Rules rules;
      try {
        rules.defaults = store->privacyDefaults();
        rules.reach = reach->currentReach(ChatKey(row.account, row.chat),
                                          store->chat(row.account, row.chat), *rules.defaults);
      } catch (const std::exception&) {
      }
      if (after) after();
      return rules;
    };
    auto rules = co_await context_.blocking(std::move(read));
    // A rule the person changed meanwhile decides this message.
    if (revision == reach_.rulesRevision()) co_return rules;
  }
}

std::optional<std::string> Outbox::refusalNow(const Store::OutboxRow& row,
                                              const ScheduledSend& record,
                                              const Rules& rules) const {
  if (!record.handleDigest) return std::nullopt;
  if (!rules.defaults) return "Parlorix could not read its privacy settings.";
  const PrivacyDefaults& defaults = *rules.defaults;
  const HandleRecord* session = sessions_.find(*record.handleDigest);
  for (auto action : record.actions) {
    ActionRule rule = defaults.rule(action);
    if (session) {
      if (auto own = session->rules.find(action); own != session->rules.end()) rule = own->second;
    }
    if (rule == ActionRule::block) {
      return "You now block \u201c" + std::string(title(action)) + "\u201d for agents.";
    }
  }
  const ChatKey key(row.account, row.chat);
  if (!rules.reach) return "Parlorix could not read this chat's privacy.";
  const Reach reach = *rules.reach;
  if ((reach == Reach::hidden || reach == Reach::listed) && reach < record.reachAtScheduling) {
    return "You changed what agents may see of this chat since it was scheduled.";
  }
  if (!session) return std::nullopt;
  if (!ReachRules::visibleTo(*session, key, reach) && record.reachAtScheduling != Reach::hidden) {
    return "This chat is no longer available to the agent chat that scheduled it.";
  }
  return std::nullopt;
}

asio::awaitable<void> Outbox::finish(const Store::OutboxRow& row, const ScheduledSend& record,
                                     State state, std::optional<std::string> detail,
                                     std::optional<std::string> sentID, State from) {
  bool settled = true;
  try {
    settled = context_.store()->finishScheduled(row.id, state, detail, sentID, from);
  } catch (const std::exception&) {
  }
  // Someone else settled or cancelled it first; theirs is the outcome.
  if (!settled) co_return;
  publisher_.changed();
  co_await tellScheduler(row, record, state, detail, sentID);
}

asio::awaitable<void> Outbox::tellScheduler(const Store::OutboxRow& row,
                                            const ScheduledSend& record, State state,
                                            const std::optional<std::string>& detail,
                                            const std::optional<std::string>& sentID) {
  // What the notice reads beside the strand; the frozen file goes in the
  // same hop.
  struct Notice {
    std::optional<std::string> reference;
    // None when the chat's reach could not be read (the event carries no
    // chat content, so it is told without the check) or it is not stored.
    std::optional<Reach> reach;
  };
  const ChatKey key(row.account, row.chat);
  bool discard = true;
  std::optional<Notice> notice;
  for (;;) {
    const bool wanted = record.handleDigest && sessions_.contains(*record.handleDigest);
    const auto revision = reach_.rulesRevision();
    auto read = [store = context_.store(), reach = &reach_, after = afterLookup_,
                 folder = directory_, id = row.id, key, discard, wanted] {
      if (discard) discardIn(folder, id);
      Notice told;
      if (!wanted) return told;
      store->readTogether([&] {
        try {
          told.reference = store->chatRef(key.account, key.jid);
        } catch (const std::exception&) {
          return;
        }
        try {
          auto defaults = store->privacyDefaults();
          auto chatRow = store->chat(key.account, key.jid);
          if (chatRow) told.reach = reach->currentReach(key, chatRow, defaults);
        } catch (const std::exception&) {
        }
      });
      if (after) after();
      return told;
    };
    notice = co_await context_.blocking(std::move(read));
    discard = false;
    // A rule the person changed meanwhile decides whether the session may
    // still see the chat.
    if (revision == reach_.rulesRevision()) break;
  }
  if (!record.handleDigest || !notice->reference) co_return;
  // The session may have closed meanwhile: only a live one is told.
  auto found = sessions_.handles().find(*record.handleDigest);
  if (found == sessions_.handles().end()) co_return;
  if (notice->reach && !ReachRules::visibleTo(found->second, key, *notice->reach)) co_return;
  hublet::JSONObject fields;
  fields.set("id", row.id);
  fields.set("chat", *notice->reference);
  fields.set("state", std::string(rawValueOf(state)));
  if (detail) fields.set("detail", *detail);
  if (sentID) fields.set("sentId", *sentID);
  sessions_.queue(Event("scheduled", std::move(fields)), *record.handleDigest);
}

}  // namespace parlorix
