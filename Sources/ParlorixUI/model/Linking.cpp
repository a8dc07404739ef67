/*
 * Works out the linking screen and its texts from the engine's published pairing attempt each time
 * it is asked, and encodes text as QR modules with libqrencode. What the model itself keeps and
 * changes is the typed phone number, whether the number entry is in use, and the failure of the
 * last start call. Actions that start or cancel an attempt update that state and call `changed`
 * first, then the pairing port; the attempt's progress is read back from the engine's snapshot.
 */
#include "ParlorixUI/model/Linking.hpp"

#include <qrencode.h>

#include <memory>

#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/model/ProblemText.hpp"
#include "velmora/ServerCert.hpp"

namespace parlorix {

namespace QRCode {

// Version 0 lets the library choose the smallest version that fits. The length is passed along, so
// the text needs no terminating zero.
std::optional<Matrix> encode(std::string_view text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return std::nullopt;
  Matrix matrix;
  matrix.size = code->width;
  // One entry per module, row by row: a code 21 wide has 441, and x 3, y 2 is entry 2 * 21 + 3 =
  // 45.
  matrix.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  // Only the lowest bit of each byte tells dark from light; the library uses the others to mark
  // the module's role.
  for (std::size_t i = 0; i < matrix.dark.size(); ++i)
    matrix.dark[i] = (code->data[i] & 1) != 0;
  return matrix;
}

}  // namespace QRCode

LinkingModel::LinkingModel(EngineModel& engine, PairingPort& pairing, std::function<void()> onDone,
                           bool rootKeyBuiltIn)
    : engine_(engine),
      pairing_(pairing),
      onDone_(std::move(onDone)),
      rootKeyBuiltIn_(rootKeyBuiltIn),
      alive_(std::make_shared<LinkingModel*>(this)) {}

LinkingModel::~LinkingModel() {
  *alive_ = nullptr;
}

// Null before the first snapshot and when the snapshot has no attempt. The pointer leads into the
// engine's state, so it is fetched for each use and not kept.
const EnginePairing* LinkingModel::pairing() const {
  const auto& snapshot = engine_.snapshot();
  if (!snapshot || !snapshot->pairing) return nullptr;
  return &*snapshot->pairing;
}

LinkingModel::Screen LinkingModel::screen() const {
  const EnginePairing* now = pairing();
  if (!now) return Screen::intro;
  return std::visit(
      [](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, EnginePairing::Starting>) return Screen::waiting;
        if constexpr (std::is_same_v<T, EnginePairing::QR>) return Screen::qr;
        if constexpr (std::is_same_v<T, EnginePairing::Code>) return Screen::code;
        if constexpr (std::is_same_v<T, EnginePairing::Linked>) return Screen::linked;
        // A failed attempt ends up here, which puts the person back on the intro, where error()
        // supplies the message.
        return Screen::intro;
      },
      now->value);
}

std::optional<std::string> LinkingModel::failure() const {
  const EnginePairing* now = pairing();
  if (!now) return std::nullopt;
  if (const auto* failed = std::get_if<EnginePairing::Failed>(&now->value)) return failed->message;
  return std::nullopt;
}

std::optional<std::string> LinkingModel::error() const {
  if (auto published = failure()) return published;
  return problem_;
}

bool LinkingModel::builtWithRootKey() {
  return velmora::builtInWhatsAppRootKey().has_value();
}

std::optional<std::string> LinkingModel::cannotLink() const {
  if (rootKeyBuiltIn_) return std::nullopt;
  return std::string(
      "This build cannot link a phone: it was built without WhatsApp's root key. Build it with "
      "the key: PARLORIX_WHATSAPP_ROOT_KEY=<64 hex digits> ./scripts/run");
}

// Empty unless the attempt is showing a QR code right now; code() and linkedTitle() treat their
// own states the same way.
std::string LinkingModel::qrText() const {
  const EnginePairing* now = pairing();
  const auto* qr = now ? std::get_if<EnginePairing::QR>(&now->value) : nullptr;
  return qr ? qr->code : std::string();
}

std::string LinkingModel::code() const {
  const EnginePairing* now = pairing();
  const auto* code = now ? std::get_if<EnginePairing::Code>(&now->value) : nullptr;
  return code ? code->code : std::string();
}

std::string LinkingModel::linkedTitle() const {
  const EnginePairing* now = pairing();
  const auto* linked = now ? std::get_if<EnginePairing::Linked>(&now->value) : nullptr;
  if (!linked) return {};
  return "Linked " + (linked->name ? *linked->name + " · " : std::string()) + linked->account;
}

bool LinkingModel::canSubmit() const {
  return WhatsAppID::looksLikePhone(phone_);
}

// An unchanged number stops here, so a view that writes its text back on `changed` does not go
// round in circles.
void LinkingModel::setPhone(std::string phone) {
  if (phone == phone_) return;
  phone_ = std::move(phone);
  changed();
}

// The callback can arrive after the model is gone, hence the weak pointer. A null error changes
// nothing, because the callers have already cleared problem_.
void LinkingModel::start(std::optional<std::string> phone) {
  std::weak_ptr<LinkingModel*> alive = alive_;
  pairing_.startPairing(std::move(phone), [alive](std::exception_ptr error) {
    auto self = alive.lock();
    if (!self || !*self || !error) return;
    (*self)->problem_ = problemText(error);
    (*self)->changed();
  });
}

// The old problem is cleared before the start, so that a failure reported by the new attempt is
// not wiped out.
void LinkingModel::showQR() {
  problem_.reset();
  changed();
  start(std::nullopt);
}

void LinkingModel::useCode() {
  usingCode_ = true;
  changed();
}

void LinkingModel::back() {
  usingCode_ = false;
  changed();
}

void LinkingModel::startWithPhone() {
  // Return in the number field can get here with an unfinished number, so the check is made again.
  if (!canSubmit()) return;
  problem_.reset();
  changed();
  // As typed: the engine keeps only the digits.
  start(phone_);
}

// phone_ is left alone, so the typed number is still there for another try.
void LinkingModel::cancel() {
  usingCode_ = false;
  changed();
  pairing_.cancelPairing();
}

// Differs from cancel only in the flag: the QR attempt ends, but the number entry stays chosen.
void LinkingModel::switchToCode() {
  usingCode_ = true;
  changed();
  pairing_.cancelPairing();
}

// The attempt is dismissed before onDone_ runs; nothing here touches the model after that call.
void LinkingModel::done() {
  pairing_.dismissPairing();
  if (onDone_) onDone_();
}

void LinkingModel::notNow() {
  if (onDone_) onDone_();
}

// ABCDEFGH becomes ABCD-EFGH, while ABCD-123, also 8 characters long, already has its dash and is
// returned unchanged.
std::string LinkingModel::displayCode(const std::string& code) {
  if (code.size() == 8 && code.find('-') == std::string::npos)
    return code.substr(0, 4) + "-" + code.substr(4);
  return code;
}

std::string LinkingModel::linkedText() {
  return "Your phone is sending Parlorix your recent chats. That can take a few minutes; they "
         "appear as they arrive. Agents can't see any of them until your Privacy settings let "
         "them.\n\nYour phone lists Parlorix under Linked Devices as “" +
         std::string(Engine::linkedDeviceName) + "”.";
}

}  // namespace parlorix
