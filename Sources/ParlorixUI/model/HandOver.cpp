/*
 * Holds the form's state and runs its engine calls. show() resets the form, gathers the accounts'
 * chats and then asks for the idle limit; copy() sends the choices and puts the returned ID on the
 * clipboard or records the problem. Answers come later, so each callback checks alive_ before
 * using the state, and changed() runs after each update so the view can read it again.
 */
#include "ParlorixUI/model/HandOver.hpp"

#include <QString>

#include "ParlorixUI/model/ProblemText.hpp"

namespace parlorix {

namespace {

std::string trimmed(const std::string& text, const char* spaces) {
  // For "  ab " the first kept index is 2 and the last is 3, so two characters remain. Once a
  // first one is found, a last one exists too.
  auto first = text.find_first_not_of(spaces);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

}  // namespace

HandOverState::HandOverState(HandOverPort& engine, Clipboard& clipboard)
    : engine_(engine), clipboard_(clipboard), alive_(std::make_shared<HandOverState*>(this)) {}

HandOverState::~HandOverState() {
  *alive_ = nullptr;
}

void HandOverState::show(const std::vector<ChatKey>& limitedTo,
                         const std::vector<std::string>& accounts) {
  copied_.reset();
  problem_.reset();
  purpose.clear();
  limited = !limitedTo.empty();
  chosen = {limitedTo.begin(), limitedTo.end()};
  search.clear();
  // The form is shown before the engine answers; until then chats_ and idleLimit_ keep their
  // earlier values.
  changed();

  // One list per account, joined in account order once all are in; an
  // account whose chats cannot be read adds none.
  struct Load {
    std::vector<std::vector<Engine::PersonChat>> lists;
    std::size_t left;
  };
  // Each account has its own slot from the start, so answers may come in any order and still be
  // joined in account order.
  auto load = std::make_shared<Load>(
      Load{std::vector<std::vector<Engine::PersonChat>>(accounts.size()), accounts.size()});
  std::weak_ptr<HandOverState*> alive = alive_;
  auto finish = [this, alive, load] {
    auto self = alive.lock();
    if (!self || !*self) return;
    std::vector<Engine::PersonChat> all;
    for (auto& list : load->lists)
      all.insert(all.end(), list.begin(), list.end());
    chats_ = std::move(all);
    changed();
    engine_.idleLimit([this, alive](IdleLimit limit) {
      auto self = alive.lock();
      if (!self || !*self) return;
      idleLimit_ = limit;
      changed();
    });
  };
  // With no accounts no answer would ever bring `left` to 0, so the end is reached directly and
  // the idle limit is still asked for.
  if (accounts.empty()) {
    finish();
    return;
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    engine_.personChats(accounts[i], [load, i, finish](std::vector<Engine::PersonChat> chats,
                                                       std::exception_ptr error) {
      if (!error) load->lists[i] = std::move(chats);
      // A failed account counts down as well; otherwise one error would hold back the chats of all
      // the others.
      if (--load->left == 0) finish();
    });
  }
}

void HandOverState::toggle(const ChatKey& chat, bool on) {
  bool was = chosen.count(chat) > 0;
  // Setting a chat to the state it already has does not call changed().
  if (was == on) return;
  if (on)
    chosen.insert(chat);
  else
    chosen.erase(chat);
  changed();
}

std::vector<Engine::PersonChat> HandOverState::filtered() const {
  // Lower-casing through QString also covers letters outside ASCII, which a byte-wise conversion
  // of the UTF-8 text would miss.
  QString query = QString::fromStdString(trimmed(search, " \t")).toLower();
  if (query.isEmpty()) return chats_;
  std::vector<Engine::PersonChat> shown;
  for (const auto& chat : chats_)
    if (QString::fromStdString(chat.name).toLower().contains(query)) shown.push_back(chat);
  return shown;
}

std::string HandOverState::summary() const {
  if (!limited) return "Every chat your settings allow";
  auto count = chosen.size();
  // Gives "0 chats chosen", "1 chat chosen", "2 chats chosen".
  return std::to_string(count) + " chat" + (count == 1 ? "" : "s") + " chosen";
}

std::string HandOverState::confirmation(IdleLimit limit) {
  std::string works = "until you close it in Parlorix’s Agents";
  const char* idle = nullptr;
  switch (limit) {
    case IdleLimit::hour:
      idle = "1 hour";
      break;
    case IdleLimit::day:
      idle = "24 hours";
      break;
    case IdleLimit::week:
      idle = "7 days";
      break;
    case IdleLimit::month:
      idle = "30 days";
      break;
    // `idle` stays null, so the sentence names closing the ID as the only end.
    case IdleLimit::never:
      break;
  }
  if (idle) works += ", or it goes unused for " + std::string(idle);
  return "New ID copied. Paste it into the agent chat that should use it. It works " + works +
         ". Generate another for another agent chat: each ID is for one.";
}

void HandOverState::copy() {
  // A limited form with no chat chosen stops here, before anything is sent to the engine.
  if (!canCopy()) return;
  std::optional<std::string> what = trimmed(purpose, " \t\r\n\v\f");
  // A purpose of nothing but white space is passed on as none.
  if (what->empty()) what.reset();
  // None means not limited, which differs from a list; after canCopy() a list passed here holds at
  // least one chat.
  std::optional<std::vector<ChatKey>> limit;
  if (limited) limit = std::vector<ChatKey>(chosen.begin(), chosen.end());
  std::weak_ptr<HandOverState*> alive = alive_;
  engine_.handOver(std::move(what), std::move(limit),
                   [this, alive](std::string token, std::exception_ptr error) {
                     auto self = alive.lock();
                     if (!self || !*self) return;
                     if (error) {
                       // An earlier copy's confirmation must not stand beside the new problem. The
                       // clipboard is left as it was.
                       copied_.reset();
                       problem_ = "Parlorix could not make the new ID: " + problemText(error);
                     } else {
                       clipboard_.setText(token);
                       problem_.reset();
                       copied_ = confirmation(idleLimit_);
                     }
                     changed();
                   });
}

}  // namespace parlorix
