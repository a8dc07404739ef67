/*
 * Saves a message's media to disk through the service's "download" call. For an agent, the file
 * goes into a folder named after the chat's reference, under a cleaned and unused name, once the
 * person's rules or answer allow it. For the person, it goes to the path they gave. savingPaths_
 * holds the agents' targets whose download is still running, so that two saves at once do not
 * choose the same file.
 */
#include <filesystem>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/HiddenSender.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The reply of "download".
struct Downloaded {
  std::string path;
  std::int64_t size = 0;
};
// Boost.Describe sees only the members listed here, so a field added to the struct must be added
// to this list too.
BOOST_DESCRIBE_STRUCT(Downloaded, (), (path, size))

// Releases a chosen path when the save that holds it ends, however it ends.
struct HeldPath {
  // Refers to the set in Acts, which must outlive this object.
  std::set<fs::path>& held;
  fs::path path;
  ~HeldPath() { held.erase(path); }
};

// What the service is asked to save the message's media at `path` with.
hublet::JSONObject downloadRequest(const Account& account, const Store::MessageRow& message,
                                   const fs::path& path) {
  // The caller must have checked that mediaRaw is set; it is dereferenced here without a test.
  hublet::JSONObject request;
  request.set("account", WhatsAppID::serviceAccount(account.text()));
  request.set("raw", coding::base64Encode(*message.mediaRaw));
  request.set("path", path.string());
  return request;
}

}  // namespace

// Runs in a fixed order: chat readable, message found, media present, account linked, act
// authorized, and only then the disk and the service are touched.
asio::awaitable<Envelope> Acts::saveMedia(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  ReadableChat chat = co_await readableChat(arguments, scope);
  const std::string& reference = chat.reference;
  const PrivacyDefaults& defaults = chat.defaults;
  const ChatKey key = chat.key;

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
  auto found = co_await scopes_.actBeside(scope, std::move(find));
  auto& message = found.message;
  if (!message) {
    throw ParlorixError(ErrorCode::messageUnknown,
                        "No message " + Envelope::oneLine(id) + " in " + reference + ".");
  }
  // Tested after the unknown-message case, so the agent can tell a wrong id from a message that
  // has no media to save.
  if (message->isDeleted || !message->mediaRaw) throw ParlorixError(ErrorCode::noMedia);
  linking_.requireLinked(key.account);
  std::string defaultName =
      OutgoingFile::defaultName(message->kind, message->mimeType, message->id);
  // The card shows the message's own file name when it has one. The name on disk can differ, since
  // it is cleaned and made unique further down.
  std::optional<std::string> shownName = message->fileName ? *message->fileName : defaultName;

  std::vector<Action> actions{Action::saveMedia};
  co_await authorize(std::move(actions), scope.who, std::move(found.deciding),
                     std::move(found.name), std::nullopt, std::move(shownName), false,
                     std::nullopt);

  // The reference is "c" and digits, so it names one plain folder.
  fs::path folder = downloadsDirectory_ / reference;
  // Reached only after authorize returns, so a refused save leaves no folder behind. A folder that
  // already exists is not an error.
  fs::create_directories(folder);
  std::string fileName = OutgoingFile::safeName(message->fileName).value_or(defaultName);
  auto& saving = savingPaths_;
  // A running download may not have put its file on disk yet, so the disk alone cannot show that a
  // name is taken. If two agents save photo.jpg from one chat at once, the second finds the
  // first's path in the set and gets another name.
  fs::path target = OutgoingFile::unique(folder / fileName, [&saving](const fs::path& candidate) {
    return saving.contains(candidate);
  });
  // Nothing suspends between choosing the path and adding it, so no other save can slip in on the
  // strand and take it. The guard comes before the download, so a failed call also frees the name.
  saving.insert(target);
  HeldPath hold{saving, target};

  auto request = downloadRequest(key.account, *message, target);
  Downloaded saved = co_await context_.whatsApp()->call<Downloaded>("download", std::move(request));

  // Path and size are the ones the service reported, not the ones asked for; an unknown MIME type
  // becomes a JSON null.
  hublet::JSONObject data;
  data.set("path", saved.path);
  data.set("size", saved.size);
  data.set("mimeType", message->mimeType ? hublet::JSON(*message->mimeType) : hublet::JSON());
  co_return Envelope("Saved " + ReachRules::size(saved.size) + " from " + reference + ".",
                     hublet::JSON(std::move(data)));
}

asio::awaitable<std::filesystem::path> Acts::saveMediaAsPerson(ChatKey chat, std::string messageID,
                                                               std::filesystem::path to) {
  co_return co_await context_.onStrand(
      saveMediaAsPersonOnStrand(std::move(chat), std::move(messageID), std::move(to)));
}

asio::awaitable<std::filesystem::path> Acts::saveMediaAsPersonOnStrand(ChatKey chat,
                                                                       std::string messageID,
                                                                       std::filesystem::path to) {
  // Reads the row straight from the store, without the filter for hidden people that the agent's
  // lookup applies.
  auto message = context_.store()->message(chat.account, chat.jid, messageID);
  if (!message || message->isDeleted || !message->mediaRaw) {
    throw ParlorixError(ErrorCode::noMedia);
  }
  // `to` is passed as given: it is not made unique, and no folder is created for it here.
  auto request = downloadRequest(chat.account, *message, to);
  auto reply =
      co_await context_.whatsApp()->call<hublet::JSONObject>("download", std::move(request));
  const auto* path = reply.get("path");
  // A missing path and one that is not a string are both treated as a reply that cannot be
  // decoded.
  if (!path || !path->stringValue()) {
    throw WireError("decoding", "The WhatsApp service did not say where it saved the file.");
  }
  co_return std::filesystem::path(*path->stringValue());
}

}  // namespace parlorix
