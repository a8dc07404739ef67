// A stand-in for the person in end-to-end runs of development builds
// (PARLORIX_TEST_PERSON set to "allow" or "deny"): every card is answered
// as soon as it takes answers, through the same Allow and Deny a click
// would use. With PARLORIX_TEST_PERSON_QR naming a file it also links a
// phone: it asks for a QR code as the linking view's "Show a QR Code" does
// and writes each QR text it is shown to that file, for a test's phone to
// scan.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"
#include "ParlorixUI/model/ApprovalCard.hpp"
#include "ParlorixUI/model/Linking.hpp"

namespace parlorix::TestPerson {

enum class Answer { allow, deny };

// The development switch's answer; none when it is absent or unknown.
std::optional<Answer> fromEnvironment(const Environment& development);

// Cards made by `inner` that answer themselves once shown and armed.
CardPanelMaker answering(CardPanelMaker inner, Answer answer, Timers& timers);

// The file PARLORIX_TEST_PERSON_QR names, when the test person is on and
// the value is not empty.
std::optional<std::filesystem::path> qrFile(const Environment& development);

// Links by QR through the linking view's model: start() asks for codes, and
// every new code the engine shows is written to the file (the text and a
// newline, mode 0600, written beside it and renamed over it, so a reader
// never sees half a code). A file that cannot be written is reported on
// standard error; the attempt goes on.
class QRScanner {
 public:
  QRScanner(EngineModel& engine, PairingPort& pairing, std::filesystem::path file);
  ~QRScanner();
  QRScanner(const QRScanner&) = delete;
  QRScanner& operator=(const QRScanner&) = delete;

  void start();

 private:
  void shown();

  LinkingModel linking_;
  std::filesystem::path file_;
  std::string written_;
  std::shared_ptr<QRScanner*> alive_;
};

}  // namespace parlorix::TestPerson
