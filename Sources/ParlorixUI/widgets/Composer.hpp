// The strip at the foot of the conversation: the signed-out notice, the
// message answered, the attached file, and the field with attach, Send
// Later and Send. Everything it shows lives in the model.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QWidget>

#include <optional>
#include <string>

#include "ParlorixUI/model/MessagesModel.hpp"

class QLabel;

namespace parlorix {

class SendLaterSheet;
class SymbolButton;
class StyledButton;
class TextLabel;

// A growing multi-line field: Return submits, Shift+Return breaks the line.
class DraftField : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit DraftField(QWidget* parent = nullptr);
  std::function<void()> onSubmit = [] {};
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  int lines() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

class Composer : public QWidget {
  Q_OBJECT

 public:
  Composer(ChatsModel& model, std::function<Date()> clock, QWidget* parent = nullptr);
  ~Composer() override;
  // Shows the model's state.
  void refresh();

  DraftField* field() const { return field_; }
  SymbolButton* sendButton() const { return send_; }
  SymbolButton* attachButton() const { return attach_; }
  StyledButton* laterButton() const { return later_; }
  QWidget* replyStrip() const { return replyStrip_; }
  QWidget* attachmentChip() const { return chip_; }
  TextLabel* notice() const { return notice_; }
  // The Send Later window and the sheet it holds, while open.
  QDialog* sheet() const { return sheet_; }
  SendLaterSheet* sendLater() const { return sendLater_; }
  void openSendLater();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ChatsModel& model_;
  std::function<Date()> clock_;
  TextLabel* notice_;
  QWidget* replyStrip_;
  TextLabel* replyName_;
  TextLabel* replyText_;
  QWidget* chip_;
  TextLabel* chipName_;
  SymbolButton* attach_;
  DraftField* field_;
  QWidget* fieldBox_;
  StyledButton* later_;
  SymbolButton* send_;
  QWidget* busy_;
  QDialog* sheet_ = nullptr;
  SendLaterSheet* sendLater_ = nullptr;
  std::optional<std::string> replyID_;
  bool applying_ = false;
};

// An agent's suggested reply, with Dismiss, Use and Send. The whole text
// shows (scrolling when long), so nothing unseen goes out in the person's
// name.
class SuggestionBanner : public QWidget {
  Q_OBJECT

 public:
  SuggestionBanner(QWidget* parent = nullptr);
  void show(const Store::DraftRow& suggestion, bool canSend, Date now);
  std::function<void()> use = [] {};
  std::function<void()> send = [] {};
  std::function<void()> dismiss = [] {};
  StyledButton* sendButton() const { return send_; }
  TextLabel* header() const { return header_; }
  QPlainTextEdit* text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TextLabel* header_;
  TextLabel* age_;
  QPlainTextEdit* text_;
  StyledButton* send_;
};

}  // namespace parlorix
