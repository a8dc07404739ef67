/*
 * Runs the interface's requests on the engine, brings the answers back to the interface thread,
 * and builds one-shot timers, window watching and menu bars on Qt. A request goes through onEngine
 * as a coroutine that returns a closure, and that closure travels back through a MainQueue. The
 * queue and its MainThread share a small locked block holding the receiver; once the receiver is
 * cleared, late answers are dropped. QtApplication keeps menus and quit actions until a window
 * asks for its bar.
 */
#include "ParlorixUI/app/QtPorts.hpp"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "ParlorixUI/app/OnEngine.hpp"
#include "ParlorixUI/widgets/Menus.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace asio = boost::asio;

// The receiver belongs to the thread that constructs this object, and queued closures run on that
// thread, so a MainThread has to be made on the interface thread.
MainThread::MainThread() : shared_(std::make_shared<Shared>()) {
  shared_->receiver = &receiver_;
}

MainThread::~MainThread() {
  // Waits for a hand-over in progress; Qt drops what is still queued for
  // the receiver when it is destroyed.
  std::lock_guard guard(shared_->lock);
  // Queues still held elsewhere keep the shared block alive and find null here from now on. The
  // lock is released before receiver_ itself is destroyed.
  shared_->receiver = nullptr;
}

// The returned function captures the shared block and not this object, so it may be copied to
// other threads and outlive the MainThread.
MainQueue MainThread::queue() const {
  return [shared = shared_](std::function<void()> run) {
    std::lock_guard guard(shared->lock);
    // The closure is dropped silently, so code waiting for a callback must not count on one after
    // the owner is gone.
    if (!shared->receiver) return;
    // Posted under the lock, so the receiver cannot be destroyed halfway. The queued connection
    // makes run wait for the event loop even when the caller is already on the interface thread.
    QMetaObject::invokeMethod(shared->receiver, std::move(run), Qt::QueuedConnection);
  };
}

QtEnginePort::QtEnginePort(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), main_(thread_.queue()) {}

// The task captures its own engine pointer because this port no longer exists when it runs. Until
// then the engine still holds the old observer.
QtEnginePort::~QtEnginePort() {
  // The interface is ending: the engine tells nobody any more.
  auto engine = engine_;
  asio::post(engine->executor(), [engine] { engine->setObserver(nullptr); });
}

// The observer is handed to the engine as it is: unlike the done callbacks, its calls are not
// routed through main_ here.
void QtEnginePort::setObserver(std::function<void(const Snapshot&)> observer) {
  auto engine = engine_;
  asio::post(engine->executor(), [engine, observer = std::move(observer)]() mutable {
    engine->setObserver(std::move(observer));
  });
}

// done also runs after a failure and does not say so; the caller has to learn the real state
// elsewhere.
void QtEnginePort::setPaused(bool paused, std::function<void()> done) {
  onEngine(
      engine_, main_,
      [paused](Engine& engine, auto& deliver) -> asio::awaitable<std::function<void()>> {
        co_await engine.setPaused(paused);
        co_return [deliver] { deliver(nullptr); };
      },
      [done](std::exception_ptr) { done(); });
}

void QtEnginePort::start(std::function<void(std::exception_ptr)> done) {
  onEngine(
      engine_, main_,
      [](Engine& engine, auto& deliver) -> asio::awaitable<std::function<void()>> {
        co_await engine.start();
        co_return [deliver] { deliver(nullptr); };
      },
      [done](std::exception_ptr error) { done(error); });
}

// done runs even when stopping threw, so a caller that waits for it before quitting is not held up
// by an error.
void QtEnginePort::stop(std::function<void()> done) {
  onEngine(
      engine_, main_,
      [](Engine& engine, auto& deliver) -> asio::awaitable<std::function<void()>> {
        co_await engine.stop();
        co_return [deliver] { deliver(nullptr); };
      },
      [done](std::exception_ptr) { done(); });
}

// A failure gives an empty map, which the caller cannot tell from a lookup that found no names.
void QtEnginePort::personChatNames(std::set<std::string> refs,
                                   std::function<void(std::map<std::string, std::string>)> done) {
  struct Deliver {
    std::function<void(std::map<std::string, std::string>)> done;
    void operator()(std::exception_ptr) const { done({}); }
  };
  onEngine(
      engine_, main_,
      [refs = std::move(refs), done](Engine& engine,
                                     auto&) mutable -> asio::awaitable<std::function<void()>> {
        // Moves the captured set out, which is why the lambda is mutable and can serve one call
        // only.
        auto names = co_await engine.personChatNames(std::move(refs));
        co_return [done, names = std::move(names)]() mutable { done(std::move(names)); };
      },
      Deliver{done});
}

void QtEnginePort::activity(
    std::int64_t limit, std::optional<std::string> handle,
    std::function<void(std::vector<Store::ActivityRow>, std::exception_ptr)> done) {
  struct Deliver {
    std::function<void(std::vector<Store::ActivityRow>, std::exception_ptr)> done;
    void operator()(std::exception_ptr error) const { done({}, error); }
  };
  onEngine(
      engine_, main_,
      [limit, handle, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto rows = co_await engine.activity(limit, handle);
        co_return [done, rows = std::move(rows)]() mutable { done(std::move(rows), nullptr); };
      },
      Deliver{done});
}

// An error looks like an empty list here; personScheduledRead keeps the two apart.
void QtEnginePort::personScheduled(bool includeFinished,
                                   std::function<void(std::vector<ScheduledItem>)> done) {
  onEngine(
      engine_, main_,
      [includeFinished, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto items = co_await engine.personScheduled(includeFinished);
        co_return [done, items = std::move(items)]() mutable { done(std::move(items)); };
      },
      // It never fails; should it, nothing is shown.
      [done](std::exception_ptr) { done({}); });
}

// A thrown error arrives as nullopt and not as an empty list, so the caller can tell it from a
// read that found nothing.
void QtEnginePort::personScheduledRead(
    bool includeFinished, std::function<void(std::optional<std::vector<ScheduledItem>>)> done) {
  onEngine(
      engine_, main_,
      [includeFinished, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto items = co_await engine.personScheduledRead(includeFinished);
        co_return [done, items = std::move(items)]() mutable { done(std::move(items)); };
      },
      [done](std::exception_ptr) { done(std::nullopt); });
}

// An exception also becomes false, so false covers both a cancel the engine declined and one that
// failed.
void QtEnginePort::cancelScheduledAsPerson(std::string id, std::function<void(bool)> done) {
  onEngine(
      engine_, main_,
      [id, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        bool cancelled = co_await engine.cancelScheduledAsPerson(id);
        co_return [done, cancelled] { done(cancelled); };
      },
      [done](std::exception_ptr) { done(false); });
}

// As with cancelling, false says only that no success was reported, not why.
void QtEnginePort::sendScheduledNow(std::string id, std::function<void(bool)> done) {
  onEngine(
      engine_, main_,
      [id, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        bool sent = co_await engine.sendScheduledNow(id);
        co_return [done, sent] { done(sent); };
      },
      [done](std::exception_ptr) { done(false); });
}

namespace {

// Owns its QTimer, so destroying the handle stops the timer and fire no longer runs.
class QtTimer final : public TimerHandle {
 public:
  QtTimer(double seconds, std::function<void()> fire) {
    timer_.setSingleShot(true);
    // Qt's default coarse timers may be off by about 5 percent; the precise type aims at
    // milliseconds.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
    // Adding 0.5 rounds to the nearest millisecond: 0.2507 s gives 251.2, cut to 251. Zero fires
    // on a coming turn of the event loop, not inside the constructor.
    timer_.start(static_cast<int>(seconds * 1000 + 0.5));
  }

 private:
  QTimer timer_;
};

}  // namespace

// The caller must keep the handle for as long as it wants the callback; dropping it cancels the
// timer.
std::unique_ptr<TimerHandle> QtTimers::once(double seconds, std::function<void()> fire) {
  return std::make_unique<QtTimer>(seconds, std::move(fire));
}

// Tells the controller after a window closed or took the focus, on the next
// turn, when the closing window no longer counts as visible.
class QtApplication::WindowWatcher final : public QObject {
 public:
  explicit WindowWatcher(std::function<void()> changed) : changed_(std::move(changed)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto type = event->type();
    // Only top-level widgets count, so hiding a button inside a window is ignored. The
    // isWidgetType test must come before the cast, since the filter sees events of objects that
    // are not widgets.
    if ((type == QEvent::Close || type == QEvent::Hide || type == QEvent::WindowActivate) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
      // Having this as context drops the call if the watcher goes first. Closing one window can
      // send both Close and Hide, so changed_ must bear being called more than once.
      QTimer::singleShot(0, this, [this] { changed_(); });
    }
    // Returning true would swallow the event and keep the window from handling it.
    return false;
  }

 private:
  std::function<void()> changed_;
};

QtApplication::QtApplication(std::function<void()> quit) : quit_(std::move(quit)) {}

// Defined here because unique_ptr needs the complete WindowWatcher to delete it, and the header
// only declares that class.
QtApplication::~QtApplication() = default;

void QtApplication::applyAppearance(AppearanceChoice choice) {
  Style::setDark(Appearance::drawsDark(choice, Style::desktopLightness()));
}

// Only stores the menus; a bar that was added earlier is not rebuilt by this.
void QtApplication::setMainMenu(std::vector<Menu> menus) {
  menus_ = std::move(menus);
}

void QtApplication::addMenuBar(QWidget& window) const {
  // The qualified name is needed because the member function hides the free one. The quit action
  // is chosen now, so setPersonQuit has to come before the bar is added.
  parlorix::addMenuBar(window, menus_, standardItems(personQuit_ ? personQuit_ : quit_));
}

// Replaces an earlier watcher, whose destruction removes its event filter and drops its pending
// calls.
void QtApplication::setWindowsChanged(std::function<void()> changed) {
  watcher_ = std::make_unique<WindowWatcher>(std::move(changed));
}

// Runs quit_ directly and passes by personQuit_, the one that may ask first.
void QtApplication::terminate() {
  if (quit_) quit_();
}

}  // namespace parlorix
