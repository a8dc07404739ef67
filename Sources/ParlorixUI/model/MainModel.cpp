/*
 * Holds the main window's state and refreshes it from the engine through one chain of callbacks,
 * each step starting the next. A load begins in reload(), notes the current selections, then
 * fetches defaults, chats and contacts, reads, the agent chat's chats, the suggestion, the
 * activity log and missing chat names, ending in finishLoad(). Account, agent and chat results are
 * stored only if their selection still matches the noted one. Edits go to the engine through
 * change(), which reloads afterwards instead of patching local state. Listeners are told after a
 * stored value differs, and derived values are computed on demand from the loaded fields.
 */
#include "ParlorixUI/model/MainModel.hpp"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <set>

namespace parlorix {

namespace {

// Passed to the engine with each request for reads.
constexpr std::int64_t readsLimit = 2000;
// Used for both the full log and the log of one agent chat, so each gets its own allowance.
constexpr std::int64_t activityLimit = 500;

// Keeps the order of the list, so comparing two results also notices a mere reordering.
std::vector<std::string> idsOf(const std::vector<EngineHandleSummary>& handles) {
  std::vector<std::string> ids;
  for (const auto& handle : handles)
    ids.push_back(handle.id);
  return ids;
}

QString lowered(const std::string& text) {
  return QString::fromStdString(text).toLower();
}

// Spaces and tabs only: a line break in the search field is kept.
std::string trimmedBlanks(const std::string& text) {
  // A search of blanks alone becomes empty, which visibleChats() treats as no search; "  ann b\t"
  // becomes "ann b".
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Stands in for a missing time, so that chats without one sort last when the newest go first.
Date distantPast() {
  return Date::min();
}

}  // namespace

template <typename F>
auto MainModel::guarded(F run) {
  // The callback holds only a weak reference to alive_, which the model owns. Once the model is
  // destroyed the reference expires and `run`, with the `this` it captured, is not touched. It is
  // mutable because some callbacks move their captured lists out.
  return [alive = std::weak_ptr<bool>(alive_), run = std::move(run)](auto&&... args) mutable {
    if (alive.expired()) return;
    run(std::forward<decltype(args)>(args)...);
  };
}

template <typename T>
void MainModel::assign(T& field, T value) {
  // Stops needless repaints and keeps a listener that writes the same value back from looping. A
  // method that must change several fields under one notification writes them directly and calls
  // changed() itself.
  if (field == value) return;
  field = std::move(value);
  changed();
}

MainModel::MainModel(Ports ports, std::function<void(Act)> act)
    : ports_(std::move(ports)), act_(std::move(act)) {
  // Taken before listening, so the first engine notification is compared with the real starting
  // list.
  handleIds_ = idsOf(handles());
  // This listener is not removed when the model goes; the expired reference turns it into a no-op
  // instead.
  ports_.engineModel.listeners.push_back(
      [alive = std::weak_ptr<bool>(alive_), this](const auto&, const auto&) {
        if (alive.expired()) return;
        auto ids = idsOf(handles());
        bool idsChanged = ids != handleIds_;
        handleIds_ = std::move(ids);
        changed();
        // Runs after the new ids are stored and listeners are told. If the selected agent chat has
        // ended, this picks another and loads it; if the list was only reordered, the selection
        // stays.
        if (idsChanged && page_ == Page::agents) keepAgentSelection();
      });
}

MainModel::~MainModel() = default;

int MainModel::listen(std::function<void()> changed) {
  // Numbers count up and are not handed out again, so a late unlisten() cannot remove someone
  // else's listener.
  int token = nextListener_++;
  listeners_.emplace(token, std::move(changed));
  return token;
}

void MainModel::unlisten(int token) {
  listeners_.erase(token);
}

void MainModel::changed() {
  // A listener may unlisten itself or another while being told.
  auto listeners = listeners_;
  // Walks the copy but checks the live map before each call, so a listener removed during this
  // round is skipped. One added during the round waits for the next change.
  for (auto& [token, listener] : listeners)
    if (listeners_.count(token)) listener();
}

void MainModel::setPage(Page page) {
  assign(page_, page);
}
void MainModel::setLinking(bool linking) {
  assign(linking_, linking);
}
void MainModel::setSearch(std::string search) {
  assign(search_, std::move(search));
}
void MainModel::setFilter(std::optional<Reach> filter) {
  assign(filter_, filter);
}
void MainModel::setSort(ChatSort sort) {
  assign(sort_, sort);
}
void MainModel::setActivityHandle(std::optional<std::string> handle) {
  assign(activityHandle_, std::move(handle));
}
void MainModel::setShown(bool shown) {
  // Tells no listeners and loads nothing. Hiding reaches the Schedule page at once, while showing
  // reaches it through the next reload(), so the caller must reload after showing.
  shown_ = shown;
  if (!shown && ports_.scheduled) ports_.scheduled->setShown(false);
}

void MainModel::setSelectedAgent(std::optional<std::string> id) {
  // Both fields change before the single notification, so no listener sees the new agent chat
  // paired with the old one's chats.
  if (id == selectedAgent_) return;
  selectedAgent_ = std::move(id);
  agentChats_.clear();
  changed();
}

void MainModel::setAccount(std::optional<std::string> account) {
  assign(account_, std::move(account));
}

// ---- Loading ----

void MainModel::reload() {
  // A hidden window loads nothing; selections made meanwhile are kept and used by the next reload
  // once it is shown.
  if (!shown_) return;
  if (ports_.scheduled) {
    ports_.scheduled->setShown(true);
    ports_.scheduled->reload();
  }
  // One chain runs at a time. Requests during a load collapse into a single rerun: three calls
  // while loading cause one more load, which sees the latest selections.
  if (loading_) {
    again_ = true;
    return;
  }
  // Set before chooseAccount(), which may notify listeners; a reload from one of them then queues
  // instead of starting a second chain.
  loading_ = true;
  chooseAccount();
  // The selections are copied after the account was chosen, so later steps can tell whether the
  // person moved on.
  runLoad(Noted{account_, selectedAgent_, selectedChat_});
}

void MainModel::chooseAccount() {
  auto accounts = ports_.engineModel.accounts();
  auto listed = [&](const std::string& id) {
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](const EngineAccountStatus& a) { return a.account == id; });
  };
  // An account that is still listed is kept even if signed out. Otherwise the first signed-in
  // account is taken, then the first of any kind, then none.
  if (account_ && listed(*account_)) return;
  std::optional<std::string> chosen;
  auto linked = std::find_if(accounts.begin(), accounts.end(),
                             [](const EngineAccountStatus& a) { return !a.isSignedOut(); });
  if (linked != accounts.end())
    chosen = linked->account;
  else if (!accounts.empty())
    chosen = accounts.front().account;
  assign(account_, chosen);
}

void MainModel::runLoad(Noted noted) {
  ports_.engine.privacyDefaults(
      guarded([this, noted](PrivacyDefaults defaults, std::exception_ptr error) {
        // A failed request keeps the defaults from the last load, and the chain goes on. Each step
        // must continue on failure, or loading_ would stay set and later reloads would only queue.
        if (!error) assign(defaults_, std::move(defaults));
        loadChats(noted);
      }));
}

void MainModel::loadChats(Noted noted) {
  // Without an account there is nothing to ask for, so both lists are emptied and the chain skips
  // ahead to the reads.
  if (!noted.account) {
    assign(chats_, {});
    assign(people_, {});
    loadReads(noted);
    return;
  }
  ports_.engine.personChats(*noted.account, guarded([this, noted](std::vector<PersonChat> chats,
                                                                  std::exception_ptr error) {
    // Unlike the defaults and the reads, a failed chat or contact request counts as an empty list.
    if (error) chats.clear();
    ports_.engine.personContacts(*noted.account, guarded([this, noted, chats = std::move(chats)](
                                                             std::vector<PersonContact> contacts,
                                                             std::exception_ptr error) mutable {
      if (error) contacts.clear();
      // If another phone was chosen meanwhile, both lists are dropped here, but the remaining
      // steps still run.
      if (account_ == noted.account) {
        assign(chats_, std::move(chats));
        std::map<std::string, PersonReach> people;
        // The same person under two accounts: the first listed wins.
        for (const auto& contact : contacts)
          if (contact.rule) people.emplace(contact.key.jid, *contact.rule);
        assign(people_, std::move(people));
        // Deselects a chat the new list no longer holds. The noted chat then differs from the
        // selection, so its suggestion is dropped when it arrives.
        if (selectedChat_ && std::none_of(chats_.begin(), chats_.end(), [&](const PersonChat& c) {
              return c.key == *selectedChat_;
            }))
          assign(selectedChat_, std::optional<ChatKey>{});
      }
      loadReads(noted);
    }));
  }));
}

void MainModel::loadReads(Noted noted) {
  ports_.engine.chatReads(readsLimit,
                          guarded([this, noted](ChatReads reads, std::exception_ptr error) {
                            // On failure the earlier reads stay in place.
                            if (!error) assign(reads_, std::move(reads));
                            loadAgent(noted);
                          }));
}

void MainModel::loadAgent(Noted noted) {
  if (!noted.agent) {
    assign(agentChats_, {});
    loadSuggestion(noted);
    return;
  }
  ports_.engine.allowedChats(
      *noted.agent, guarded([this, noted](std::vector<PersonChat> chats, std::exception_ptr error) {
        if (error) chats.clear();
        // The answer belongs to the noted agent chat and is ignored if another was selected during
        // the request.
        if (selectedAgent_ == noted.agent) assign(agentChats_, std::move(chats));
        loadSuggestion(noted);
      }));
}

void MainModel::loadSuggestion(Noted noted) {
  // The last leg, shared by both paths below: activity and names first, then finishLoad().
  auto next = [this] { loadActivity([this] { finishLoad(); }); };
  if (!noted.chat) {
    assign(suggestion_, {});
    next();
    return;
  }
  ports_.engine.suggestion(*noted.chat,
                           guarded([this, noted, next](std::optional<Store::DraftRow> draft) {
                             // Storing a late draft for another chat would let sendSuggestion()
                             // send it to the wrong one.
                             if (selectedChat_ == noted.chat) assign(suggestion_, std::move(draft));
                             next();
                           }));
}

void MainModel::finishLoad() {
  // Cleared before the rerun, since reload() would otherwise just set again_ once more.
  loading_ = false;
  if (again_) {
    again_ = false;
    reload();
  }
}

void MainModel::loadActivity(std::function<void()> done) {
  // Lets callers outside the chain refresh the log alone; loading_ is not involved.
  if (!done) done = [] {};
  ports_.engine.activity(
      activityLimit, std::nullopt,
      guarded([this, done](std::vector<Store::ActivityRow> rows, std::exception_ptr error) {
        if (error) rows.clear();
        assign(activity_, std::move(rows));
        // The filter is read when the full log arrives. Without one, the filtered list is simply
        // the same rows.
        if (!activityHandle_) {
          assign(filteredActivity_, activity_);
          loadNames(done);
          return;
        }
        // Asks the engine again rather than picking from activity_, whose rows are limited across
        // all agent chats together.
        ports_.engine.activity(
            activityLimit, activityHandle_,
            guarded([this, done](std::vector<Store::ActivityRow> rows, std::exception_ptr error) {
              if (error) rows.clear();
              assign(filteredActivity_, std::move(rows));
              loadNames(done);
            }));
      }));
}

void MainModel::loadNames(std::function<void()> done) {
  // Collects each chat reference once, and only those not named yet. Names already known are kept
  // and not asked for again.
  std::set<std::string> refs;
  for (const auto* rows : {&activity_, &filteredActivity_})
    for (const auto& row : *rows)
      if (row.chat && !chatNames_.count(*row.chat)) refs.insert(*row.chat);
  // Calls `done` directly, so it can run before loadNames() returns.
  if (refs.empty()) {
    done();
    return;
  }
  ports_.engine.personChatNames(
      std::move(refs),
      guarded([this, done](std::map<std::string, std::string> names, std::exception_ptr error) {
        if (!error && !names.empty()) {
          // Merging into a copy gives one comparison and at most one notification for all names. A
          // reference the engine left out is asked for again next time.
          auto merged = chatNames_;
          for (auto& [ref, name] : names)
            merged[ref] = std::move(name);
          assign(chatNames_, std::move(merged));
        }
        done();
      }));
}

void MainModel::choose(Page page) {
  setPage(page);
  // May already start a load for a newly picked agent chat; the reload below then folds into it
  // while it is running.
  if (page == Page::agents) keepAgentSelection();
  reload();
}

void MainModel::selectChat(std::optional<ChatKey> chat) {
  if (chat == selectedChat_) return;
  // The old suggestion goes together with the old selection, because sendSuggestion() pairs
  // whatever both fields hold.
  selectedChat_ = std::move(chat);
  suggestion_.reset();
  changed();
  reload();
}

void MainModel::choosePhone(const std::string& account) {
  if (account_ == account) return;
  // Selection, list and account change under one notification, so the old phone's chats are not
  // shown under the new one.
  account_ = account;
  selectedChat_.reset();
  chats_.clear();
  changed();
  reload();
}

void MainModel::selectAgent(const std::string& id) {
  // Choosing the selected agent chat again does not reload.
  if (selectedAgent_ == id) return;
  setSelectedAgent(id);
  reload();
}

void MainModel::keepAgentSelection() {
  auto list = handles();
  if (selectedAgent_ && std::any_of(list.begin(), list.end(), [&](const EngineHandleSummary& h) {
        return h.id == *selectedAgent_;
      }))
    return;
  // With no agent chats at all, the selection is left as it is and selectedHandle() finds nothing
  // for it.
  if (list.empty()) return;
  selectAgent(list.front().id);
}

// ---- Derived values ----

std::size_t MainModel::count(Reach reach) const {
  // Counts all loaded chats of the account, regardless of search and filter.
  return static_cast<std::size_t>(std::count_if(
      chats_.begin(), chats_.end(), [&](const PersonChat& c) { return c.reach == reach; }));
}

bool MainModel::personHidden(const PersonChat& chat) const {
  // The rule concerns a person, so a group does not count as hidden this way whatever its own
  // reach.
  if (chat.isGroup) return false;
  auto it = people_.find(chat.key.jid);
  return it != people_.end() && it->second == PersonReach::hidden;
}

std::optional<PersonChat> MainModel::openChat() const {
  // Yields a copy, or nothing while the list is empty or lacks the selected chat.
  if (!selectedChat_) return std::nullopt;
  for (const auto& chat : chats_)
    if (chat.key == *selectedChat_) return chat;
  return std::nullopt;
}

std::vector<ChatRead> MainModel::readsOf(const ChatKey& key) const {
  auto it = reads_.find(key);
  return it == reads_.end() ? std::vector<ChatRead>{} : it->second;
}

std::optional<ChatRead> MainModel::latestRead(const ChatKey& key) const {
  auto it = reads_.find(key);
  if (it == reads_.end() || it->second.empty()) return std::nullopt;
  // Takes the first entry as the latest, so this depends on the order the engine delivers.
  return it->second.front();
}

std::vector<PersonChat> MainModel::visibleChats() const {
  // Search and filter both have to match; the sorts are stable, so ties keep the engine's order.
  QString query = lowered(trimmedBlanks(search_));
  std::vector<PersonChat> kept;
  for (const auto& chat : chats_) {
    if (!query.isEmpty() && !lowered(chat.name).contains(query)) continue;
    if (filter_ && chat.reach != *filter_) continue;
    kept.push_back(chat);
  }
  auto lastMessage = [](const PersonChat& c) { return c.lastMessageAt.value_or(distantPast()); };
  switch (sort_) {
    case ChatSort::lastRead: {
      // Chats no agent has read go last, ordered among themselves by last message. With A read at
      // 10:00, B unread with a message at 12:00 and C unread with one at 9:00, the order is A, B,
      // C.
      auto readAt = [this](const PersonChat& c) {
        auto read = latestRead(c.key);
        return read ? read->at : distantPast();
      };
      std::stable_sort(kept.begin(), kept.end(), [&](const PersonChat& a, const PersonChat& b) {
        auto ra = readAt(a), rb = readAt(b);
        if (ra != rb) return ra > rb;
        return lastMessage(a) > lastMessage(b);
      });
      break;
    }
    case ChatSort::lastMessage:
      std::stable_sort(kept.begin(), kept.end(), [&](const PersonChat& a, const PersonChat& b) {
        return lastMessage(a) > lastMessage(b);
      });
      break;
    case ChatSort::name:
      std::stable_sort(kept.begin(), kept.end(), [](const PersonChat& a, const PersonChat& b) {
        return nameBefore(a.name, b.name);
      });
      break;
  }
  return kept;
}

std::string MainModel::summary() const {
  const std::string dot = " · ";
  const auto& snapshot = ports_.engineModel.snapshot();
  switch (page_) {
    case Page::agents: {
      // Zero counts of working and waiting are left out: three agent chats with one working give
      // "3 open · 1 working". No snapshot reads as "0 open".
      std::string text = std::to_string(snapshot ? snapshot->handles.size() : 0) + " open";
      if (snapshot && snapshot->working > 0)
        text += dot + std::to_string(snapshot->working) + " working";
      if (snapshot && snapshot->waiting > 0)
        text += dot + std::to_string(snapshot->waiting) + " waiting for you";
      if (snapshot && snapshot->paused) text += dot + "stopped by you";
      return text;
    }
    case Page::chats: {
      std::string text;
      // Here zero counts are shown too, so the line keeps its four parts.
      for (Reach reach : {Reach::readable, Reach::ask, Reach::listed, Reach::hidden}) {
        if (!text.empty()) text += dot;
        text +=
            std::to_string(count(reach)) + " " + lowered(std::string(title(reach))).toStdString();
      }
      return text;
    }
    case Page::scheduled: {
      std::size_t waiting = ports_.scheduled ? ports_.scheduled->waitingCount() : 0;
      return waiting == 0 ? "Nothing waiting" : std::to_string(waiting) + " waiting";
    }
    case Page::activity:
      return "Kept for 90 days · never message text";
  }
  return {};
}

std::vector<EngineHandleSummary> MainModel::handles() const {
  auto list = ports_.engineModel.handles();
  // Sorts a copy on each call; agent chats last used at the same moment keep the snapshot's order.
  std::stable_sort(list.begin(), list.end(),
                   [](const EngineHandleSummary& a, const EngineHandleSummary& b) {
                     return a.lastUsed > b.lastUsed;
                   });
  return list;
}

std::optional<EngineHandleSummary> MainModel::selectedHandle() const {
  if (!selectedAgent_) return std::nullopt;
  for (const auto& handle : ports_.engineModel.handles())
    if (handle.id == *selectedAgent_) return handle;
  return std::nullopt;
}

bool MainModel::canSend(const ChatKey& key) const {
  // An account the engine does not list counts as unable to send.
  for (const auto& account : ports_.engineModel.accounts())
    if (account.account == key.account.text()) return !account.isSignedOut();
  return false;
}

std::vector<Store::ActivityRow> MainModel::recent(const std::string& handle) const {
  std::vector<Store::ActivityRow> rows;
  // Searches only the loaded rows, so an agent chat whose entries fall outside the limit gets
  // fewer than three, or none.
  for (const auto& row : activity_) {
    if (row.handle != handle) continue;
    rows.push_back(row);
    if (rows.size() == 3) break;
  }
  return rows;
}

// ---- Changes ----

void MainModel::report(const std::string& title, std::exception_ptr error) {
  ports_.alerts.warn(title, problemText(error));
}

void MainModel::change(std::string title,
                       std::function<void(MainEnginePort&, MainEnginePort::Finished)> work) {
  // Every edit takes this path. Nothing changes locally beforehand, so a refused edit needs no
  // undoing.
  work(ports_.engine, guarded([this, title](std::exception_ptr error) {
         // The alert is modal: the reload waits until the person dismissed
         // it, then shows what the engine really holds.
         if (error) report(title, error);
         reload();
       }));
}

void MainModel::setRule(const EngineHandleSummary& handle, Action action, ActionRule rule) {
  std::optional<ActionRule> stored;
  // A rule equal to the default is stored as none, so it keeps following the default. If the
  // default is ask, choosing ask stores nothing and choosing block stores block.
  if (rule != defaults_.rule(action)) stored = rule;
  change("Parlorix could not change the rule",
         [id = handle.id, action, stored](auto& engine, auto done) {
           engine.setHandleRule(id, action, stored, std::move(done));
         });
}

void MainModel::resetRule(const EngineHandleSummary& handle, Action action) {
  change("Parlorix could not reset the rule", [id = handle.id, action](auto& engine, auto done) {
    engine.setHandleRule(id, action, std::nullopt, std::move(done));
  });
}

void MainModel::takeBack(const PersonChat& chat, const EngineHandleSummary& handle) {
  change("Parlorix could not take it back",
         [id = handle.id, key = chat.key](auto& engine, auto done) {
           engine.revokeChat(id, key, std::move(done));
         });
}

void MainModel::rename(const EngineHandleSummary& handle, std::string name) {
  change("Parlorix could not rename it",
         [id = handle.id, name = std::move(name)](auto& engine, auto done) {
           engine.renameHandle(id, name, std::move(done));
         });
}

void MainModel::close(const EngineHandleSummary& handle) {
  Confirmation question{
      "Close the agent chat “" + handle.label + "”?",
      "Its ID stops working, and the chats and rules you gave it end with it. Anything it is "
      "waiting on is declined.",
      "Close Agent Chat", true, "Cancel"};
  // The question blocks until answered; declining leaves the selection and the engine untouched.
  if (!ports_.alerts.ask(question)) return;
  // Deselected before the engine answers, so the detail does not show an agent chat that is being
  // closed.
  if (selectedAgent_ == handle.id) setSelectedAgent(std::nullopt);
  change("Parlorix could not close it",
         [id = handle.id](auto& engine, auto done) { engine.closeHandle(id, std::move(done)); });
}

void MainModel::setReach(const ChatKey& key, ReachChoice choice) {
  change("Parlorix could not change who sees this chat",
         [key, reach = reachOf(choice)](auto& engine, auto done) {
           engine.setChatReach(key, reach, std::move(done));
         });
}

void MainModel::setPerson(const ChatKey& key, bool hidden) {
  // Showing a person again clears the rule rather than storing another value.
  std::optional<PersonReach> reach;
  if (hidden) reach = PersonReach::hidden;
  change("Parlorix could not change who sees this person", [key, reach](auto& engine, auto done) {
    engine.setPersonReach(key, reach, std::move(done));
  });
}

void MainModel::sendSuggestion() {
  // sending_ also blocks a second press while the first send is under way.
  if (!selectedChat_ || !suggestion_ || sending_) return;
  // Chat and text are copied because the selection may change before the engine answers.
  ChatKey key = *selectedChat_;
  std::string text = suggestion_->text;
  assign(sending_, true);
  ports_.engine.sendAsPerson(key, text, guarded([this, key](std::exception_ptr error) {
                               // A failed send keeps the suggestion for another try. A successful
                               // one clears it only if the same chat is still selected, since
                               // otherwise the field belongs to another chat.
                               if (error) {
                                 report("The suggested reply was not sent", error);
                               } else if (selectedChat_ == key) {
                                 assign(suggestion_, {});
                               }
                               reload();
                               assign(sending_, false);
                             }));
}

void MainModel::dismissSuggestion() {
  if (!selectedChat_) return;
  // Disappears at once, without waiting for the engine, whose answer is ignored.
  assign(suggestion_, {});
  ports_.engine.dismissSuggestion(*selectedChat_, [] {});
}

// ---- Words and orders ----

std::string_view rawValue(MainModel::Page page) {
  // pageFromRaw() matches these words exactly, case included, so each must stay distinct.
  switch (page) {
    case MainModel::Page::agents:
      return "agents";
    case MainModel::Page::chats:
      return "chats";
    case MainModel::Page::scheduled:
      return "scheduled";
    case MainModel::Page::activity:
      return "activity";
  }
  return {};
}

std::string_view rawValue(MainModel::ChatSort sort) {
  switch (sort) {
    case MainModel::ChatSort::lastRead:
      return "lastRead";
    case MainModel::ChatSort::lastMessage:
      return "lastMessage";
    case MainModel::ChatSort::name:
      return "name";
  }
  return {};
}

std::optional<MainModel::Page> pageFromRaw(std::string_view raw) {
  // The pages are listed by hand: a new one must be added here as well, or its word is not
  // recognised.
  for (auto page : {MainModel::Page::agents, MainModel::Page::chats, MainModel::Page::scheduled,
                    MainModel::Page::activity})
    if (rawValue(page) == raw) return page;
  return std::nullopt;
}

std::optional<MainModel::ChatSort> chatSortFromRaw(std::string_view raw) {
  // Also a hand-kept list that must grow with the enum.
  for (auto sort :
       {MainModel::ChatSort::lastRead, MainModel::ChatSort::lastMessage, MainModel::ChatSort::name})
    if (rawValue(sort) == raw) return sort;
  return std::nullopt;
}

std::string_view title(MainModel::Page page) {
  switch (page) {
    case MainModel::Page::agents:
      return "Agents";
    case MainModel::Page::chats:
      return "Chats";
    case MainModel::Page::scheduled:
      return "Scheduled";
    case MainModel::Page::activity:
      return "Activity";
  }
  return {};
}

std::string_view menuTitle(MainModel::ChatSort sort) {
  switch (sort) {
    case MainModel::ChatSort::lastRead:
      return "Last read by an agent";
    case MainModel::ChatSort::lastMessage:
      return "Last message";
    case MainModel::ChatSort::name:
      return "Name";
  }
  return {};
}

std::string_view shortTitle(MainModel::ChatSort sort) {
  // Only this title has a shorter form; the others serve both places.
  return sort == MainModel::ChatSort::lastRead ? "Last read" : menuTitle(sort);
}

bool nameBefore(const std::string& a, const std::string& b) {
  // Built once on first use, so a later change of the system locale has no effect on it.
  static const QCollator collator = [] {
    QLocale locale = QLocale::system();
    // The C locale has no collation of its own: order as in English.
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
    QCollator made(locale);
    // Compares runs of digits as numbers, so "Team 2" goes before "Team 10".
    made.setNumericMode(true);
    made.setCaseSensitivity(Qt::CaseInsensitive);
    return made;
  }();
  // Equal names give false in both directions, as the sort in visibleChats() requires.
  return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
}

namespace AgentWords {

std::string origin(const EngineHandleSummary& handle) {
  std::string text;
  // The client is named only when it adds something to the label. Client "Helper" with label
  // "Trip" gives "Helper · started by the agent"; with label "Helper" the prefix is dropped.
  if (handle.client && !handle.client->empty() && *handle.client != handle.label)
    text = *handle.client + " · ";
  return text + (handle.madeByPerson ? "ID you generated" : "started by the agent");
}

std::string reach(const EngineHandleSummary& handle) {
  auto chats = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " chat" : " chats"); };
  // A limit takes precedence over allowed chats, even at zero: a limit of 1 gives "Limited to 1
  // chat". Without a limit, 2 allowed chats give "2 chats allowed" and 0 points to the settings.
  if (handle.limitedTo) return "Limited to " + chats(*handle.limitedTo);
  if (handle.allowedChats < 1) return "Your Privacy settings";
  return chats(handle.allowedChats) + " allowed";
}

}  // namespace AgentWords

}  // namespace parlorix
