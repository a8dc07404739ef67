// The outbox's loop and passes, and its folder of frozen files.
#include "ParlorixEngine/Outbox.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <system_error>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Log.hpp"
#include "ParlorixEngine/OpenedFile.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"

namespace parlorix {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// How long finished messages stay in the outbox: 30 days.
constexpr double keepFinishedSeconds = 2592000;

bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

struct Outbox::Gate {
  explicit Gate(const EngineContext::Strand& strand)
      : timer(strand, asio::steady_timer::time_point::max()) {}
  // Cancelled when the pass ends; waiters wait on it.
  asio::steady_timer timer;
  bool done = false;
};

Outbox::Outbox(EngineContext& context, Sessions& sessions, Linking& linking, Approvals& approvals,
               Publisher& publisher, ReachRules& reach, fs::path directory, Deliver deliver,
               AfterLookup afterLookup)
    : context_(context),
      sessions_(sessions),
      linking_(linking),
      approvals_(approvals),
      publisher_(publisher),
      reach_(reach),
      directory_(std::move(directory)),
      deliver_(std::move(deliver)),
      afterLookup_(std::move(afterLookup)) {}

Outbox::~Outbox() = default;

const std::set<std::string, std::less<>>& Outbox::transientSendCodes() {
  static const std::set<std::string, std::less<>> codes{"not_started",         "not_connected",
                                                        "service_unavailable", "connect_failed",
                                                        "upload_failed",       "lookup_failed"};
  return codes;
}

const std::set<std::string, std::less<>>& Outbox::refusalSendCodes() {
  static const std::set<std::string, std::less<>> codes{
      "invalid_argument", "unknown_account", "invalid_recipient", "not_on_whatsapp",
      "file_unreadable",  "unknown_method",  "send_refused"};
  return codes;
}

// ---- Start, stop, wake and the loop ----

void Outbox::start() {
  const auto& store = context_.store();
  try {
    auto interrupted = store->markInterruptedSends();
    if (interrupted > 0) {
      Log::write([&] {
        return std::to_string(interrupted) +
               " scheduled send(s) were interrupted and may or may not have gone";
      });
    }
  } catch (const std::exception&) {
  }
  try {
    for (const auto& id : store->purgeFinishedScheduled(keepFinishedSeconds))
      discardFrozen(id);
  } catch (const std::exception&) {
  }
  started_ = true;
  wake();
}

void Outbox::stop() {
  started_ = false;
  if (loop_) {
    loop_->cancel();
    loop_.reset();
  }
}

void Outbox::wake() {
  if (!started_) return;
  if (loop_) loop_->cancel();
  loop_ = context_.spawnTask(loopBody(context_.weakly(*this)), "the outbox stopped: ");
}

asio::awaitable<void> Outbox::loopBody(std::weak_ptr<Outbox> outbox) {
  // Cancellation is looked for between the steps, not thrown from them: a
  // cancelled sleep just ends its turn.
  co_await asio::this_coro::throw_if_cancelled(false);
  while (true) {
    auto state = co_await asio::this_coro::cancellation_state;
    if (cancelled(state)) co_return;
    std::chrono::steady_clock::duration pause;
    {
      auto self = outbox.lock();
      if (!self) co_return;
      // A loop the stop never saw ends here instead of sending for a
      // stopped engine.
      if (!self->started_) co_return;
      co_await self->dispatchDue();
      if (cancelled(state)) co_return;
      auto reading = [store = self->context_.store()]() -> std::optional<std::optional<Date>> {
        try {
          return store->nextScheduledTime();
        } catch (const std::exception&) {
          return std::nullopt;
        }
      };
      auto next = co_await self->context_.blocking(std::move(reading));
      if (cancelled(state)) co_return;
      const double seconds = next ? self->pauseUntil(*next) : longestPause;
      pause =
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds * self->second);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

double Outbox::pause() const {
  try {
    return pauseUntil(context_.store()->nextScheduledTime());
  } catch (const std::exception&) {
    return longestPause;
  }
}

double Outbox::pauseUntil(std::optional<Date> next) const {
  if (!next) return longestPause;
  double seconds = std::chrono::duration<double>(*next - context_.now()).count();
  return std::clamp(seconds, shortestPause, longestPause);
}

// ---- Passes ----

asio::awaitable<void> Outbox::dispatchDue() {
  co_await runPass(std::nullopt, false);
}

asio::awaitable<void> Outbox::sendNow(std::string id) {
  co_await runPass(std::move(id), true);
}

asio::awaitable<void> Outbox::runPass(std::optional<std::string> only, bool byPerson) {
  while (auto gate = gate_) {
    if (!gate->done) co_await gate->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Only a cancelled wait ends before the pass does: the waiter gives up.
    if (!gate->done) co_return;
    if (gate_ == gate) {
      gate_.reset();
      pass_.reset();
    }
  }
  auto gate = std::make_shared<Gate>(context_.strand());
  gate_ = gate;
  // A task of its own: a stop, or the end of the loop that waits for it,
  // does not cut a delivery short.
  pass_ = context_.spawnTask(passBody(context_.weakly(*this), gate, std::move(only), byPerson),
                             "an outbox pass failed: ");
  if (!gate->done) co_await gate->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (gate->done && gate_ == gate) {
    gate_.reset();
    pass_.reset();
  }
}

asio::awaitable<void> Outbox::passBody(std::weak_ptr<Outbox> outbox, std::shared_ptr<Gate> gate,
                                       std::optional<std::string> only, bool byPerson) {
  std::vector<Store::OutboxRow> rows;
  if (auto self = outbox.lock()) {
    // Read beside the strand; the time is taken on it.
    auto due = [store = self->context_.store(), only, at = self->context_.now()] {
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
    rows = co_await self->context_.blocking(std::move(due));
  }
  for (auto& row : rows) {
    auto self = outbox.lock();
    if (!self) break;
    try {
      co_await self->dispatch(std::move(row), byPerson);
    } catch (const std::exception& error) {
      Log::write([&] {
        return "could not settle a scheduled message: " + EngineContext::describe(error);
      });
    }
  }
  gate->done = true;
  gate->timer.cancel();
}

// ---- Frozen files ----

std::optional<OutgoingFile> Outbox::freeze(const std::optional<OutgoingFile>& file,
                                           const std::string& id,
                                           const std::shared_ptr<const OpenedFile>& opened) const {
  if (!file) return std::nullopt;
  const fs::path folder = directory_ / id;
  std::error_code failure;
  const bool outboxExisted = fs::exists(directory_, failure);
  fs::create_directories(folder, failure);
  // What waits to be sent is private: only this user may look inside.
  if (!failure && !outboxExisted) {
    fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::replace, failure);
  }
  if (!failure) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, failure);
  const fs::path copy = folder / OutgoingFile::safeName(file->fileName).value_or("file");
  std::int64_t copied = 0;
  if (!failure) {
    // From the descriptor that was checked when there is one; the copy is
    // made for this user alone (0600).
    try {
      auto source = opened ? opened : OpenedFile::open(file->path);
      copied = source->copyTo(copy, OutgoingFile::maximumSize);
    } catch (const std::system_error& error) {
      failure = error.code();
    }
  }
  if (failure) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw ParlorixError(ErrorCode::file, "Could not keep a copy of " + file->fileName +
                                             " to send later: " + failure.message());
  }
  OutgoingFile frozen = *file;
  frozen.path = copy.string();
  frozen.size = copied;
  return frozen;
}

void Outbox::discardIn(const fs::path& outbox, const std::string& id) {
  // Only a folder of the outbox's own: never the outbox itself or beyond.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) return;
  std::error_code ignored;
  fs::remove_all(outbox / id, ignored);
}

void Outbox::discardFrozen(const std::string& id) const {
  discardIn(directory_, id);
}

asio::awaitable<void> Outbox::discardBeside(std::string id) {
  // On a copy of the folder's path: work beside the strand holds no owner.
  auto discarding = [folder = directory_, id = std::move(id)] { discardIn(folder, id); };
  co_await context_.blocking(std::move(discarding));
}

}  // namespace parlorix
