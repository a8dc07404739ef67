// The main window's one model: what it last loaded from the engine (the
// person's defaults, one account's chats and people, who read which chat,
// the selected agent chat's chats, the selected chat's suggested reply and
// the activity log) and the person's choices on its pages. Lives on the
// interface thread; every engine result comes back there and is dropped
// when the selection it was loaded for has changed meanwhile.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/model/MainPorts.hpp"
#include "ParlorixUI/model/ProblemText.hpp"
#include "ParlorixUI/model/ReachChoice.hpp"

namespace parlorix {

class MainModel {
 public:
  using Page = MainPage;
  enum class ChatSort { lastRead, lastMessage, name };

  struct Act {
    enum class Kind { handOver, messages, settings, integrations, showPrompt, stopAll, resume };
    Kind kind;
    // handOver: the chats chosen in advance; messages: at most one.
    std::vector<ChatKey> chats;
    friend bool operator==(const Act&, const Act&) = default;
  };

  struct Ports {
    EngineModel& engineModel;
    MainEnginePort& engine;
    Alerts& alerts;
    // Absent until the Schedule page exists.
    ScheduledPage* scheduled = nullptr;
    Clock now;
  };

  MainModel(Ports ports, std::function<void(Act)> act);
  ~MainModel();
  MainModel(const MainModel&) = delete;
  MainModel& operator=(const MainModel&) = delete;

  EngineModel& engineModel() const { return ports_.engineModel; }
  ScheduledPage* scheduled() const { return ports_.scheduled; }
  Date now() const { return ports_.now(); }
  void act(Act request) const { act_(std::move(request)); }

  // `changed` runs after any observed value or the engine snapshot changed,
  // until `unlisten` with the number `listen` gave.
  int listen(std::function<void()> changed);
  void unlisten(int token);

  // ---- Observed state ----
  Page page() const { return page_; }
  bool linking() const { return linking_; }
  const PrivacyDefaults& defaults() const { return defaults_; }
  const std::optional<std::string>& selectedAgent() const { return selectedAgent_; }
  const std::vector<PersonChat>& agentChats() const { return agentChats_; }
  const std::vector<Store::ActivityRow>& activity() const { return activity_; }
  const std::optional<std::string>& activityHandle() const { return activityHandle_; }
  const std::vector<Store::ActivityRow>& filteredActivity() const { return filteredActivity_; }
  const std::map<std::string, std::string>& chatNames() const { return chatNames_; }
  const std::optional<std::string>& account() const { return account_; }
  const std::vector<PersonChat>& chats() const { return chats_; }
  const std::map<std::string, PersonReach>& people() const { return people_; }
  const ChatReads& reads() const { return reads_; }
  const std::string& search() const { return search_; }
  const std::optional<Reach>& filter() const { return filter_; }
  ChatSort sort() const { return sort_; }
  const std::optional<ChatKey>& selectedChat() const { return selectedChat_; }
  const std::optional<Store::DraftRow>& suggestion() const { return suggestion_; }
  bool sending() const { return sending_; }
  bool shown() const { return shown_; }

  // What the views write directly. Equal values notify nobody.
  void setPage(Page page);
  void setLinking(bool linking);
  void setSearch(std::string search);
  void setFilter(std::optional<Reach> filter);
  void setSort(ChatSort sort);
  void setActivityHandle(std::optional<std::string> handle);
  // Empties the agent chat's chats too when the agent chat changes, so a
  // detail never shows the previous one's chats; the caller reloads.
  void setSelectedAgent(std::optional<std::string> id);
  // Another phone: its chats replace the old ones only after the reload.
  void setAccount(std::optional<std::string> account);
  void setShown(bool shown);
  // The Schedule page's lists changed: the sidebar's count and summary
  // are read again.
  void scheduledChanged() { changed(); }

  // ---- Loading and selection ----
  void reload();
  // `done` runs once the log and the names it needs are in.
  void loadActivity(std::function<void()> done = {});
  void choose(Page page);
  void selectChat(std::optional<ChatKey> chat);
  // The Chats page's phone picker: another phone empties the list at once.
  void choosePhone(const std::string& account);
  // The Agents page's card: another agent chat empties its chats and reloads.
  void selectAgent(const std::string& id);
  // Keeps a selection that still exists; else selects the most recently
  // used agent chat.
  void keepAgentSelection();

  // ---- Derived values ----
  std::size_t count(Reach reach) const;
  bool personHidden(const PersonChat& chat) const;
  std::optional<PersonChat> openChat() const;
  std::vector<PersonChat> visibleChats() const;
  std::string summary() const;
  // The snapshot's agent chats, most recently used first.
  std::vector<EngineHandleSummary> handles() const;
  std::optional<EngineHandleSummary> selectedHandle() const;
  bool canSend(const ChatKey& key) const;
  // The first three rows of the log made by the agent chat.
  std::vector<Store::ActivityRow> recent(const std::string& handle) const;
  std::optional<ChatRead> latestRead(const ChatKey& key) const;
  std::vector<ChatRead> readsOf(const ChatKey& key) const;

  // ---- Changes ----
  void setRule(const EngineHandleSummary& handle, Action action, ActionRule rule);
  void resetRule(const EngineHandleSummary& handle, Action action);
  void takeBack(const PersonChat& chat, const EngineHandleSummary& handle);
  void rename(const EngineHandleSummary& handle, std::string name);
  void close(const EngineHandleSummary& handle);
  void setReach(const ChatKey& key, ReachChoice choice);
  void setPerson(const ChatKey& key, bool hidden);
  void sendSuggestion();
  void dismissSuggestion();

 private:
  struct Noted {
    std::optional<std::string> account;
    std::optional<std::string> agent;
    std::optional<ChatKey> chat;
  };
  void changed();
  template <typename T>
  void assign(T& field, T value);
  void chooseAccount();
  void runLoad(Noted noted);
  void loadChats(Noted noted);
  void loadReads(Noted noted);
  void loadAgent(Noted noted);
  void loadSuggestion(Noted noted);
  void finishLoad();
  void loadNames(std::function<void()> done);
  void change(std::string title,
              std::function<void(MainEnginePort&, MainEnginePort::Finished)> work);
  void report(const std::string& title, std::exception_ptr error);
  // Runs `run` only while this model exists.
  template <typename F>
  auto guarded(F run);

  Ports ports_;
  std::function<void(Act)> act_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 0;
  std::vector<std::string> handleIds_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Page page_ = Page::agents;
  bool linking_ = false;
  PrivacyDefaults defaults_;
  std::optional<std::string> selectedAgent_;
  std::vector<PersonChat> agentChats_;
  std::vector<Store::ActivityRow> activity_;
  std::optional<std::string> activityHandle_;
  std::vector<Store::ActivityRow> filteredActivity_;
  std::map<std::string, std::string> chatNames_;
  std::optional<std::string> account_;
  std::vector<PersonChat> chats_;
  std::map<std::string, PersonReach> people_;
  ChatReads reads_;
  std::string search_;
  std::optional<Reach> filter_;
  ChatSort sort_ = ChatSort::lastRead;
  std::optional<ChatKey> selectedChat_;
  std::optional<Store::DraftRow> suggestion_;
  bool sending_ = false;
  bool shown_ = false;
  bool loading_ = false;
  bool again_ = false;
};

std::string_view rawValue(MainModel::Page page);
std::string_view rawValue(MainModel::ChatSort sort);
std::optional<MainModel::Page> pageFromRaw(std::string_view raw);
std::optional<MainModel::ChatSort> chatSortFromRaw(std::string_view raw);
std::string_view title(MainModel::Page page);
// The order menu's item and its short label.
std::string_view menuTitle(MainModel::ChatSort sort);
std::string_view shortTitle(MainModel::ChatSort sort);

// Orders chat names the way the file manager does: by the person's locale,
// ignoring case, runs of digits by their value. True when `a` goes first.
bool nameBefore(const std::string& a, const std::string& b);

// How an agent chat is described on its card and in its detail.
namespace AgentWords {
std::string origin(const EngineHandleSummary& handle);
std::string reach(const EngineHandleSummary& handle);
}  // namespace AgentWords

}  // namespace parlorix
