/*
 * Carries snapshots from the engine's strand to the interface thread and turns states and activity
 * rows into words. The observer writes into the shared mailbox and queues deliver() only if
 * nothing was pending; deliver() empties the mailbox, starts the pause when paced, and take()
 * swaps the snapshot in and runs the listeners. The replaced snapshot's storage then returns to
 * the mailbox for reuse. The mailbox lock guards all that both threads touch; the remaining
 * members belong to the interface thread.
 */
#include "ParlorixUI/model/EngineModel.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "ParlorixCore/ConnectionState.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Catalogue.hpp"
#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {

EngineModel::EngineModel(EnginePort& engine, MainQueue main)
    : engine_(engine), main_(std::move(main)), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->model = this;
}

EngineModel::~EngineModel() {
  // The lock keeps this write apart from a queued delivery's read of `model`.
  std::lock_guard guard(mailbox_->lock);
  mailbox_->model = nullptr;
}

void EngineModel::observe() {
  if (observing_) return;
  observing_ = true;
  std::weak_ptr<Mailbox> weak = mailbox_;
  MainQueue main = main_;
  // Runs on the engine's strand, so it holds the mailbox weakly and a copy of the queue, and never
  // touches the model itself.
  engine_.setObserver([weak, main](const Snapshot& snapshot) {
    auto box = weak.lock();
    if (!box) return;
    bool queued;
    {
      std::lock_guard guard(box->lock);
      // A delivery already on its way takes this newer value instead.
      queued = box->pending.has_value();
      if (!queued) box->pending.emplace(std::move(box->spare));
      // Assigned, not made anew: the storage held there is reused.
      *box->pending = snapshot;
    }
    if (queued) return;
    main([box] {
      EngineModel* model;
      {
        std::lock_guard guard(box->lock);
        // Only the pointer is read under the lock: deliver() takes the same mutex, which is not
        // recursive, and would deadlock if called inside.
        model = box->model;
      }
      if (model) model->deliver();
    });
  });
}

void EngineModel::pace(Timers& timers, double seconds) {
  timers_ = &timers;
  pause_ = seconds;
}

void EngineModel::deliver() {
  // During a pause the snapshot stays in the mailbox, where newer ones
  // replace it, and no further delivery is queued: the pause's end takes it.
  if (pausing_) return;
  // Swapping leaves `pending` empty, which is what makes the observer queue a delivery for the
  // next snapshot.
  std::optional<Snapshot> next;
  {
    std::lock_guard guard(mailbox_->lock);
    next.swap(mailbox_->pending);
  }
  // A pause that ends with nothing pending starts no new one, so the next snapshot is delivered at
  // once.
  if (!next) return;
  // Paced at 0.5 s, with snapshots at 0, 0.1 and 0.3: the first is delivered at 0, the second
  // waits, the third replaces it and is delivered at 0.5, which starts another pause.
  if (timers_) pausing_ = timers_->once(pause_, [this] { pauseEnds(); });
  take(*next);
  // The snapshot let go lends its storage to the next one the engine hands
  // over.
  std::lock_guard guard(mailbox_->lock);
  mailbox_->spare = std::move(*next);
}

void EngineModel::pauseEnds() {
  // The handle is this timer's own: it goes once the timer has fired, and
  // the model's destruction cancels a pause that has not ended.
  pausing_.reset();
  deliver();
}

void EngineModel::apply(const Snapshot& snapshot) {
  // take() makes the same comparison; doing it here first saves the copy when nothing changed.
  if (snapshot_ && *snapshot_ == snapshot) return;
  Snapshot copy = snapshot;
  take(copy);
}

void EngineModel::take(Snapshot& snapshot) {
  if (snapshot_ && *snapshot_ == snapshot) return;
  // Moving from the optional leaves it engaged with a moved-from snapshot, so it must be assigned
  // again before anyone reads it.
  std::optional<Snapshot> old = std::move(snapshot_);
  snapshot_ = std::move(snapshot);
  // A listener may append another; index so that one runs too without
  // invalidating the loop.
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    // Copied because an append during the call may reallocate the vector and destroy the function
    // that is running.
    auto listener = listeners[i];
    listener(old, *snapshot_);
  }
  // Must come after the loop, since the listeners are given `old` by reference. On the first
  // snapshot there is none to hand back.
  if (old) snapshot = std::move(*old);
}

std::vector<EngineAccountStatus> EngineModel::accounts() const {
  return snapshot_ ? snapshot_->accounts : std::vector<EngineAccountStatus>{};
}

std::optional<EnginePairing> EngineModel::pairing() const {
  return snapshot_ ? snapshot_->pairing : std::nullopt;
}

std::vector<EngineHandleSummary> EngineModel::handles() const {
  return snapshot_ ? snapshot_->handles : std::vector<EngineHandleSummary>{};
}

bool EngineModel::hasLinkedAccount() const {
  if (!snapshot_) return false;
  return std::any_of(snapshot_->accounts.begin(), snapshot_->accounts.end(),
                     [](const EngineAccountStatus& a) { return !a.isSignedOut(); });
}

namespace AccountWords {

namespace {

// "some_new_state" → "Some New State".
std::string capitalisedWords(const std::string& state) {
  std::string out;
  bool start = true;
  for (char c : state) {
    if (c == '_') {
      out += ' ';
      start = true;
      continue;
    }
    // std::toupper and std::tolower are undefined for negative values, which a plain char can hold
    // in non-ASCII text.
    auto u = static_cast<unsigned char>(c);
    out += static_cast<char>(start ? std::toupper(u) : std::tolower(u));
    start = c == ' ';
  }
  return out;
}

}  // namespace

std::string state(const EngineAccountStatus& status) {
  const auto known = status.state.known();
  if (!known) return capitalisedWords(status.state.text());
  switch (*known) {
    case ConnectionState::connected:
    case ConnectionState::connecting:
      // Progress replaces the wording of both states: 42 gives "Syncing history · 42%" whether
      // connected or still connecting.
      if (status.historyProgress)
        return "Syncing history · " + std::to_string(*status.historyProgress) + "%";
      return *known == ConnectionState::connected ? "Connected" : "Connecting…";
    case ConnectionState::disconnected:
      return "Disconnected";
    case ConnectionState::loggedOut:
      return "Signed out";
    case ConnectionState::streamReplaced:
      return "Replaced by another connection";
    case ConnectionState::temporarilyBanned:
      return "Temporarily banned by WhatsApp";
    case ConnectionState::connectFailure:
    // These two have no wording of their own and leave the switch to be shown like an unknown
    // state, from their text.
    case ConnectionState::clientOutdated:
      break;
  }
  return capitalisedWords(status.state.text());
}

Tone tone(const EngineAccountStatus& status) {
  // An unknown state is treated as connectFailure and so ends in the default, the bad tone.
  switch (status.state.known().value_or(ConnectionState::connectFailure)) {
    case ConnectionState::connected:
      // The presence of a progress value decides, not its size, so 0% also counts as busy.
      return status.historyProgress ? Tone::busy : Tone::good;
    case ConnectionState::connecting:
      return Tone::busy;
    case ConnectionState::loggedOut:
      return Tone::quiet;
    default:
      return Tone::bad;
  }
}

}  // namespace AccountWords

namespace ActivityWords {

std::string outcome(std::string_view code) {
  // The fixed wordings come first because they take precedence over the general meaning() of the
  // same code; a code unknown to both is shown as it is.
  if (code == "ok") return "Done";
  if (code == "E_DENIED") return "Denied";
  if (code == "E_NEEDS_APPROVAL") return "Not answered";
  if (code == "E_PAUSED") return "Stopped by you";
  if (code == "E_CHAT_UNKNOWN") return "No such chat";
  if (code == "E_NOT_READABLE") return "Not readable";
  if (auto known = fromRawValue<ErrorCode>(code)) return std::string(meaning(*known));
  return std::string(code);
}

std::string tool(const std::string& name) {
  const auto& tools = Catalogue::tools();
  auto found = std::find_if(tools.begin(), tools.end(),
                            [&](const ToolDefinition& t) { return t.name() == name; });
  if (found != tools.end()) return found->title();
  std::string shown = name;
  const std::string prefix = "parlorix_";
  // Searching resumes where the text was cut, as the rest has moved up to that place:
  // "parlorix_a_parlorix_b" becomes "a_parlorix_b", then "a_b".
  for (auto at = shown.find(prefix); at != std::string::npos; at = shown.find(prefix, at))
    shown.erase(at, prefix.size());
  return shown;
}

std::string line(const Store::ActivityRow& row, Date now) {
  std::vector<std::string> parts;
  // A denied call with neither agent nor chat reads "An agent", the tool's title, "Denied" and the
  // age.
  parts.push_back(row.agent.value_or("An agent"));
  parts.push_back(tool(row.tool));
  if (row.chat) parts.push_back(*row.chat);
  if (row.outcome != "ok") parts.push_back(outcome(row.outcome));
  parts.push_back(ago(wholeSeconds(row.at, now)));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " · ";
    out += parts[i];
  }
  return out;
}

}  // namespace ActivityWords

}  // namespace parlorix
