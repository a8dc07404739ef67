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
  // it is released, and then tells `rebuiltLater`.
  void rebuild();
  std::function<void()> rebuiltLater = [] {};
  // The height of the scrolling sections, 40 to 440.
  int scrollHeight() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* header(const PanelPresentation& p);
  QWidget* prompt(const PanelPresentation::PromptRow& row);
  QWidget* updateLine(const std::string& text);
  QWidget* scheduledRow(const std::string& text);
  QWidget* sections(const PanelPresentation& p);
  QWidget* agentRow(const PanelPresentation::AgentRow& row);
  QWidget* footer();
  // A line of text with a link at its end that sends `action`.
  void linkRow(QWidget* owner, QMargins margins, std::string_view text, ColorRole role,
               const std::string& link, MenuAction::Kind action);

  PanelState& state_;
  std::function<void(MenuAction)> perform_;
  QVBoxLayout* layout_;
  QScrollArea* scroll_ = nullptr;
  ClickGuard* held_;
};

}  // namespace parlorix
