// The "Generate New Agent ID" window's content: what the ID is for, the
// "Only these chats" choice with its searchable list, the confirmation or
// the failure, the summary and the button.
#pragma once

#include <QWidget>

#include "ParlorixUI/model/HandOver.hpp"

class QCheckBox;
class QVBoxLayout;

namespace parlorix {

class BoxField;
class StyledButton;

class HandOverView : public QWidget {
  Q_OBJECT

 public:
  explicit HandOverView(HandOverState& state, QWidget* parent = nullptr);
  ~HandOverView() override;

  void refresh();
  StyledButton* copyButton() const { return copy_; }
  QCheckBox* limitBox() const { return limit_; }
  BoxField* searchField() const { return search_; }
  // The list's row toggles, in list order.
  QList<QCheckBox*> rows() const;
  QString summaryText() const;
  QStringList messages() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  // Return makes the ID, as the window's default button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildList();

  HandOverState& state_;
  BoxField* purpose_;
  QCheckBox* limit_;
  QWidget* limitedPart_;
  BoxField* search_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QWidget* messages_;
  QVBoxLayout* messagesLayout_;
  QWidget* filler_;
  class TextLabel* summary_;
  StyledButton* copy_;
  std::vector<ChatKey> shownKeys_;
  std::vector<QCheckBox*> toggles_;
};

}  // namespace parlorix

namespace parlorix {

// The "Generate New Agent ID" window: made once and kept; closing hides it.
class HandOverWindow : public QWidget {
  Q_OBJECT

 public:
  HandOverWindow(HandOverPort& engine, Clipboard& clipboard);
  // A fresh form over the chats to preselect and the accounts' chats;
  // centred when it was not on screen, then brought forward.
  void show(const std::vector<ChatKey>& limitedTo, const std::vector<std::string>& accounts);
  HandOverState& state() { return state_; }
  HandOverView* view() const { return view_; }

 private:
  HandOverState state_;
  HandOverView* view_;
};

}  // namespace parlorix
