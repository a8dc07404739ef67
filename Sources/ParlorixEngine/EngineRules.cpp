#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/OpenedFile.hpp"

namespace parlorix {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

Date::duration secondsLong(double seconds) {
  return std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// Where a path really leads: absolute, every link followed, "." and ".."
// resolved, in lower case so that letter case cannot slip past a
// comparison. Parts that do not exist yet are kept as written, after
// resolving what does exist.
std::string resolved(const fs::path& path) {
  std::error_code failure;
  fs::path absolute = fs::absolute(path, failure);
  if (failure) absolute = path;
  fs::path real = fs::weakly_canonical(absolute, failure);
  if (failure) real = absolute.lexically_normal();
  std::string text = real.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool inside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  return path.starts_with(prefix);
}

[[noreturn]] void refuseOwnData() {
  throw ParlorixError(ErrorCode::file,
                      "That file is part of Parlorix's own data and can't be sent.");
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether any name inside the folders, other than those in the downloads
// folder, is the file `wanted`. Links are not followed: a link's target, when
// it lies inside, is met under its own name. A folder that cannot be walked
// whole counts as holding the file.
bool holdsFile(const std::vector<fs::path>& folders, const fs::path& downloads,
               const struct stat& wanted) {
  struct stat exempt {};
  const bool hasDownloads = ::stat(downloads.c_str(), &exempt) == 0;
  for (const auto& folder : folders) {
    struct stat top {};
    if (::stat(folder.c_str(), &top) != 0) {
      if (errno == ENOENT) continue;
      return true;
    }
    if (sameFile(top, wanted)) return true;
    std::error_code failure;
    fs::recursive_directory_iterator walk(folder, failure);
    for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
      struct stat entry {};
      if (::lstat(walk->path().c_str(), &entry) != 0) continue;
      if (hasDownloads && S_ISDIR(entry.st_mode) && sameFile(entry, exempt)) {
        walk.disable_recursion_pending();
        continue;
      }
      if (sameFile(entry, wanted)) return true;
    }
    if (failure) return true;
  }
  return false;
}

}  // namespace

asio::awaitable<Engine::Authorized> Engine::authorize(std::vector<Action> actions, Caller caller,
                                                      PrivacyDefaults defaults, std::string chat,
                                                      std::optional<std::string> text,
                                                      std::optional<std::string> file,
                                                      bool forceAsk, std::optional<Date> sendAt) {
  // The caller's copy dates from the start of the call; a read card or a
  // lookup may have kept it waiting while the person changed the session's
  // rules, so the rules come from the table when the session is still there.
  const auto live = sessions_.handles().find(caller.digest);
  const auto rules = live != sessions_.handles().end() ? live->second.rules : caller.record.rules;
  std::vector<Action> asked;
  for (auto action : actions) {
    auto own = rules.find(action);
    auto rule = own != rules.end() ? own->second : defaults.rule(action);
    if (rule == ActionRule::block) {
      throw ParlorixError(
          ErrorCode::denied,
          "The person blocks \u201c" + std::string(title(action)) + "\u201d for agents.",
          "Only the person can change this, in Parlorix \u2192 Settings \u2192 "
          "Actions. Tell them what you wanted to do.");
    }
    if (rule == ActionRule::ask) asked.push_back(action);
  }
  if (asked.empty() && !forceAsk) co_return Authorized{std::move(text), false};
  if (asked.empty()) asked = actions;

  ApprovalRequest request;
  request.id = makeRequestID();
  request.kind = ApprovalRequest::ActionKind{asked.front()};
  request.handle = caller.record.id;
  request.agent = caller.record.label();
  request.client = caller.record.client;
  request.chats = {std::move(chat)};
  request.text = text;
  request.file = std::move(file);
  request.sendAt = sendAt;
  request.deadline = context_.now() + secondsLong(approvalWindow);
  bool editable = request.editable();

  auto answer = co_await ask(std::move(request));
  if (!answer) {
    throw ParlorixError(ErrorCode::needsApproval,
                        "The person did not answer in time; nothing was done.");
  }
  if (answer->isDeny()) {
    throw ParlorixError(ErrorCode::denied, "The person declined.",
                        "Do not ask again in a loop; tell the person what you could not do.");
  }
  const auto& allowed = *answer->allowed();
  if (allowed.always) {
    // The session may have ended while the card was open; its rules are
    // read again from the table, not from the caller's copy.
    if (sessions_.update(caller.digest, [&](HandleRecord& record) {
          for (auto action : asked)
            record.rules.insert_or_assign(action, ActionRule::allow);
        }))
      publish();
  }
  if (editable && allowed.text) {
    bool edited = allowed.text != text;
    co_return Authorized{allowed.text, edited};
  }
  co_return Authorized{std::move(text), false};
}

void Engine::checkNotProtected(const std::string& path) const {
  auto target = resolved(path);
  auto downloads = resolved(downloadsDirectory_);
  bool exempt = target != downloads && inside(target, downloads);
  for (const auto& folder : protectedDirectories_) {
    if (inside(target, resolved(folder)) && !exempt) refuseOwnData();
  }
}

void Engine::checkNotProtected(const OpenedFile& file, const std::string& path) const {
  if (!file.isRegular()) throw ParlorixError(ErrorCode::file, path + " can't be read.");
  // The name the open file has now, links and all resolved by the system: a
  // name swapped for a link after the file was described cannot hide it.
  auto current = file.currentPath();
  if (!current) throw ParlorixError(ErrorCode::file, "No file at " + path + ".");
  checkNotProtected(current->string());
  // A hard link has other names that the one above does not show; one of
  // them may lie in the data folder.
  if (file.status().st_nlink > 1 &&
      holdsFile(protectedDirectories_, downloadsDirectory_, file.status())) {
    refuseOwnData();
  }
}

std::string Engine::cardName(const ChatKey& key, const PrivacyDefaults& defaults) {
  std::optional<Store::ChatRow> row;
  try {
    row = store_->chat(key.account, key.jid);
  } catch (const std::exception&) {
    row.reset();
  }
  std::string name;
  try {
    name = chatName(key, row, defaults);
  } catch (const std::exception&) {
    return key.jid;
  }
  // The card is the person's own: a chat nobody has named, such as a new
  // number, shows its number rather than "Unknown".
  if (name == "Unknown") {
    if (auto phone = WhatsAppID::phone(key.jid)) return *phone;
  }
  return name;
}

std::string Engine::size(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static constexpr const char* units[] = {"KB", "MB", "GB"};
  double quotient = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (quotient >= 1000 && unit + 1 < std::size(units)) {
    quotient /= 1000;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", quotient, units[unit]);
  return text;
}

}  // namespace parlorix
