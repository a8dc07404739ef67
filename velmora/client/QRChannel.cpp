#include "velmora/client/QRChannel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/core/demangle.hpp>

#include <deque>

#include "velmora/client/Linking.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/Spawn.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;

std::string redactQRCode(const std::string& code) {
  const auto comma = code.find(',');
  return code.substr(0, comma) + ",[redacted]";
}

std::string describe(const QRChannelItem& item) {
  std::string out = "{Event:" + item.Event;
  if (item.Error) out += " Error:" + errorText(item.Error);
  if (!item.Code.empty()) out += " Code:" + redactQRCode(item.Code);
  if (item.Timeout.count() != 0)
    out += " Timeout:" +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(item.Timeout).count()) +
           "s";
  return out + "}";
}

bool QRItemQueue::trySend(QRChannelItem item) {
  if (closed_ || items_.size() >= QRChannelCapacity) return false;
  items_.push_back(std::move(item));
  changed_->set();
  return true;
}

asio::awaitable<bool> QRItemQueue::send(QRChannelItem item) {
  for (;;) {
    if (closed_) co_return false;
    if (items_.size() < QRChannelCapacity) {
      items_.push_back(std::move(item));
      changed_->set();
      co_return true;
    }
    changed_->clear();
    co_await changed_->wait(std::chrono::steady_clock::duration(-1));
  }
}

void QRItemQueue::close() {
  closed_ = true;
  changed_->set();
}

std::optional<QRChannelItem> QRItemQueue::tryReceive() {
  if (items_.empty()) return std::nullopt;
  auto item = std::move(items_.front());
  items_.pop_front();
  changed_->set();
  return item;
}

asio::awaitable<std::optional<QRChannelItem>> QRItemQueue::receive(Context ctx) {
  for (;;) {
    if (auto item = tryReceive()) co_return item;
    if (closed_ || ctx.cancelled()) co_return std::nullopt;
    changed_->clear();
    co_await changed_->wait(std::chrono::steady_clock::duration(-1), ctx);
  }
}

namespace {

struct QRChannelState : std::enable_shared_from_this<QRChannelState> {
  std::shared_ptr<Client> cli;
  util::log::LoggerPtr log;
  Context ctx;
  std::uint32_t handlerID = 0;
  std::atomic<bool> closed{false};
  std::shared_ptr<QRItemQueue> output;
  // Wakes the emitters: a rotation, the stop, or the expected disconnect.
  std::shared_ptr<Signal> wake;
  bool stopQRs = false;
  // Set once the codes arrived: from then on the emitter watches the
  // context itself, and abandons the channel (and the connection) when it
  // is cancelled.
  bool emitting = false;
  CancelRegistration cancelled;
  std::deque<events::RotateADVSecret> rotateAdv;

  void unregisterLater() {
    auto client = cli;
    const auto id = handlerID;
    asio::post(client->executor(), [client, id] { client->RemoveEventHandler(id); });
  }

  // Items other than codes wait for room; the close comes after them.
  void send(QRChannelItem item, bool closeAfter) {
    auto out = output;
    if (out->trySend(item)) {
      if (closeAfter) out->close();
      return;
    }
    util::spawnLogged(
        cli->executor(),
        [out, item, closeAfter]() -> asio::awaitable<void> {
          co_await out->send(item);
          if (closeAfter) out->close();
        },
        log, "Handing a QR channel item over");
  }

  void finish(const QRChannelItem& item) {
    stopQRs = true;
    wake->set();
    if (closed.exchange(true)) {
      log->Debugf("Got status %s, but channel is already closed", describe(item));
    } else {
      log->Debugf("Closing channel with status %s", describe(item));
      send(item, true);
    }
    unregisterLater();
  }

  void handleEvent(const events::Event& event) {
    if (closed) {
      log->Debugf("Dropping event of type %s, channel is closed",
                  boost::core::demangle(event.type().name()));
      return;
    }
    if (const auto* qr = std::any_cast<events::QR>(&event)) {
      log->Debugf("Received QR code event, starting to emit codes to channel");
      emitting = true;
      auto self = shared_from_this();
      auto codes = qr->Codes;
      util::spawnLogged(
          cli->executor(), [self, codes]() { return self->emitQRs(codes); }, log,
          "Emitting QR codes");
    } else if (std::any_cast<events::QRScannedWithoutMultidevice>(&event)) {
      log->Debugf("QR code scanned without multidevice enabled");
      send(QRChannelScannedWithoutMultidevice, false);
    } else if (std::any_cast<events::PairSuccess>(&event)) {
      finish(QRChannelSuccess);
    } else if (const auto* failed = std::any_cast<events::PairError>(&event)) {
      finish(qrItem(std::string(QRChannelEventError), failed->Error));
    } else if (std::any_cast<events::ClientOutdated>(&event)) {
      finish(QRChannelClientOutdated);
    } else if (std::any_cast<events::Disconnected>(&event)) {
      finish(QRChannelTimeout);
    } else if (std::any_cast<events::Connected>(&event) ||
               std::any_cast<events::ConnectFailure>(&event) ||
               std::any_cast<events::LoggedOut>(&event)) {
      finish(QRChannelErrUnexpectedEvent);
    } else if (const auto* rotate = std::any_cast<events::RotateADVSecret>(&event)) {
      if (rotateAdv.size() >= QRRotationCapacity) {
        log->Warnf("Rotate ADV channel didn't accept event");
      } else {
        rotateAdv.push_back(*rotate);
        wake->set();
      }
    } else if (const auto* request = std::any_cast<events::PairPasskeyRequest>(&event)) {
      QRChannelItem item = qrItem("passkey-request");
      item.PasskeyRequest = std::make_shared<events::PairPasskeyRequest>(*request);
      send(std::move(item), false);
    } else if (const auto* confirm = std::any_cast<events::PairPasskeyConfirmation>(&event)) {
      handleConfirmation(*confirm);
    } else if (const auto* passkeyError = std::any_cast<events::PairPasskeyError>(&event)) {
      send(qrItem(std::string(QRChannelEventError), passkeyError->Error), false);
    }
  }

  void handleConfirmation(const events::PairPasskeyConfirmation& confirm);

  // Closes without a final item, for the emitter's own endings.
  asio::awaitable<void> abandon() {
    output->close();
    unregisterLater();
    co_await cli->Disconnect();
  }

  asio::awaitable<void> emitQRs(std::vector<std::string> codes) {
    auto self = shared_from_this();
    auto expected = cli->linking().expectedDisconnect();
    const auto& timing = cli->timing();
    std::size_t index = 0;
    while (index < codes.size()) {
      if (closed) {
        log->Debugf("QR code channel is closed, exiting QR emitter");
        co_return;
      }
      const std::string& code = codes[index];
      log->Debugf("Emitting QR code %s", redactQRCode(code));
      const Duration timeout = codes.size() - index == 6 ? Duration(std::chrono::seconds(60))
                                                         : Duration(std::chrono::seconds(20));
      QRChannelItem item = qrItem(std::string(QRChannelEventCode));
      item.Code = code;
      item.Timeout = timeout;
      if (!output->trySend(item)) {
        log->Debugf("Output channel didn't accept code, exiting QR emitter");
        if (!closed.exchange(true)) co_await abandon();
        co_return;
      }
      const auto deadline = timing->monotonicNow() + timeout;
      for (;;) {
        if (ctx.cancelled()) {
          log->Debugf("Context is done, stopping QR emitter");
          if (!closed.exchange(true)) co_await abandon();
          break;
        }
        if (!rotateAdv.empty()) {
          const auto rotate = rotateAdv.front();
          rotateAdv.pop_front();
          log->Debugf("Rotating ADV secrets in remaining QR codes");
          for (std::size_t i = index; i < codes.size(); ++i) {
            const auto at = codes[i].find(rotate.OldSecret);
            if (at != std::string::npos)
              codes[i].replace(at, rotate.OldSecret.size(), rotate.NewSecret);
          }
          break;
        }
        if (expected->isSet()) {
          log->Debugf("Client is expected to disconnect, stopping QR emitter");
          co_return;
        }
        if (stopQRs) {
          log->Debugf("Got signal to stop QR emitter");
          co_return;
        }
        const auto now = timing->monotonicNow();
        if (now >= deadline) {
          ++index;
          break;
        }
        wake->clear();
        // The expected disconnect is polled at a fraction of the code's
        // time, since it is the client's own signal.
        const auto left = std::chrono::duration_cast<Duration>(deadline - now);
        co_await wake->wait(timing->realDelay(std::min(left, Duration(std::chrono::seconds(1)))),
                            ctx);
      }
    }
    if (closed.exchange(true)) {
      log->Debugf("Ran out of QR codes, but channel is already closed");
      co_return;
    }
    log->Debugf("Ran out of QR codes, closing channel with status %s and disconnecting client",
                QRChannelTimeout.Event);
    co_await output->send(QRChannelTimeout);
    co_await abandon();
  }
};

void QRChannelState::handleConfirmation(const events::PairPasskeyConfirmation& confirm) {
  if (confirm.SkipHandoffUX) {
    log->Debugf("Sending automatic passkey confirmation");
    auto self = shared_from_this();
    util::spawnLogged(
        cli->executor(),
        [self]() -> asio::awaitable<void> {
          std::exception_ptr failure;
          try {
            co_await self->cli->SendPasskeyConfirmation(self->ctx);
          } catch (...) {
            failure = std::current_exception();
          }
          if (failure)
            self->send(qrItem(std::string(QRChannelEventError),
                              std::make_exception_ptr(Error::wrap(
                                  "failed to send passkey confirmation automatically", failure))),
                       false);
        },
        log, "Sending the passkey confirmation");
    return;
  }
  QRChannelItem item = qrItem("passkey-confirmation");
  item.PasskeyConfirmation = std::make_shared<events::PairPasskeyConfirmation>(confirm);
  send(std::move(item), false);
}

}  // namespace

std::shared_ptr<QRItemQueue> GetQRChannel(const std::shared_ptr<Client>& cli, Context ctx) {
  if (!cli) throw ErrClientIsNil;
  if (cli->IsConnected()) throw ErrQRAlreadyConnected;
  if (cli->Store && cli->Store->ID) throw ErrQRStoreContainsID;
  auto state = std::make_shared<QRChannelState>();
  state->cli = cli;
  state->log = cli->Log->Sub("QRChannel");
  state->ctx = std::move(ctx);
  state->output = std::make_shared<QRItemQueue>(cli->executor());
  state->wake = std::make_shared<Signal>(cli->executor());
  state->handlerID = cli->AddEventHandlerWithSuccessStatus([state](const events::Event& event) {
    state->handleEvent(event);
    return true;
  });
  // A context cancelled before any code came (the connection failed, or the
  // caller gave up first) closes the channel and takes its handler off the
  // client: nothing else would, and the handler holds the client that holds
  // it.
  std::weak_ptr<QRChannelState> weak = state;
  state->cancelled = state->ctx.onCancel([weak, executor = cli->executor()] {
    asio::post(executor, [weak] {
      auto self = weak.lock();
      if (!self || self->emitting || self->closed.exchange(true)) return;
      self->log->Debugf("Context is done before any code, closing channel");
      self->output->close();
      self->unregisterLater();
    });
  });
  return state->output;
}

}  // namespace velmora
