// The windows an update's relaunch opens again: before the quit the open
// main, Messages and Settings windows are written to a small state file
// (with the page or chat each showed) and marked as kept for an update;
// the next launch forgets the mark, takes the file and opens them again,
// once. A refused quit withdraws both. The agent ID window belongs to one
// moment and is not kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/Defaults.hpp"

namespace parlorix {

struct KeptWindow {
  WindowKind kind = WindowKind::main;
  // The main window's or the Settings window's page.
  std::optional<MainPage> mainPage;
  std::optional<SettingsPage> settingsPage;
  // The Messages window's chat.
  std::optional<ChatKey> chat;
  friend bool operator==(const KeptWindow&, const KeptWindow&) = default;
};

class WindowsAcrossUpdate {
 public:
  // True only between keep() and the next launch (or cancel()).
  static constexpr std::string_view keptKey = "Renovo.keptWindowsForUpdate";
  // A state file larger than this is not one keep() wrote.
  static constexpr std::uintmax_t maximumSize = 64 * 1024;

  // `stateFile` is the file keep() writes; `windows` is read and reopened on
  // the interface thread.
  WindowsAcrossUpdate(Defaults& defaults, std::filesystem::path stateFile, WindowsPort& windows);

  // Just before the quit of an update. Never fails: a file that cannot be
  // written keeps nothing.
  void keep();
  // The quit was refused.
  void cancel();
  // At every launch, once the interface is up.
  void finishRelaunch();

  // The open windows, in the order they are opened again.
  std::vector<KeptWindow> openWindows() const;
  static std::string encode(const std::vector<KeptWindow>& windows);
  // Entries it cannot read are left out.
  static std::vector<KeptWindow> decode(std::string_view text);

 private:
  std::vector<KeptWindow> take();
  void reopen(const KeptWindow& window);

  Defaults& defaults_;
  std::filesystem::path stateFile_;
  WindowsPort& windows_;
};

}  // namespace parlorix
