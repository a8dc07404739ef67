/*
 * Carries the open windows over a relaunch. keep writes them as JSON to the state file and then
 * sets a flag in the defaults; after the relaunch, finishRelaunch takes the list, which uses up
 * both flag and file, and reopens each window. The file counts only while the flag is set, and
 * cancel withdraws both. Reading is lenient: entries that make no sense are skipped, and a broken
 * file gives no windows.
 */
#include "ParlorixUI/model/WindowsAcrossUpdate.hpp"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <sstream>
#include <system_error>

#include "ParlorixUI/model/MainModel.hpp"
#include "ParlorixUI/model/SettingsState.hpp"

namespace parlorix {

namespace fs = std::filesystem;

namespace {

QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Must mirror rawKind: a kind written there but not known here would be dropped on reading.
std::optional<WindowKind> kindFromRaw(const QString& raw) {
  if (raw == QLatin1String("main")) return WindowKind::main;
  if (raw == QLatin1String("messages")) return WindowKind::messages;
  if (raw == QLatin1String("settings")) return WindowKind::settings;
  return std::nullopt;
}

QString rawKind(WindowKind kind) {
  switch (kind) {
    case WindowKind::main:
      return QStringLiteral("main");
    case WindowKind::messages:
      return QStringLiteral("messages");
    case WindowKind::settings:
      return QStringLiteral("settings");
    // This kind has no raw name. The empty string makes encode leave such a window out.
    case WindowKind::handOver:
      break;
  }
  return {};
}

}  // namespace

WindowsAcrossUpdate::WindowsAcrossUpdate(Defaults& defaults, fs::path stateFile,
                                         WindowsPort& windows)
    : defaults_(defaults), stateFile_(std::move(stateFile)), windows_(windows) {}

// The order here is the order in the file, and so the order of reopening: main, messages,
// settings.
std::vector<KeptWindow> WindowsAcrossUpdate::openWindows() const {
  std::vector<KeptWindow> open;
  if (windows_.visible(WindowKind::main))
    open.push_back({WindowKind::main, windows_.shownMainPage(), std::nullopt, std::nullopt});
  if (windows_.visible(WindowKind::messages))
    open.push_back({WindowKind::messages, std::nullopt, std::nullopt, windows_.shownChat()});
  if (windows_.visible(WindowKind::settings))
    open.push_back(
        {WindowKind::settings, std::nullopt, windows_.shownSettingsPage(), std::nullopt});
  return open;
}

// A settings window gives an entry with "window" and "page", a messages window with a chat one
// with "window", "account" and "chat". Details that are absent are left out rather than written as
// null.
std::string WindowsAcrossUpdate::encode(const std::vector<KeptWindow>& windows) {
  QJsonArray list;
  for (const auto& w : windows) {
    QString kind = rawKind(w.kind);
    if (kind.isEmpty()) continue;
    QJsonObject entry{{QStringLiteral("window"), kind}};
    // Both kinds of page share the key "page"; decode tells them apart by the window kind.
    if (w.mainPage) entry.insert(QStringLiteral("page"), text(rawValue(*w.mainPage)));
    if (w.settingsPage)
      entry.insert(QStringLiteral("page"), text(SettingsPages::rawValue(*w.settingsPage)));
    if (w.chat) {
      entry.insert(QStringLiteral("account"), text(w.chat->account.text()));
      entry.insert(QStringLiteral("chat"), text(w.chat->jid));
    }
    list.append(entry);
  }
  QJsonObject root{{QStringLiteral("windows"), list}};
  return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<KeptWindow> WindowsAcrossUpdate::decode(std::string_view bytes) {
  std::vector<KeptWindow> out;
  QJsonParseError error;
  auto document = QJsonDocument::fromJson(
      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
  // Bytes that do not parse, or whose root is not an object, give an empty list. A missing
  // "windows" key does too, since it reads as an empty array.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return out;
  for (const auto& value : document.object().value(QStringLiteral("windows")).toArray()) {
    QJsonObject entry = value.toObject();
    auto kind = kindFromRaw(entry.value(QStringLiteral("window")).toString());
    if (!kind) continue;
    KeptWindow w{*kind, std::nullopt, std::nullopt, std::nullopt};
    std::string page = entry.value(QStringLiteral("page")).toString().toStdString();
    if (*kind == WindowKind::main) w.mainPage = pageFromRaw(page);
    if (*kind == WindowKind::settings) w.settingsPage = SettingsPages::fromRawValue(page);
    QString account = entry.value(QStringLiteral("account")).toString();
    QString chat = entry.value(QStringLiteral("chat")).toString();
    // A chat needs both its account and its id. With one missing, the messages window still
    // reopens, just without a chat.
    if (*kind == WindowKind::messages && !account.isEmpty() && !chat.isEmpty())
      w.chat = ChatKey(Account(account.toStdString()), chat.toStdString());
    // One of each: a window opened twice is still one window.
    bool seen = false;
    // The first entry of a kind wins; a later one is dropped with its page or chat.
    for (const auto& earlier : out)
      seen = seen || earlier.kind == w.kind;
    if (!seen) out.push_back(std::move(w));
  }
  return out;
}

void WindowsAcrossUpdate::keep() {
  std::error_code ec;
  fs::create_directories(stateFile_.parent_path(), ec);
  // The list is written beside the state file and renamed over it only when complete, so a failed
  // write does not leave half a list under the real name.
  fs::path partial = stateFile_;
  partial += ".partial";
  bool written = false;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << encode(openWindows());
    // Flushed before the stream is tested, since a write error such as a full disk may show only
    // when the buffer goes out.
    out.flush();
    written = static_cast<bool>(out);
  }
  if (written) fs::rename(partial, stateFile_, ec);
  // On failure the partial file goes and the flag is not set, so this attempt does not mark
  // anything for reopening.
  if (!written || ec) {
    fs::remove(partial, ec);
    return;
  }
  // Set last, so the flag is raised only once the complete file is in place.
  defaults_.setBoolean(keptKey, true);
}

void WindowsAcrossUpdate::cancel() {
  if (defaults_.boolean(keptKey).value_or(false)) defaults_.setBoolean(keptKey, false);
  std::error_code ec;
  fs::remove(stateFile_, ec);
}

std::vector<KeptWindow> WindowsAcrossUpdate::take() {
  bool kept = defaults_.boolean(keptKey).value_or(false);
  // Cleared before the file is read, so if reading ends the process, the next start does not try
  // the same file again.
  if (kept) defaults_.setBoolean(keptKey, false);
  std::error_code ec;
  if (!fs::exists(stateFile_, ec)) return {};
  std::string bytes;
  // Only a file written for an update is read, and only once.
  auto size = fs::file_size(stateFile_, ec);
  // The size is checked before reading, so an oversized file is not loaded into memory. When a
  // test fails, bytes stays empty, which does not parse, and decode returns no windows.
  if (kept && !ec && size <= maximumSize) {
    std::ifstream in(stateFile_, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    bytes = read.str();
  }
  // Removed whether or not it was read, so a leftover without the flag goes too.
  fs::remove(stateFile_, ec);
  return decode(bytes);
}

void WindowsAcrossUpdate::finishRelaunch() {
  for (const auto& w : take())
    reopen(w);
}

void WindowsAcrossUpdate::reopen(const KeptWindow& w) {
  switch (w.kind) {
    case WindowKind::main:
      windows_.showMain(w.mainPage, false);
      break;
    case WindowKind::messages:
      windows_.showMessages();
      // The window is shown first, then the chat is opened in it; without a kept chat only the
      // window comes back.
      if (w.chat) windows_.openChat(*w.chat);
      break;
    case WindowKind::settings:
      windows_.showSettings(w.settingsPage);
      break;
    case WindowKind::handOver:
      break;
  }
}

}  // namespace parlorix
