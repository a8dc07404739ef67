// "Generate New Agent ID": the person's choices for a new session handle
// (what it is for, and whether it is limited to chosen chats), the chats to
// choose from, and the copy of the new ID with the words that say how long
// it works. The engine makes the handle; a handle it cannot make is
// reported, and no ID is copied.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/Handles.hpp"

namespace parlorix {

// The engine's calls the window makes; `done` runs later on the interface
// thread.
class HandOverPort {
 public:
  virtual ~HandOverPort() = default;
  virtual void personChats(
      const std::string& account,
      std::function<void(std::vector<Engine::PersonChat>, std::exception_ptr)> done) = 0;
  virtual void idleLimit(std::function<void(IdleLimit)> done) = 0;
  virtual void handOver(std::optional<std::string> purpose,
                        std::optional<std::vector<ChatKey>> limitedTo,
                        std::function<void(std::string token, std::exception_ptr)> done) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void setText(const std::string& text) = 0;
};

class HandOverState {
 public:
  HandOverState(HandOverPort& engine, Clipboard& clipboard);
  ~HandOverState();
  HandOverState(const HandOverState&) = delete;
  HandOverState& operator=(const HandOverState&) = delete;

  // A fresh form with the chats preselected (limited exactly when there
  // are some), then the chats of every account and the idle limit.
  void show(const std::vector<ChatKey>& limitedTo, const std::vector<std::string>& accounts);
  // Makes the ID and puts it on the clipboard.
  void copy();

  std::string purpose;
  bool limited = false;
  std::set<ChatKey> chosen;
  std::string search;

  const std::vector<Engine::PersonChat>& chats() const { return chats_; }
  IdleLimit idleLimit() const { return idleLimit_; }
  const std::optional<std::string>& copied() const { return copied_; }
  // Why the last copy made no ID.
  const std::optional<std::string>& problem() const { return problem_; }

  void toggle(const ChatKey& chat, bool on);
  // The chats whose name holds the search (trimmed, any case), in order.
  std::vector<Engine::PersonChat> filtered() const;
  // "Every chat your settings allow", or the chosen count, also of chats the
  // search hides.
  std::string summary() const;
  bool canCopy() const { return !limited || !chosen.empty(); }
  static std::string confirmation(IdleLimit limit);

  // Called after any field changed.
  std::function<void()> changed = [] {};

 private:
  HandOverPort& engine_;
  Clipboard& clipboard_;
  std::vector<Engine::PersonChat> chats_;
  IdleLimit idleLimit_ = IdleLimit::day;
  std::optional<std::string> copied_;
  std::optional<std::string> problem_;
  std::shared_ptr<HandOverState*> alive_;
};

}  // namespace parlorix
