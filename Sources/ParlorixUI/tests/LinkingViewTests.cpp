// The linking view's screens, and its QR code read back by a QR reader of
// its own. Pictures under screenshots/.
#include <gtest/gtest.h>
#include <zbar.h>

#include <QApplication>
#include <QTest>
#include <stdexcept>

#include "Fakes.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/LinkingView.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

// Checks the linking view by what a person or a phone's camera would get from it: its texts, its
// buttons and its QR picture. Each test sets an attempt in a fake engine, refreshes the view over
// the model and then looks at the result, with pictures saved on the way. The QR code is not
// compared with the drawing code's own idea of it but read back with ZBar, from the bare image and
// from a picture of the whole view. The pairing ports do nothing by themselves, so every change of
// attempt is one the test published.
std::vector<std::string> decode(const QImage& picture) {
  QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  std::vector<unsigned char> bytes;
  // Qt pads each scan line to a multiple of four bytes, while ZBar expects rows without gaps.
  // Copying width() bytes per row drops the padding; copying the buffer whole would slant a
  // picture 21 pixels wide by three bytes a row.
  for (int y = 0; y < gray.height(); ++y) {
    auto* line = gray.constScanLine(y);
    bytes.insert(bytes.end(), line, line + gray.width());
  }
  zbar::ImageScanner scanner;
  // Setting ZBAR_NONE addresses all symbol types, so they are switched off first and QR on after
  // it. The other way round nothing would be found.
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // Y800 is one gray byte per pixel. ZBar reads from the given buffer and makes no copy, so bytes
  // has to live until the scan is over.
  zbar::Image image(gray.width(), gray.height(), "Y800", bytes.data(), bytes.size());
  scanner.scan(image);
  std::vector<std::string> found;
  for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
    found.push_back(symbol->get_data());
  return found;
}

// Swallows the calls, so a click in the view changes no attempt until the test publishes one.
struct NoPairing : PairingPort {
  void startPairing(std::optional<std::string>, std::function<void(std::exception_ptr)>) override {}
  void cancelPairing() override {}
  void dismissPairing() override {}
};

struct LinkingViewTest : ::testing::Test {
  testing::FakeEngine port;
  testing::FakeMain main;
  EngineModel engine{port, main.port()};
  NoPairing pairing;
  LinkingModel model{engine, pairing, [] {}};
  // Declared last, so the view is built after the model it shows and destroyed before it.
  LinkingView view{model};

  // Starts from an empty snapshot, so nothing but the attempt is set, and numbers it one above the
  // engine's revision. The view is refreshed directly, so a test can read it on the next line
  // without running the event loop.
  void publish(std::optional<EnginePairing> attempt) {
    EngineSnapshot snapshot;
    snapshot.pairing = std::move(attempt);
    snapshot.revision = engine.revision() + 1;
    engine.apply(snapshot);
    view.refresh();
  }
};

TEST_F(LinkingViewTest, TheQRCodeReadsBackToItsText) {
  // Lower case letters, commas and equals signs are outside QR's alphanumeric set, so the round
  // trip covers a text that has to be stored as bytes.
  const std::string text =
      "2@Wq0e1B2x3C4v5N6m7L8k9J0h,5aSdFgHjKlQwErTyUiOp1234567890abcdefgh=,ZxCvBnMqWeRtYuIo"
      "pAsDfGhJkL0987654321=,AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/=";
  publish(EnginePairing{EnginePairing::QR{text}});
  QImage shown = view.qrImage();
  ASSERT_FALSE(shown.isNull());
  auto matrix = QRCode::encode(text);
  ASSERT_TRUE(matrix);
  // The image is drawn at 8 pixels per module with the quiet zone on both sides. A matrix of 21
  // modules alone would take 168 pixels, and the margins come on top.
  EXPECT_EQ(shown.width(), (matrix->size + 2 * QRCode::quietZone) * 8);
  EXPECT_EQ(decode(shown), (std::vector<std::string>{text}));
  // Drawn once: the same text gives the same image.
  EXPECT_EQ(QRImage::draw(text).cacheKey(), shown.cacheKey());
  view.resize(560, 10);
  auto picture = testing::saveScreenshots(view, "linking-qr");
  // Reads the code a second time from the picture of the whole view, which would catch scaling or
  // clipping that the bare image does not show.
  EXPECT_EQ(decode(picture), (std::vector<std::string>{text}));
  EXPECT_TRUE(view.button(QStringLiteral("Use a phone number instead")));
}

TEST_F(LinkingViewTest, ScreensInBothAppearances) {
  view.resize(560, 10);
  EXPECT_TRUE(view.button(QStringLiteral("Show a QR Code")));
  EXPECT_TRUE(view.button(QStringLiteral("Not Now")));
  testing::saveScreenshots(view, "linking-intro");

  model.useCode();
  ASSERT_TRUE(view.phoneField());
  // With an empty field the number cannot be submitted, and the button has to show that.
  EXPECT_FALSE(view.button(QStringLiteral("Get a Pairing Code"))->isEnabled());
  view.phoneField()->field()->setText(QStringLiteral("+34 600 000 000"));
  // QLineEdit sends textEdited for typing but not for setText, so the signal is sent by hand.
  // Without it the model would not learn of the number and the button would stay disabled.
  emit view.phoneField()->field()->textEdited(QStringLiteral("+34 600 000 000"));
  EXPECT_TRUE(view.button(QStringLiteral("Get a Pairing Code"))->isEnabled());
  publish(EnginePairing{EnginePairing::Failed{"WhatsApp did not answer in time."}});
  EXPECT_TRUE(view.texts().contains(QStringLiteral("WhatsApp did not answer in time.")));
  // The number typed before the failure must still be in the field after the refresh, so the
  // person can correct it.
  EXPECT_EQ(view.phoneField()->field()->text(), QStringLiteral("+34 600 000 000"));
  testing::saveScreenshots(view, "linking-phone-failed");

  publish(EnginePairing{EnginePairing::Code{"ABCD1234"}});
  EXPECT_TRUE(view.texts().contains(QStringLiteral("ABCD-1234")));
  testing::saveScreenshots(view, "linking-code");

  publish(EnginePairing{EnginePairing::Linked{"34600000000", "Ana"}});
  EXPECT_TRUE(view.texts().contains(QStringLiteral("Linked Ana · 34600000000")));
  testing::saveScreenshots(view, "linking-linked");
}

// A build without the root key: the intro says so before any click, and
// the refused attempt then shows its error once.
TEST(LinkingViewWithoutRootKey, SaysSoFirstAndShowsTheErrorOnce) {
  struct RefusingPairing : PairingPort {
    void startPairing(std::optional<std::string>,
                      std::function<void(std::exception_ptr)> done) override {
      // Kept instead of called, so the test can refuse the attempt after the click, in the order
      // it wants.
      refused = std::move(done);
    }
    void cancelPairing() override {}
    void dismissPairing() override {}
    std::function<void(std::exception_ptr)> refused;
  };
  testing::FakeEngine port;
  testing::FakeMain main;
  EngineModel engine{port, main.port()};
  RefusingPairing pairing;
  LinkingModel model{engine, pairing, [] {}, false};
  LinkingView view{model};
  view.resize(560, 10);
  // cannotLink has a value here because the model was told that the key is missing; the
  // dereference relies on it.
  const QString note = QString::fromStdString(*model.cannotLink());
  EXPECT_EQ(view.texts().count(note), 1);
  testing::saveScreenshots(view, "linking-intro-without-root-key");

  view.button(QStringLiteral("Show a QR Code"))->click();
  // Shows that the click reached startPairing. Calling an empty std::function below would throw
  // instead of failing with a clear message.
  ASSERT_TRUE(pairing.refused);
  const std::string failure = "No WhatsApp root key is configured in this build.";
  EngineSnapshot snapshot;
  snapshot.pairing = EnginePairing{EnginePairing::Failed{failure}};
  snapshot.revision = engine.revision() + 1;
  engine.apply(snapshot);
  // The same refusal arrives twice, in the snapshot and through the callback, with different
  // words. The view must show the published text once and leave out the callback's, while the note
  // about the key stays.
  pairing.refused(std::make_exception_ptr(std::runtime_error("no WhatsApp root key")));
  view.refresh();
  EXPECT_EQ(view.texts().count(QString::fromStdString(failure)), 1);
  EXPECT_FALSE(view.texts().contains(QStringLiteral("no WhatsApp root key")));
  EXPECT_EQ(view.texts().count(note), 1);
  testing::saveScreenshots(view, "linking-refused-without-root-key");
}

TEST_F(LinkingViewTest, OnceLinkedReturnReachesDone) {
  view.show();
  // A widget gets the keyboard focus only in the active window, so the view is made active before
  // the focus is checked.
  QApplication::setActiveWindow(&view);
  publish(EnginePairing{EnginePairing::Linked{"34600000000", "Ana"}});
  QApplication::processEvents();
  ASSERT_TRUE(view.button(QStringLiteral("Done")));
  EXPECT_EQ(QApplication::focusWidget(), view.button(QStringLiteral("Done")));
  int clicks = 0;
  // Connected after the linked screen is up, so the button counted is the one on that screen.
  QObject::connect(view.button(QStringLiteral("Done")), &QAbstractButton::clicked,
                   [&clicks] { ++clicks; });
  // The key goes to whatever holds the focus, not to the button by name, so this covers the focus
  // and the button's answer to Return together.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace parlorix
