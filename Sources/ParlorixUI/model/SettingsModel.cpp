/*
 * Fills the settings window's state from stored defaults and engine reads, and sends the person's
 * edits back. show() and choose() start a reload, a chain of engine calls in which each answer
 * starts the next. Edits that the engine stores go through change(), which queues them, runs one
 * at a time and reloads after each. Both share epoch_: a change raises it, and a reading begun
 * under an older value is not shown. Callbacks also check the alive_ token, so answers that come
 * after the model is gone are dropped.
 */
#include "ParlorixUI/model/SettingsModel.hpp"

#include <utility>

namespace parlorix {

bool scheduledNoticesOn(const Defaults& defaults) {
  return defaults.boolean(SettingsKeys::scheduledNotices).value_or(true);
}

SettingsActions::SettingsActions(SettingsModel* owner, std::weak_ptr<bool> alive,
                                 std::function<void(std::string)> showAgent)
    : owner_(owner), alive_(std::move(alive)), showAgent_(std::move(showAgent)) {}

// Null once the model's token is gone, so an action kept longer than the model does nothing.
SettingsModel* SettingsActions::owner() const {
  return alive_.expired() ? nullptr : owner_;
}

void SettingsActions::change(std::string failureTitle, Operation operation) const {
  if (auto* window = owner()) window->change(std::move(failureTitle), std::move(operation));
}

void SettingsActions::setAutomaticUpdates(bool on) const {
  auto* window = owner();
  if (!window) return;
  // The updater may be absent; the shown switch is set either way.
  if (auto* updates = window->updates()) updates->setAutomaticallyChecks(on);
  window->state().setAutomaticUpdates(on);
}

void SettingsActions::showAgent(const std::string& handle) const {
  if (owner() && showAgent_) showAgent_(handle);
}

SettingsModel::SettingsModel(Ports ports) : ports_(std::move(ports)) {
  state_.setPresence(Presences::current(ports_.defaults));
  state_.setAppearance(Appearance::current(ports_.defaults));
  state_.setScheduledNotices(scheduledNoticesOn(ports_.defaults));
  // With no snapshot yet, or no accounts in it, the window opens on the phones page.
  const auto& snapshot = ports_.engineModel.snapshot();
  state_.setPage(snapshot && !snapshot->accounts.empty() ? SettingsPage::integrations
                                                         : SettingsPage::phones);
}

SettingsModel::~SettingsModel() {
  *alive_ = false;
}

// The cast lets a const model hand out actions that change it, so the model object itself must not
// be declared const.
SettingsActions SettingsModel::actions() const {
  return SettingsActions(const_cast<SettingsModel*>(this), alive_, ports_.showAgent);
}

void SettingsModel::show(std::optional<SettingsPage> page) {
  if (page) state_.setPage(*page);
  // Read again at each show, because these values may have been changed elsewhere since the model
  // was built.
  state_.setPresence(Presences::current(ports_.defaults));
  state_.setAppearance(Appearance::current(ports_.defaults));
  state_.setScheduledNotices(scheduledNoticesOn(ports_.defaults));
  updatesChanged();
  reload();
  auto& frame = ports_.frame;
  frame.setMinimumContentSize(SettingsFrame::minimumSize);
  WindowSize size = frame.contentSize();
  // One side below the minimum is enough to set the full default size, width and height together.
  if (size.width < SettingsFrame::minimumSize.width ||
      size.height < SettingsFrame::minimumSize.height)
    frame.setContentSize(SettingsFrame::contentSize);
  // A window already on screen keeps its place.
  if (!frame.isVisible()) frame.center();
  frame.bringForward();
}

void SettingsModel::choose(SettingsPage page) {
  state_.setPage(page);
  reload();
}

void SettingsModel::updatesChanged() {
  auto* updates = ports_.updates;
  if (!updates) return;
  state_.setAutomaticUpdates(updates->automaticallyChecks());
  state_.setUpdateVersion(updates->offered());
}

// One reload's reading: the accounts as they were when it began, and the
// rules collected so far.
struct SettingsModel::Reading {
  // The value of epoch_ when the reading began; a later change() makes the two differ.
  std::uint64_t epoch = 0;
  std::vector<std::string> accounts;
  std::vector<Engine::PersonChat> chats;
  std::vector<Engine::PersonContact> people;
};

void SettingsModel::reload() {
  auto reading = std::make_shared<Reading>();
  reading->epoch = epoch_;
  // The account ids are copied, so the walk by index stays valid if the snapshot is replaced
  // during the reads. Without a snapshot the list is empty and the account step ends at once.
  if (const auto& snapshot = ports_.engineModel.snapshot())
    for (const auto& account : snapshot->accounts)
      reading->accounts.push_back(account.account);
  std::weak_ptr<bool> alive = alive_;
  ports_.engine.privacyDefaults(
      [this, alive, reading](PrivacyDefaults defaults, std::exception_ptr error) {
        if (alive.expired()) return;
        // An unreadable record keeps what is shown.
        if (!error && current(reading->epoch)) state_.setDefaults(std::move(defaults));
        // Goes on after a failed or outdated answer too, so one unreadable record does not stop
        // the later ones from being read.
        readAccounts(reading, 0);
      });
}

// Reads one account's chats, then its contacts, then calls itself with the next index. Rules
// gather in `reading` and are shown together after the last account, so the window does not show a
// half-read list. With no accounts the first call sets both lists to empty.
void SettingsModel::readAccounts(std::shared_ptr<Reading> reading, std::size_t index) {
  if (index == reading->accounts.size()) {
    // The rules are dropped if an edit came during the walk, since they may predate it; the reload
    // after that edit's write brings new ones.
    if (current(reading->epoch)) {
      state_.setChatRules(std::move(reading->chats));
      state_.setPersonRules(std::move(reading->people));
    }
    readRest(reading);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  const std::string& account = reading->accounts[index];
  ports_.engine.personChats(
      account, [this, alive, reading, index, account](std::vector<Engine::PersonChat> chats,
                                                      std::exception_ptr error) {
        if (alive.expired()) return;
        // One account that cannot be read adds nothing; the others still do.
        if (!error)
          for (auto& chat : chats)
            if (chat.rule) reading->chats.push_back(std::move(chat));
        ports_.engine.personContacts(
            account, [this, alive, reading, index](std::vector<Engine::PersonContact> people,
                                                   std::exception_ptr error) {
              if (alive.expired()) return;
              if (!error)
                for (auto& person : people)
                  if (person.rule) reading->people.push_back(std::move(person));
              readAccounts(reading, index + 1);
            });
      });
}

void SettingsModel::readRest(std::shared_ptr<Reading> reading) {
  std::weak_ptr<bool> alive = alive_;
  ports_.engine.idleLimit([this, alive, reading](IdleLimit limit, std::exception_ptr error) {
    if (alive.expired()) return;
    // Each setting is checked for itself, so an edit made between the two answers drops only the
    // later one.
    if (!error && current(reading->epoch)) state_.setIdleLimit(limit);
    ports_.engine.mediaTextSettings(
        [this, alive, reading](MediaTextSettings settings, std::exception_ptr error) {
          if (alive.expired()) return;
          if (!error && current(reading->epoch)) state_.setMediaText(std::move(settings));
        });
  });
}

void SettingsModel::change(std::string failureTitle, SettingsActions::Operation operation) {
  // Raised when the edit is queued, not when it runs, so a reading already under way cannot put
  // the old values back on screen.
  ++epoch_;
  queue_.push_back({std::move(failureTitle), std::move(operation)});
  // While a write runs the new one only waits; the callback in runNext() takes it up.
  if (!running_) runNext();
}

void SettingsModel::runNext() {
  if (queue_.empty()) return;
  running_ = true;
  // Taken out of the queue before it runs, and shared with the callback, which keeps the operation
  // and its failure title alive until the answer comes.
  auto write = std::make_shared<Write>(std::move(queue_.front()));
  queue_.pop_front();
  std::weak_ptr<bool> alive = alive_;
  write->operation(ports_.engine, [this, alive, write](std::exception_ptr error) {
    if (alive.expired()) return;
    // A failed write is reported and then left behind; the writes queued after it still run.
    if (error) ports_.alerts.warn(write->failureTitle, problemText(error));
    running_ = false;
    // The reload reads what this write left only when nothing else waits;
    // otherwise the last write's reload does.
    reload();
    runNext();
  });
}

// Shows the edit at once and saves it afterwards. Each write carries its own copy of the whole
// record, so two quick edits queue two records, the second built on the first. After a failed
// save, the reload in runNext() reads the stored values again.
void SettingsModel::setDefaults(const std::function<void(PrivacyDefaults&)>& edit) {
  PrivacyDefaults edited = state_.defaults();
  edit(edited);
  // Raised before the new values are shown, so they are never on screen under an epoch that an
  // older reading still matches.
  ++epoch_;
  state_.setDefaults(edited);
  change("Parlorix could not save your settings",
         [edited](SettingsEnginePort& engine, SettingsEnginePort::Finished done) {
           engine.setPrivacyDefaults(edited, std::move(done));
         });
}

std::string accountDisplayName(const EngineAccountStatus& account) {
  if (account.pushName) return *account.pushName;
  if (account.businessName) return *account.businessName;
  return account.account;
}

Confirmation unlinkConfirmation(const EngineAccountStatus& account) {
  return {"Unlink " + accountDisplayName(account) + "?",
          "Parlorix leaves " + account.account +
              "’s Linked Devices on the phone. The messages it stored stay on this computer, "
              "and agents can still read them as your Privacy settings allow, until you delete "
              "the account. Nothing can be sent from it until you link it again.",
          "Unlink", true, "Cancel"};
}

Confirmation deleteConfirmation(const EngineAccountStatus& account) {
  std::string detail = "Every message, chat and contact Parlorix stored for " + account.account +
                       " is deleted from this computer";
  // A signed-out account has no link left to remove, so the sentence leaves that step out.
  if (!account.isSignedOut()) detail += ", and Parlorix unlinks from the phone first";
  detail += ". This can’t be undone. Your phone and WhatsApp keep their own copies.";
  return {"Delete " + accountDisplayName(account) + " and its stored messages?", detail, "Delete",
          true, "Cancel"};
}

void SettingsModel::unlink(const EngineAccountStatus& account) {
  if (!ports_.alerts.ask(unlinkConfirmation(account))) return;
  change("Parlorix could not unlink " + account.account,
         [id = account.account](SettingsEnginePort& engine, SettingsEnginePort::Finished done) {
           engine.unlink(id, std::move(done));
         });
}

void SettingsModel::deleteAccount(const EngineAccountStatus& account) {
  // The question comes before change(), so a refusal queues nothing and leaves running reads
  // valid.
  if (!ports_.alerts.ask(deleteConfirmation(account))) return;
  change("Parlorix could not delete " + account.account,
         [id = account.account](SettingsEnginePort& engine, SettingsEnginePort::Finished done) {
           engine.deleteAccount(id, std::move(done));
         });
}

}  // namespace parlorix
