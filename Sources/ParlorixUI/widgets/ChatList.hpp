// The messages window's left column: the account picker, search, the
// unread filter and the account's notice above the chats, which are one
// item view with a painting delegate (an account may hold thousands).
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

#include "ParlorixUI/model/MessagesModel.hpp"

class QComboBox;
class QListView;
class QProgressBar;

namespace parlorix {

class BoxField;
class SymbolButton;
class TextLabel;

// The visible chats as rows: the active ones, then, when there are any,
// an "Archived" header and the archived ones.
class ChatRows : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { chatRole = Qt::UserRole + 1, headerRole, personHiddenRole, scheduledRole };
  struct Row {
    std::optional<PersonChat> chat;  // none: the "Archived" header
    bool personHidden = false;
    bool scheduled = false;
    bool operator==(const Row&) const = default;
  };
  explicit ChatRows(ChatsModel& model, QObject* parent = nullptr);
  // Takes the model's chats; unchanged rows stay as they are.
  void refresh();
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
  int rowOf(const ChatKey& key) const;

 private:
  ChatsModel& model_;
  std::vector<Row> rows_;
};

class ChatRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  ChatRowDelegate(ChatRows& rows, std::function<Date()> clock, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  ChatRows& rows_;
  std::function<Date()> clock_;
};

class ChatList : public QWidget {
  Q_OBJECT

 public:
  ChatList(ChatsModel& model, std::function<void(std::vector<ChatKey>)> handOver,
           std::function<Date()> clock, QWidget* parent = nullptr);
  void refresh();
  // The row's context menu as it would open now; the caller owns it.
  QMenu* makeMenu(const PersonChat& chat, QWidget* parent);

  QComboBox* accountPicker() const { return picker_; }
  BoxField* searchField() const { return search_; }
  SymbolButton* unreadFilter() const { return unread_; }
  QListView* view() const { return view_; }
  ChatRows& rows() const { return *rows_; }
  TextLabel* emptyText() const { return empty_; }
  TextLabel* notice() const { return notice_; }
  TextLabel* problem() const { return problem_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ChatsModel& model_;
  std::function<void(std::vector<ChatKey>)> handOver_;
  QComboBox* picker_;
  BoxField* search_;
  SymbolButton* unread_;
  QWidget* noticeCard_;
  TextLabel* notice_;
  QWidget* progressBox_;
  QProgressBar* progress_;
  TextLabel* progressText_;
  TextLabel* problem_;
  QListView* view_;
  ChatRows* rows_;
  TextLabel* empty_;
  bool applying_ = false;
};

}  // namespace parlorix
