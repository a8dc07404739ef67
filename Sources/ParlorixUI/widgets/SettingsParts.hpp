// The small controls of the Settings panes that the toolkit does not have:
// a switch, a row of segments, a tab of the tab bar and the appearance
// picture, plus the row and card shapes every pane is made of.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "ParlorixUI/model/Theme.hpp"
#include "ParlorixUI/widgets/Segmented.hpp"

class QVBoxLayout;

namespace parlorix {

// On or off; its accessible name is the row's title.
class SettingsSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  SettingsSwitch(bool on, const std::string& title, std::function<void(bool)> changed,
                 QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Segments in a row; clicking any, the selected one too, hands its index on.
class Segments : public SegmentedControl {
  Q_OBJECT

 public:
  Segments(std::vector<std::string> titles, int selected, std::function<void(int)> chosen,
           QWidget* parent = nullptr);
  QSize sizeHint() const override;
  int segmentCount() const override { return static_cast<int>(titles_.size()); }
  QRectF segmentRect(int index) const override;
  QString segmentTitle(int index) const override;
  int chosenSegment() const override { return selected_; }
  void choose(int index) override { chosen_(index); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int segmentWidth() const;

  std::vector<std::string> titles_;
  int selected_;
  std::function<void(int)> chosen_;
};

class SettingsTabButton : public QAbstractButton {
  Q_OBJECT

 public:
  SettingsTabButton(const std::string& title, const std::string& icon, bool selected,
                    QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool selected() const { return selected_; }
  void setSelected(bool selected);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  std::string icon_;
  bool selected_;
  bool hovering_ = false;
};

class AppearanceSwatch : public QAbstractButton {
  Q_OBJECT

 public:
  AppearanceSwatch(AppearanceChoice choice, bool selected, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AppearanceChoice choice_;
  bool selected_;
};

namespace SettingsLayout {

// A semibold title over its explanation, a space of at least 8 and the
// control; `margins` on every side.
QWidget* row(const std::string& title, const std::string& detail, QWidget* control,
             int margins = 14, QWidget* under = nullptr);
// A card of rows with a line between two of them.
QWidget* card(const std::vector<QWidget*>& rows, bool dividers = true);
QWidget* divider();

}  // namespace SettingsLayout

}  // namespace parlorix
