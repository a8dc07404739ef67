// The outbox: a loop that wakes when the next scheduled message is due (at
// least every 15 seconds), one pass at a time over the due rows, and the
// settling of each row. A row goes only after the store moved it from
// scheduled to sending, so it goes once or not at all.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixCore/WireError.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/Log.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"

namespace parlorix {

namespace asio = boost::asio;
using State = Store::ScheduledState;

namespace {

// How long finished messages stay in the outbox: 30 days.
constexpr double keepFinishedSeconds = 2592000;

bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// What the outbox read of the person's rules for one agent's message.
struct OutboxRules {
  // None when the settings could not be read.
  std::optional<PrivacyDefaults> defaults;
  // None when they or the chat's privacy could not be read.
  std::optional<Reach> reach;
};

struct Engine::OutboxGate {
  explicit OutboxGate(const asio::strand<asio::any_io_executor>& strand)
      : timer(strand, asio::steady_timer::time_point::max()) {}
  // Cancelled when the pass ends; waiters wait on it.
  asio::steady_timer timer;
  bool done = false;
};

const std::set<std::string, std::less<>>& Engine::transientSendCodes() {
  static const std::set<std::string, std::less<>> codes{"not_started",         "not_connected",
                                                        "service_unavailable", "connect_failed",
                                                        "upload_failed",       "lookup_failed"};
  return codes;
}

const std::set<std::string, std::less<>>& Engine::refusalSendCodes() {
  static const std::set<std::string, std::less<>> codes{
      "invalid_argument", "unknown_account", "invalid_recipient", "not_on_whatsapp",
      "file_unreadable",  "unknown_method",  "send_refused"};
  return codes;
}

// ---- Start, wake and the loop ----

void Engine::startOutbox() {
  try {
    auto interrupted = store_->markInterruptedSends();
    if (interrupted > 0) {
      Log::write([&] {
        return std::to_string(interrupted) +
               " scheduled send(s) were interrupted and may or may not have gone";
      });
    }
  } catch (const std::exception&) {
  }
  try {
    for (const auto& id : store_->purgeFinishedScheduled(keepFinishedSeconds))
      discardFrozen(id);
  } catch (const std::exception&) {
  }
  wakeOutbox();
}

void Engine::wakeOutbox() {
  if (!running_) return;
  if (outboxLoop_) outboxLoop_->cancel();
  outboxLoop_ = spawnTask(outboxLoopBody(weak_from_this()), "the outbox stopped: ");
}

asio::awaitable<void> Engine::outboxLoopBody(std::weak_ptr<Engine> engine) {
  // Cancellation is looked for between the steps, not thrown from them: a
  // cancelled sleep just ends its turn.
  co_await asio::this_coro::throw_if_cancelled(false);
  while (true) {
    auto state = co_await asio::this_coro::cancellation_state;
    if (cancelled(state)) co_return;
    std::chrono::steady_clock::duration pause;
    {
      auto self = engine.lock();
      if (!self) co_return;
      // A wake while the engine was stopping started a loop that the stop
      // never saw: it ends here instead of sending for a stopped engine.
      if (!self->running_) co_return;
      co_await self->dispatchDue();
      if (cancelled(state)) co_return;
      auto reading = [store = self->store_]() -> std::optional<std::optional<Date>> {
        try {
          return store->nextScheduledTime();
        } catch (const std::exception&) {
          return std::nullopt;
        }
      };
      auto next = co_await self->blocking(std::move(reading));
      if (cancelled(state)) co_return;
      const double seconds = next ? self->outboxPauseUntil(*next) : outboxLongestPause;
      pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds *
                                                                              self->outboxSecond);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

double Engine::outboxPause() const {
  try {
    return outboxPauseUntil(store_->nextScheduledTime());
  } catch (const std::exception&) {
    return outboxLongestPause;
  }
}

double Engine::outboxPauseUntil(std::optional<Date> next) const {
  if (!next) return outboxLongestPause;
  double seconds = std::chrono::duration<double>(*next - context_.now()).count();
  return std::clamp(seconds, outboxShortestPause, outboxLongestPause);
}

// ---- Passes ----

asio::awaitable<void> Engine::dispatchDue() {
  co_await runPass(std::nullopt, false);
}

asio::awaitable<void> Engine::runPass(std::optional<std::string> only, bool byPerson) {
  while (auto gate = passGate_) {
    if (!gate->done) co_await gate->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Only a cancelled wait ends before the pass does: the waiter gives up.
    if (!gate->done) co_return;
    if (passGate_ == gate) {
      passGate_.reset();
      outboxPass_.reset();
    }
  }
  auto gate = std::make_shared<OutboxGate>(strand_);
  passGate_ = gate;
  // A task of its own: a stop, or the end of the loop that waits for it,
  // does not cut a delivery short.
  outboxPass_ = spawnTask(passBody(weak_from_this(), gate, std::move(only), byPerson),
                          "an outbox pass failed: ");
  if (!gate->done) co_await gate->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (gate->done && passGate_ == gate) {
    passGate_.reset();
    outboxPass_.reset();
  }
}

asio::awaitable<void> Engine::passBody(std::weak_ptr<Engine> engine,
                                       std::shared_ptr<OutboxGate> gate,
                                       std::optional<std::string> only, bool byPerson) {
  std::vector<Store::OutboxRow> rows;
  if (auto self = engine.lock()) {
    // Read beside the strand; the time is taken on it.
    auto due = [store = self->store_, only, at = self->context_.now()] {
      std::vector<Store::OutboxRow> rows;
      try {
        if (only) {
          auto row = store->scheduled(*only);
          if (row && row->state == State::scheduled) rows.push_back(std::move(*row));
        } else {
          rows = store->dueScheduled(at);
        }
      } catch (const std::exception&) {
        rows.clear();
      }
      return rows;
    };
    rows = co_await self->blocking(std::move(due));
  }
  for (auto& row : rows) {
    auto self = engine.lock();
    if (!self) break;
    try {
      co_await self->dispatch(std::move(row), byPerson);
    } catch (const std::exception& error) {
      Log::write([&] { return "could not settle a scheduled message: " + describe(error); });
    }
  }
  gate->done = true;
  gate->timer.cancel();
}

// ---- One row ----

asio::awaitable<void> Engine::dispatch(Store::OutboxRow row, bool byPerson) {
  auto decoded = ScheduledSend::decoded(row.record);
  if (!decoded) {
    bool settled = true;
    try {
      settled = store_->finishScheduled(row.id, State::failed,
                                        std::string("Its stored form could not be read."),
                                        std::nullopt, State::scheduled);
    } catch (const std::exception&) {
    }
    if (!settled) co_return;
    changed();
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
    fileThere = co_await blocking(std::move(looking));
  }
  OutboxRules rules;
  if (agents && !byPerson) rules = co_await outboxRules(row);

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
    if (!store_->claimScheduled(row.id)) co_return;
  } catch (const std::exception&) {
    co_return;
  }

  std::exception_ptr failure;
  Wire::SendResult sent;
  try {
    sent = co_await deliver(ChatKey(row.account, row.chat), record.text, record.file, record.reply);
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
        store_->releaseScheduled(row.id);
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
    detail = "WhatsApp did not confirm it (" + describe(failure) +
             "). Check the chat before sending again.";
  }
  co_await finish(row, record, settled, std::move(detail), std::nullopt, State::sending);
}

asio::awaitable<OutboxRules> Engine::outboxRules(Store::OutboxRow row) {
  for (;;) {
    const auto revision = reach_.rulesRevision();
    auto read = [this, row] {
      OutboxRules rules;
      try {
        rules.defaults = store_->privacyDefaults();
        rules.reach = currentReach(ChatKey(row.account, row.chat),
                                   store_->chat(row.account, row.chat), *rules.defaults);
      } catch (const std::exception&) {
      }
      if (afterActLookup) afterActLookup();
      return rules;
    };
    auto rules = co_await blocking(std::move(read));
    // A rule the person changed meanwhile decides this message.
    if (revision == reach_.rulesRevision()) co_return rules;
  }
}

std::optional<std::string> Engine::refusalNow(const Store::OutboxRow& row,
                                              const ScheduledSend& record,
                                              const OutboxRules& rules) {
  if (!record.handleDigest) return std::nullopt;
  if (!rules.defaults) return "Parlorix could not read its privacy settings.";
  const PrivacyDefaults& defaults = *rules.defaults;
  const HandleRecord* session = nullptr;
  session = sessions_.find(*record.handleDigest);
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
  if (!visibleTo(*session, key, reach) && record.reachAtScheduling != Reach::hidden) {
    return "This chat is no longer available to the agent chat that scheduled it.";
  }
  return std::nullopt;
}

asio::awaitable<void> Engine::finish(const Store::OutboxRow& row, const ScheduledSend& record,
                                     State state, std::optional<std::string> detail,
                                     std::optional<std::string> sentID, State from) {
  bool settled = true;
  try {
    settled = store_->finishScheduled(row.id, state, detail, sentID, from);
  } catch (const std::exception&) {
  }
  // Someone else settled or cancelled it first; theirs is the outcome.
  if (!settled) co_return;
  changed();
  co_await tellScheduler(row, record, state, detail, sentID);
}

asio::awaitable<void> Engine::tellScheduler(const Store::OutboxRow& row,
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
    auto read = [this, id = row.id, key, discard, wanted] {
      if (discard) discardFrozen(id);
      Notice told;
      if (!wanted) return told;
      store_->readTogether([&] {
        try {
          told.reference = store_->chatRef(key.account, key.jid);
        } catch (const std::exception&) {
          return;
        }
        try {
          auto defaults = store_->privacyDefaults();
          auto chatRow = store_->chat(key.account, key.jid);
          if (chatRow) told.reach = currentReach(key, chatRow, defaults);
        } catch (const std::exception&) {
        }
      });
      if (afterActLookup) afterActLookup();
      return told;
    };
    notice = co_await blocking(std::move(read));
    discard = false;
    // A rule the person changed meanwhile decides whether the session may
    // still see the chat.
    if (revision == reach_.rulesRevision()) break;
  }
  if (!record.handleDigest || !notice->reference) co_return;
  // The session may have closed meanwhile: only a live one is told.
  auto found = sessions_.handles().find(*record.handleDigest);
  if (found == sessions_.handles().end()) co_return;
  if (notice->reach && !visibleTo(found->second, key, *notice->reach)) co_return;
  hublet::JSONObject fields;
  fields.set("id", row.id);
  fields.set("chat", *notice->reference);
  fields.set("state", std::string(rawValueOf(state)));
  if (detail) fields.set("detail", *detail);
  if (sentID) fields.set("sentId", *sentID);
  sessions_.queue(Event("scheduled", std::move(fields)), *record.handleDigest);
}

}  // namespace parlorix
