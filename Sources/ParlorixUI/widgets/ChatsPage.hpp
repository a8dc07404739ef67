// The Chats page: one linked phone's chats with what agents may see of each,
// filters above, and the chosen chat's access detail beside the list. The
// list is an item view over the model's visible chats, drawn by a delegate.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include "ParlorixUI/model/MainModel.hpp"

class QListView;
class QVBoxLayout;
class QHBoxLayout;
class QStackedLayout;
class QLabel;
class QComboBox;

namespace parlorix {

class BoxField;
class ClickGuard;
class StyledButton;
class ReachFilter;

// The visible chats, one row each; follows the model.
class ChatListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit ChatListModel(MainModel& model, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const PersonChat& chat(int row) const { return chats_[static_cast<std::size_t>(row)]; }
  // Takes the model's list again: the same chats in the same order only
  // repaint, anything else resets.
  void refresh();

 private:
  MainModel& model_;
  std::vector<PersonChat> chats_;
};

// One chat row: avatar, name with "your rule", the second line, the age of
// the latest read and the reach badge.
class AccessRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  AccessRowDelegate(MainModel& model, ChatListModel& list, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Where the badge is drawn in a row's rectangle.
  static QRectF badgeRect(const QRect& row);

 private:
  MainModel& model_;
  ChatListModel& list_;
};

class ChatAccessDetail : public QWidget {
  Q_OBJECT

 public:
  ChatAccessDetail(MainModel& model, const PersonChat& chat, QWidget* parent = nullptr);
};

class ChatsPage : public QWidget {
  Q_OBJECT

 public:
  explicit ChatsPage(MainModel& model, QWidget* parent = nullptr);
  ~ChatsPage() override;
  QListView* list() const { return list_; }
  // The rows' and the detail's ages as they read now, set in place.
  void followAges();
  ChatListModel* chats() const { return chats_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void layoutFilters();
  void rebuildDetail();

  MainModel& model_;
  int listener_ = -1;
  ChatListModel* chats_;
  QListView* list_;
  QLabel* empty_;
  QStackedLayout* listStack_;
  QComboBox* phones_;
  BoxField* search_;
  ReachFilter* filter_;
  StyledButton* order_;
  QVBoxLayout* filters_;
  QVBoxLayout* detail_;
  bool twoLines_ = false;
  // What the detail was last built from; it is rebuilt only when one of
  // these changes, so its scroll position survives unrelated changes.
  struct DetailInputs {
    std::optional<PersonChat> chat;
    std::optional<Store::DraftRow> suggestion;
    bool sending = false;
    PrivacyDefaults defaults;
    std::vector<ChatRead> reads;
    bool hidden = false;
    bool canSend = false;
    std::vector<EngineAccountStatus> accounts;
    friend bool operator==(const DetailInputs&, const DetailInputs&) = default;
  };
  std::optional<DetailInputs> detailShown_;
  ClickGuard* held_;
};

}  // namespace parlorix
