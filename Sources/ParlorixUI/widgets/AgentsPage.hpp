// The Agents page: every agent chat as a card, most recently used first, a
// banner while approvals wait, an empty state with a way to set up an AI
// app, and beside the grid the selected agent chat's detail.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <string>

#include "ParlorixUI/model/MainModel.hpp"

class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QScrollArea;

namespace parlorix {

class ClickGuard;
class Monogram;
class TextLabel;

// One agent chat on the page's grid; a click selects it.
class AgentCard : public QAbstractButton {
  Q_OBJECT

 public:
  AgentCard(const EngineHandleSummary& handle, const std::vector<Store::ActivityRow>& recent,
            const std::map<std::string, std::string>& names, bool selected, Date now,
            QWidget* parent = nullptr);
  // Shows another state of the card in place; only a change of its words
  // makes its inside anew.
  void present(const EngineHandleSummary& handle, const std::vector<Store::ActivityRow>& recent,
               const std::map<std::string, std::string>& names, bool selected, Date now);
  // Its ages and live dot as they read at `now`.
  void follow(Date now);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  struct Shown {
    EngineHandleSummary handle;
    std::vector<Store::ActivityRow> recent;
    std::map<std::string, std::string> names;
    bool selected = false;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  QVBoxLayout* column_;
  std::optional<Shown> shown_;
  bool selected_ = false;
  EngineHandleSummary handle_;
  Monogram* monogram_ = nullptr;
};

// The rename field's text and state live in the page, so a rebuild of the
// detail keeps what the person is typing.
struct RenameState {
  std::optional<std::string> handle;
  bool renaming = false;
  std::string name;
};

class AgentDetail : public QWidget {
  Q_OBJECT

 public:
  AgentDetail(MainModel& model, const EngineHandleSummary& handle, RenameState& rename,
              std::function<void()> rebuild, QWidget* parent = nullptr);
};

class AgentsPage : public QWidget {
  Q_OBJECT

 public:
  explicit AgentsPage(MainModel& model, QWidget* parent = nullptr);
  ~AgentsPage() override;
  // The cards' ages and live dots as they read now, set in place.
  void followAges();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild();
  // `force` after the rename state changed.
  void rebuildDetail(bool force = false);
  int columns() const;

  MainModel& model_;
  int listener_ = -1;
  QScrollArea* scroll_;
  QVBoxLayout* list_;
  QWidget* detailColumn_;
  QWidget* divider_;
  QVBoxLayout* detail_;
  RenameState rename_;
  int columns_ = 0;
  // What the grid and the detail were last built from: a change elsewhere
  // (a new activity row of another page) leaves them, and the rename field
  // the person is typing in, as they are.
  struct GridInputs {
    std::vector<EngineHandleSummary> handles;
    std::int64_t waiting = 0;
    std::optional<std::string> selected;
    std::vector<Store::ActivityRow> activity;
    std::map<std::string, std::string> names;
    int columns = 0;
    friend bool operator==(const GridInputs&, const GridInputs&) = default;
  };
  struct DetailInputs {
    std::optional<EngineHandleSummary> handle;
    std::vector<PersonChat> chats;
    PrivacyDefaults defaults;
    friend bool operator==(const DetailInputs&, const DetailInputs&) = default;
  };
  std::optional<GridInputs> grid_;
  ClickGuard* held_;
  std::vector<AgentCard*> cards_;
  TextLabel* waitingLine_ = nullptr;
  std::optional<DetailInputs> detailShown_;
};

}  // namespace parlorix
