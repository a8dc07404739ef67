// One message of the conversation: a bubble with its sender, quote, media,
// read text, text and footer, and the reaction chips under it. It keeps its
// widget across reloads (the pane finds it by message id), so the expanded
// photo text and a text selection survive.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "ParlorixUI/model/MessagesModel.hpp"

class QMenu;
class QVBoxLayout;

namespace parlorix {

struct BubbleValues {
  PersonMessage message;
  bool isGroup = false;
  std::optional<PersonMessage> quoted;
  bool hasQuote = false;
  bool canAct = false;
  bool reading = false;
  std::optional<std::string> readError;
  bool canReadMedia = false;
  bool operator==(const BubbleValues& other) const;
};

struct BubbleActions {
  std::function<void()> reply = [] {};
  std::function<void(std::string)> react = [](std::string) {};
  std::function<void()> save = [] {};
  std::function<void()> readMedia = [] {};
  std::function<void(std::string)> copy = [](std::string) {};
};

class MessageBubble : public QWidget {
  Q_OBJECT

 public:
  MessageBubble(BubbleValues values, BubbleActions actions, QWidget* parent = nullptr);
  // Rebuilds the content only when something shown changed.
  void setValues(BubbleValues values);
  const BubbleValues& values() const { return values_; }
  BubbleActions actions;
  // The context menu as it would open now; the caller owns it.
  QMenu* makeMenu(QWidget* parent);
  bool showsImageText() const { return showsImageText_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void build();
  BubbleValues values_;
  bool showsImageText_ = false;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace parlorix
