// The content of an approval card and the floating window that holds it:
// what the agent asks, the facts, the message (editable for sends), the
// "always" choice, the countdown and the Deny and Allow buttons.
#pragma once

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ParlorixUI/model/ApprovalCard.hpp"
#include "ParlorixUI/widgets/Components.hpp"

namespace parlorix {

class ApprovalCardView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int width = 420;

  // Draws the card and calls it for Allow and Deny; `resized` after the
  // content's height may have changed.
  ApprovalCardView(ApprovalCard& card, std::function<void()> resized, QWidget* parent = nullptr);

  // Redraws from the card's state and the clock.
  void refresh();

  StyledButton* allowButton() const { return allow_; }
  StyledButton* denyButton() const { return deny_; }
  QPlainTextEdit* editor() const { return editor_; }
  QCheckBox* alwaysBox() const { return always_; }
  QString countdownText() const;
  bool showsEditedNote() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ApprovalCard& card_;
  std::function<void()> resized_;
  TextLabel* countdown_ = nullptr;
  TextLabel* editedNote_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QCheckBox* always_ = nullptr;
  StyledButton* deny_ = nullptr;
  StyledButton* allow_ = nullptr;
  QTimer tick_;
  bool edited_ = false;
};

// The card's window: floats at the top right of the screen, stays above
// other windows and does not take the focus when it appears. Closing it
// counts as Deny.
class CardWindow final : public QWidget, public CardPanel {
  Q_OBJECT

 public:
  explicit CardWindow(ApprovalCard& card);
  void show() override;
  void hide() override;
  void focus() override;
  ApprovalCardView* view() const { return view_; }
  // Keeps the top edge where it is while the height follows the content.
  void fit();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ApprovalCard& card_;
  ApprovalCardView* view_;
  bool hiding_ = false;
};

}  // namespace parlorix
