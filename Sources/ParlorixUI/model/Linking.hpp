// Linking a phone: which screen the linking view shows for the engine's
// current attempt, the person's choices on it (QR code or phone number),
// the texts it shows, and the QR code's modules. Holds no pairing logic:
// the engine's published attempt decides the screen.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixUI/model/EngineModel.hpp"

namespace parlorix {

namespace QRCode {

// Light modules around the code that a reader needs to find it.
constexpr int quietZone = 4;

// The dark and light modules of a QR code, without the quiet zone.
struct Matrix {
  int size = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

// The text's bytes as a QR code with error correction level M; none when
// the text is too long for any version.
std::optional<Matrix> encode(std::string_view text);

}  // namespace QRCode

// The engine's linking calls; `done` runs later on the interface thread.
class PairingPort {
 public:
  virtual ~PairingPort() = default;
  // `done` gets the failure, or null.
  virtual void startPairing(std::optional<std::string> phone,
                            std::function<void(std::exception_ptr)> done) = 0;
  virtual void cancelPairing() = 0;
  virtual void dismissPairing() = 0;
};

class LinkingModel {
 public:
  enum class Screen { intro, waiting, qr, code, linked };

  // `onDone` present: the intro offers "Not Now" and the linked screen's
  // "Done" calls it. `rootKeyBuiltIn`: whether this build can reach
  // WhatsApp at all (it was given the root key of WhatsApp's server
  // certificates).
  LinkingModel(EngineModel& engine, PairingPort& pairing, std::function<void()> onDone = nullptr,
               bool rootKeyBuiltIn = builtWithRootKey());
  ~LinkingModel();
  LinkingModel(const LinkingModel&) = delete;
  LinkingModel& operator=(const LinkingModel&) = delete;

  Screen screen() const;
  // The engine's failure of the last attempt (intro only).
  std::optional<std::string> failure() const;
  // The one error the intro shows: the attempt's failure as the engine
  // published it, else the failure of the call that started it. Both come
  // of the same fault when the engine refuses an attempt, so only one shows.
  std::optional<std::string> error() const;
  // Before any attempt: why this build cannot link a phone and how to
  // build one that can; none when it can.
  std::optional<std::string> cannotLink() const;
  static bool builtWithRootKey();
  // The QR text or the pairing code of the attempt.
  std::string qrText() const;
  std::string code() const;
  // "Linked " and the account, or the name, " · " and the account.
  std::string linkedTitle() const;

  const std::string& phone() const { return phone_; }
  bool usingCode() const { return usingCode_; }
  const std::optional<std::string>& problem() const { return problem_; }
  bool hasDone() const { return static_cast<bool>(onDone_); }
  bool canSubmit() const;

  void setPhone(std::string phone);
  // "Show a QR Code".
  void showQR();
  // "Link with a phone number instead".
  void useCode();
  // "Back" on the phone entry.
  void back();
  // "Get a Pairing Code" or Return in the number field.
  void startWithPhone();
  // "Cancel" on the waiting, QR and code screens.
  void cancel();
  // "Use a phone number instead" on the QR screen.
  void switchToCode();
  // "Done" on the linked screen.
  void done();
  // "Not Now".
  void notNow();

  // Called after the person's state changed (the engine's changes come
  // through the engine model).
  std::function<void()> changed = [] {};

  // An 8-character code without a dash as ABCD-1234; any other as it is.
  static std::string displayCode(const std::string& code);
  static std::string linkedText();

 private:
  const EnginePairing* pairing() const;
  void start(std::optional<std::string> phone);

  EngineModel& engine_;
  PairingPort& pairing_;
  std::function<void()> onDone_;
  bool rootKeyBuiltIn_;
  std::string phone_;
  bool usingCode_ = false;
  std::optional<std::string> problem_;
  std::shared_ptr<LinkingModel*> alive_;
};

}  // namespace parlorix
