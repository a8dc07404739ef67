// The right-hand pane of the messages window: what agents can see of the
// chat, its messages as bubbles, an agent's suggested reply and the
// composer.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

#include "ParlorixUI/model/MessagesModel.hpp"

class QMenu;
class QToolButton;
class QVBoxLayout;

namespace parlorix {

class Composer;
class MessageBubble;
class StyledButton;
class SuggestionBanner;
class TextLabel;
class Symbol;
class TwoToneLabel;

// The items that set a chat's reach, its transcription language and,
// for a person's chat, whether agents see the person. Used by the chat
// list's context menu, the bar's eye menu and the strip's "Change".
void addReachItems(QMenu* menu, ChatsModel& model, const PersonChat& chat);

class ConversationView : public QWidget {
  Q_OBJECT

 public:
  ConversationView(ChatsModel& model, std::function<Date()> clock, QWidget* parent = nullptr);
  // Shows the selected chat as the model holds it.
  void refresh();

  Composer* composer() const { return composer_; }
  SuggestionBanner* banner() const { return banner_; }
  StyledButton* earlierButton() const { return earlier_; }
  TextLabel* emptyText() const { return empty_; }
  TwoToneLabel* stripText() const { return stripText_; }
  QToolButton* changeButton() const { return change_; }
  QScrollArea* scroller() const { return scroll_; }
  // The bubble of a message, when shown.
  MessageBubble* bubble(const std::string& id) const;
  QMenu* changeMenu() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void scrollToEnd();
  ChatsModel& model_;
  std::function<Date()> clock_;
  QWidget* strip_;
  Symbol* stripIcon_ = nullptr;
  QLayout* stripRow_;
  TwoToneLabel* stripText_;
  bool pinned_ = false;
  QToolButton* change_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listColumn_;
  StyledButton* earlier_;
  TextLabel* empty_;
  std::map<std::string, MessageBubble*> bubbles_;
  QWidget* bannerLine_;
  SuggestionBanner* banner_;
  Composer* composer_;
  std::optional<std::string> lastID_;
  std::optional<ChatKey> shownChat_;
  std::string stripSymbol_;
};

}  // namespace parlorix
