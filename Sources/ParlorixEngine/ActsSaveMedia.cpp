#include <filesystem>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/HiddenSender.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"

namespace parlorix {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The reply of "download".
struct Downloaded {
  std::string path;
  std::int64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(Downloaded, (), (path, size))

// Releases a chosen path when the save that holds it ends, however it ends.
struct HeldPath {
  std::set<fs::path>& held;
  fs::path path;
  ~HeldPath() { held.erase(path); }
};

}  // namespace

asio::awaitable<Envelope> Acts::saveMedia(Arguments arguments, Caller who) {
  auto scope = reads_.scope(std::move(who));
  const Caller& session = scope.who;
  std::string reference = arguments.requireString("chat");
  auto lookup = co_await reads_.visibleChatBeside(scope, reference);
  PrivacyDefaults defaults = lookup.defaults;
  const ChatKey key = lookup.chat.key;
  co_await reads_.ensureReadable(std::move(lookup.chat), reference, session, std::nullopt);

  std::string id = arguments.requireString("message");
  // What the act reads beside the strand: the message (a hidden person's
  // looks like one that does not exist), the card's name and the person's
  // settings again (a read card may have kept the call waiting while they
  // changed).
  struct Found {
    std::optional<Store::MessageRow> message;
    std::string name;
    PrivacyDefaults deciding;
  };
  const ReachRules& reach = reach_;
  auto find = [store = context_.store(), &reach, key, id, defaults](const ReadScope&) {
    return Found{shownMessageIn(*store, key, id), reach.cardName(key, defaults),
                 store->privacyDefaults()};
  };
  auto found = co_await actBeside(scope, std::move(find));
  auto& message = found.message;
  if (!message) {
    throw ParlorixError(ErrorCode::messageUnknown,
                        "No message " + Envelope::oneLine(id) + " in " + reference + ".");
  }
  if (message->isDeleted || !message->mediaRaw) throw ParlorixError(ErrorCode::noMedia);
  linking_.requireLinked(key.account);
  std::string defaultName =
      OutgoingFile::defaultName(message->kind, message->mimeType, message->id);
  std::optional<std::string> shownName = message->fileName ? *message->fileName : defaultName;

  std::vector<Action> actions{Action::saveMedia};
  co_await authorize(std::move(actions), session, std::move(found.deciding), std::move(found.name),
                     std::nullopt, std::move(shownName), false, std::nullopt);

  // The reference is "c" and digits, so it names one plain folder.
  fs::path folder = downloadsDirectory_ / reference;
  fs::create_directories(folder);
  std::string fileName = OutgoingFile::safeName(message->fileName).value_or(defaultName);
  auto& saving = savingPaths_;
  fs::path target = OutgoingFile::unique(folder / fileName, [&saving](const fs::path& candidate) {
    return saving.contains(candidate);
  });
  saving.insert(target);
  HeldPath hold{saving, target};

  hublet::JSONObject request;
  request.set("account", WhatsAppID::serviceAccount(key.account));
  request.set("raw", coding::base64Encode(*message->mediaRaw));
  request.set("path", target.string());
  Downloaded saved = co_await context_.whatsApp()->call<Downloaded>("download", std::move(request));

  hublet::JSONObject data;
  data.set("path", saved.path);
  data.set("size", saved.size);
  data.set("mimeType", message->mimeType ? hublet::JSON(*message->mimeType) : hublet::JSON());
  co_return Envelope("Saved " + ReachRules::size(saved.size) + " from " + reference + ".",
                     hublet::JSON(std::move(data)));
}

}  // namespace parlorix
