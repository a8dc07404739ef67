// The view in which the person links a phone: the intro with its two ways,
// the number entry, the waiting screen, the QR code, the pairing code and
// the linked screen. Draws whatever the linking model says; call refresh()
// after the engine model changed.
#pragma once

#include <QImage>
#include <QWidget>

#include "ParlorixUI/model/Linking.hpp"

class QVBoxLayout;

namespace parlorix {

class BoxField;
class StyledButton;

namespace QRImage {
// The code drawn black on white, `scale` pixels per module, inside its
// quiet zone; a null image when the text cannot be drawn. The last text's
// image is kept, so drawing it again costs nothing.
QImage draw(const std::string& text, int scale = 8);
}  // namespace QRImage

class LinkingView : public QWidget {
  Q_OBJECT

 public:
  explicit LinkingView(LinkingModel& model, QWidget* parent = nullptr);
  ~LinkingView() override;

  void refresh();
  // The buttons and field of the current screen, by title.
  StyledButton* button(const QString& title) const;
  BoxField* phoneField() const;
  // The QR image as shown; null on other screens or when it could not be drawn.
  QImage qrImage() const;
  QStringList texts() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void build();

  LinkingModel& model_;
  QVBoxLayout* outer_;
  QWidget* content_ = nullptr;
  QImage qr_;
};

}  // namespace parlorix
