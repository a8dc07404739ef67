// The tray panel's content: header with summary and status pill, the stop
// button, the first waiting question, an offered update, the scheduled
// count, a scrolling area with phones, agent chats and recent activity, and
// the footer. Rebuilt from the panel state's presentation whenever it
// changes; every control hands its action to `perform`, except the idle
// toggle, which only unfolds the idle agent chats.
#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "ParlorixUI/model/PanelPresentation.hpp"

class QScrollArea;
class QVBoxLayout;

namespace parlorix {

class ClickGuard;

class PanelView : public QWidget {
  Q_OBJECT

 public:
  PanelView(PanelState& state, std::function<void(MenuAction)> perform, QWidget* parent = nullptr);
  // Builds the rows again from the state; under a held mouse button, once
  // it is released, and then tells `rebuiltLater`. While the pointer is
  // over the open panel, a change that would move the row under it (or
  // put another there) waits until the pointer leaves, and then tells
  // `rebuiltLater`; rows below it, and the footer, which keeps to the
  // bottom, may change at once.
  void rebuild();
  // Shows a change that waited for the pointer.
  void catchUp();
  std::function<void()> rebuiltLater = [] {};
  // The height of the scrolling sections, 40 to 440.
  int scrollHeight() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QWidget* header(const PanelPresentation& p);
  QWidget* prompt(const PanelPresentation::PromptRow& row);
  QWidget* updateLine(const std::string& text);
  QWidget* scheduledRow(const std::string& text);
  QWidget* sections(const PanelPresentation& p);
  QWidget* agentRow(const PanelPresentation::AgentRow& row);
  QWidget* footer();
  // Whether the rows `next` leave the row under the pointer where it is.
  bool keepsPlace(const std::vector<std::string>& next) const;
  // The name of the row under `at`, or empty between rows.
  std::string rowAt(QPoint at) const;
  // A line of text with a link at its end that sends `action`.
  void linkRow(QWidget* owner, QMargins margins, std::string_view text, ColorRole role,
               const std::string& link, MenuAction::Kind action);

  PanelState& state_;
  std::function<void(MenuAction)> perform_;
  QVBoxLayout* layout_;
  QScrollArea* scroll_ = nullptr;
  QWidget* divider_ = nullptr;
  ClickGuard* held_;
  std::vector<std::string> rows_;
  bool pending_ = false;
};

}  // namespace parlorix
