// The messages window: the chat list of one linked account beside the
// selected chat's conversation, under a title band with the chat's name,
// reach and actions; the phone-linking view while no phone is linked.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/Defaults.hpp"
#include "ParlorixUI/model/MessagesModel.hpp"

class QStackedWidget;
class QHBoxLayout;

namespace framewright {
class Titlebar;
class TitlebarTitle;
}  // namespace framewright

namespace parlorix {

class ChatList;
class ConversationView;
class SymbolButton;
class StyledButton;

// Makes the phone-linking view; `onDone` is null when the view must not
// offer to leave (no phone is linked at all).
using LinkingFactory = std::function<QWidget*(std::function<void()> onDone)>;

class ChatsWindow : public QWidget {
  Q_OBJECT

 public:
  struct Services {
    EngineModel& engineModel;
    PersonPort& person;
    MessagesDesktop& desktop;
    Defaults& defaults;
    std::function<Date()> clock;
    std::function<void(std::vector<ChatKey>)> handOver;
    std::function<void()> settings;
    // Unset: a simple view that asks the person to link in Settings.
    LinkingFactory linking;
    // Unset: relative times are drawn when something else changes.
    Timers* timers = nullptr;
  };
  static constexpr QSize contentSize{980, 680};
  static constexpr QSize minimumContent{720, 460};
  static constexpr std::string_view frameKey = "ParlorixChats";

  explicit ChatsWindow(Services services);
  ~ChatsWindow() override;

  ChatsModel& model() { return *model_; }
  void show(bool linking);
  bool showsLinking() const;
  // Shows what the model and the snapshot hold now.
  void refresh();

  ChatList* chatList() const { return list_; }
  ConversationView* conversation() const { return conversation_; }
  QWidget* placeholder() const { return placeholder_; }
  QWidget* linkingView() const { return linkingView_; }
  framewright::TitlebarTitle* title() const { return title_; }
  SymbolButton* markReadButton() const { return markRead_; }
  SymbolButton* handOverButton() const { return handOver_; }
  SymbolButton* reachButton() const { return reach_; }
  SymbolButton* settingsButton() const { return settings_; }
  QWidget* badge() const { return badge_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;
  bool event(QEvent*) override;

 private:
  void syncPalette();
  void saveFrame();
  Services services_;
  std::unique_ptr<ChatsModel> model_;
  std::shared_ptr<bool> alive_;
  framewright::TitlebarTitle* title_;
  QWidget* badge_ = nullptr;
  QHBoxLayout* badgeSlot_;
  SymbolButton* reach_;
  SymbolButton* markRead_;
  SymbolButton* handOver_;
  SymbolButton* settings_;
  QStackedWidget* pages_;
  QWidget* linkingView_ = nullptr;
  bool linkingDone_ = false;
  QWidget* split_;
  ChatList* list_;
  QStackedWidget* detail_;
  QWidget* placeholder_;
  ConversationView* conversation_;
  std::vector<std::string> accountIDs_;
  bool drawnDark_ = false;
  bool refreshQueued_ = false;
};

}  // namespace parlorix
