// The shared small widgets every window composes: labels, tags, avatars,
// rule and reach controls, cards, boxed fields and the button styles. Each
// paints from the palette at paint time; what they show comes from the
// model layer's looks.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixUI/model/Looks.hpp"
#include "ParlorixUI/model/PanelPresentation.hpp"
#include "ParlorixUI/widgets/Segmented.hpp"

namespace parlorix {

// A label in a palette role; data texts are always plain text.
class TextLabel : public QLabel {
  Q_OBJECT

 public:
  TextLabel(const std::string& text, double pixels, FontWeight weight, ColorRole role,
            QWidget* parent = nullptr);
  void setRole(ColorRole role);
  // One line, cut at the end (or in the middle) when too narrow.
  void setElide(Qt::TextElideMode mode);
  // Wrapped, at most `lines` lines; the last one ends in "…" when the text
  // goes on.
  void setMaximumLines(int lines);
  // Whether the text is cut on purpose when it has no room.
  bool elides() const { return elide_.has_value() || maximumLines_ > 0; }
  // Sized from the same wrapping the painting does, so a wrapped text
  // gets the lines it draws.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int drawFlags(int width) const;
  int longestWord() const;
  QString firstLines(int width) const;
  ColorRole role_;
  int maximumLines_ = 0;
  std::optional<Qt::TextElideMode> elide_;
};

// An age ("12 s ago") that follows the clock: its words are worked out
// again from the time given, in place, so nothing around it is made anew.
class AgeLabel : public TextLabel {
  Q_OBJECT

 public:
  AgeLabel(std::function<std::string(Date now)> words, Date now, double pixels, FontWeight weight,
           ColorRole role, QWidget* parent = nullptr);
  void follow(Date now);

 private:
  std::function<std::string(Date)> words_;
};

class SectionLabel : public TextLabel {
  Q_OBJECT

 public:
  explicit SectionLabel(const std::string& text, QWidget* parent = nullptr);
};

class SettingsHeading : public TextLabel {
  Q_OBJECT

 public:
  explicit SettingsHeading(const std::string& title, QWidget* parent = nullptr);
};

// Wraps to the width it gets and always shows all its lines.
class Explanation : public TextLabel {
  Q_OBJECT

 public:
  explicit Explanation(const std::string& text, QWidget* parent = nullptr);
};

class Pill : public QWidget {
  Q_OBJECT

 public:
  Pill(PillLook look, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  const PillLook& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PillLook look_;
};

class Monogram : public QWidget {
  Q_OBJECT

 public:
  Monogram(std::string text, double size, bool live, bool round, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool live() const { return live_; }
  void setLive(bool live);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string text_;
  double size_;
  bool live_;
  bool round_;
};

class AllowedMoreMark : public QWidget {
  Q_OBJECT

 public:
  explicit AllowedMoreMark(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Allow / Ask / Block. Keeps no state: shows the rule its owner passes.
// A page made anew takes the focus with it: the name of the focused
// control inside `root` (empty when none or unnamed), and the focus given
// back to the control of that name in the new page.
QString focusedName(const QWidget& root);
void refocus(QWidget& root, const QString& name);

class RuleControl : public SegmentedControl {
  Q_OBJECT

 public:
  // `name` is the action the rule is for: the group's accessible name, and
  // the name a rebuilt page finds it by to give it back the focus.
  RuleControl(ActionRule rule, std::function<void(ActionRule)> set, const std::string& name,
              QWidget* parent = nullptr);
  void setRule(ActionRule rule);
  QSize sizeHint() const override;
  int segmentCount() const override { return 3; }
  QRectF segmentRect(int index) const override;
  QString segmentTitle(int index) const override;
  int chosenSegment() const override;
  void choose(int index) override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ActionRule rule_;
  std::function<void(ActionRule)> set_;
};

class ReachBadge : public QWidget {
  Q_OBJECT

 public:
  ReachBadge(Reach reach, bool own, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Looks::ReachLook look_;
};

// A symbol of the icon set in a palette role, `size` pixels square.
class Symbol : public QWidget {
  Q_OBJECT

 public:
  Symbol(std::string name, int size, ColorRole role, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string name_;
  ColorRole role_;
};

// A rounded, bordered surface behind its children; adds no padding. The
// fill may be a faint wash of its role (`opacity` below 1).
class Card : public QWidget {
  Q_OBJECT

 public:
  Card(double radius, ColorRole fill, std::optional<ColorRole> stroke, QWidget* parent = nullptr);
  Card(double radius, ColorRole fill, double opacity, std::optional<ColorRole> stroke,
       QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double radius_;
  ColorRole fill_;
  double opacity_ = 1;
  std::optional<ColorRole> stroke_;
};

// A boxed one-line field; a click anywhere in the box puts the cursor in it
// and Return calls `onSubmit`.
class BoxField : public QWidget {
  Q_OBJECT

 public:
  BoxField(const std::string& placeholder, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  std::function<void()> onSubmit = [] {};
  bool focused() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* field_;
};

// The four button styles of the toolkit.
class StyledButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { primary, secondary, link, row };
  StyledButton(Kind kind, const std::string& title, QWidget* parent = nullptr);
  // Primary: destructive; secondary: danger.
  void setFlags(bool red, bool compact);
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  // Return on a focused primary button presses it, as on a dialog's
  // default button; other buttons leave Return to their window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Kind kind_;
  bool red_ = false;
  bool compact_ = false;
  bool hovering_ = false;
};

class StopAllButton : public QAbstractButton {
  Q_OBJECT

 public:
  StopAllButton(bool paused, double height, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void setPaused(bool paused);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool paused_;
  double height_;
};

}  // namespace parlorix
