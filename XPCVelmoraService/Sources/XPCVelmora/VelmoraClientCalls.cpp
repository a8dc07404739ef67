// The typed operations: each names its bridge method, builds the argument
// object from its parameters unchanged and reads the part of the reply it
// returns.
#include "XPCVelmora/VelmoraClient.hpp"

#include <map>

namespace parlorix {

namespace asio = boost::asio;
using TextMap = std::map<std::string, std::string>;

namespace {

struct PairingArgs {
  std::optional<std::string> phone;
};
BOOST_DESCRIBE_STRUCT(PairingArgs, (), (phone))

struct SendTextArgs {
  std::string account;
  std::string to;
  std::string text;
  std::optional<Wire::ReplyReference> replyTo;
};
BOOST_DESCRIBE_STRUCT(SendTextArgs, (), (account, to, text, replyTo))

// The keys send_media adds beside the file's own.
enum class SendFileKeys { account, to };
BOOST_DESCRIBE_ENUM(SendFileKeys, account, to)

struct ReactArgs {
  std::string account;
  std::string chat;
  std::string sender;
  std::string id;
  std::string emoji;
  bool fromMe = false;
};
BOOST_DESCRIBE_STRUCT(ReactArgs, (), (account, chat, sender, id, emoji, fromMe))

struct MarkReadItem {
  std::string id;
  std::string sender;
};
BOOST_DESCRIBE_STRUCT(MarkReadItem, (), (id, sender))

struct MarkReadArgs {
  std::string account;
  std::string chat;
  std::vector<MarkReadItem> messages;
};
BOOST_DESCRIBE_STRUCT(MarkReadArgs, (), (account, chat, messages))

struct DownloadArgs {
  std::string account;
  Bytes raw;
  std::string path;
};
BOOST_DESCRIBE_STRUCT(DownloadArgs, (), (account, raw, path))

struct ResolveArgs {
  std::string account;
  std::vector<std::string> phones;
};
BOOST_DESCRIBE_STRUCT(ResolveArgs, (), (account, phones))

struct LIDArgs {
  std::string account;
  std::vector<std::string> lids;
};
BOOST_DESCRIBE_STRUCT(LIDArgs, (), (account, lids))

}  // namespace

// Every argument value is named before it is awaited with: GCC 12 destroys
// some temporaries of a co_await statement twice.

asio::awaitable<std::vector<Wire::Account>> VelmoraClient::accounts() {
  Empty args;
  co_return co_await call<std::vector<Wire::Account>>("accounts", args);
}

asio::awaitable<std::string> VelmoraClient::startPairing(std::optional<std::string> phone) {
  PairingArgs args;
  args.phone = std::move(phone);
  auto result = co_await call<Wire::PairingStarted>("pair_start", std::move(args));
  co_return result.session;
}

asio::awaitable<void> VelmoraClient::cancelPairing(std::string session) {
  TextMap args{{"session", std::move(session)}};
  co_await call<Ignored>("pair_cancel", std::move(args));
}

asio::awaitable<bool> VelmoraClient::logout(std::string account) {
  TextMap args{{"account", std::move(account)}};
  auto result = co_await call<Wire::LogoutResult>("logout", std::move(args));
  co_return result.unlinkedOnPhone;
}

asio::awaitable<void> VelmoraClient::reconnect(std::string account) {
  TextMap args{{"account", std::move(account)}};
  co_await call<Ignored>("reconnect", std::move(args));
}

asio::awaitable<Wire::SendResult> VelmoraClient::sendText(
    std::string account, std::string to, std::string text,
    std::optional<Wire::ReplyReference> replyTo) {
  SendTextArgs args;
  args.account = std::move(account);
  args.to = std::move(to);
  args.text = std::move(text);
  args.replyTo = std::move(replyTo);
  co_return co_await call<Wire::SendResult>("send_text", std::move(args));
}

asio::awaitable<Wire::SendResult> VelmoraClient::sendFile(std::string account, std::string to,
                                                          VelmoraOutgoingFile file) {
  // One flat object: the file's keys with the recipient's beside them.
  hublet::JSON args = toJSON(file);
  hublet::JSONObject* object = args.objectValue();
  object->set(std::string(rawValueOf(SendFileKeys::account)), std::move(account));
  object->set(std::string(rawValueOf(SendFileKeys::to)), std::move(to));
  co_return co_await call<Wire::SendResult>("send_media", std::move(args));
}

asio::awaitable<Wire::SendResult> VelmoraClient::react(std::string account, Wire::Message to,
                                                       std::string emoji) {
  ReactArgs args;
  args.account = std::move(account);
  args.chat = to.wireChat();
  args.sender = to.wireSender();
  args.id = to.id;
  args.emoji = std::move(emoji);
  args.fromMe = to.fromMe;
  co_return co_await call<Wire::SendResult>("react", std::move(args));
}

asio::awaitable<void> VelmoraClient::markRead(std::string account, std::string chat,
                                              std::vector<Wire::Message> messages) {
  MarkReadArgs args;
  args.account = std::move(account);
  args.chat = std::move(chat);
  for (const auto& message : messages) {
    args.messages.push_back(MarkReadItem{message.id, message.wireSender()});
  }
  co_await call<Ignored>("mark_read", std::move(args));
}

asio::awaitable<std::int64_t> VelmoraClient::download(std::string account, Bytes media,
                                                      std::string to) {
  DownloadArgs args;
  args.account = std::move(account);
  args.raw = std::move(media);
  args.path = std::move(to);
  auto result = co_await call<Wire::DownloadResult>("download", std::move(args));
  co_return result.size;
}

asio::awaitable<std::vector<Wire::Contact>> VelmoraClient::contacts(std::string account) {
  TextMap args{{"account", std::move(account)}};
  co_return co_await call<std::vector<Wire::Contact>>("contacts", std::move(args));
}

asio::awaitable<std::vector<Wire::Group>> VelmoraClient::groups(std::string account) {
  TextMap args{{"account", std::move(account)}};
  co_return co_await call<std::vector<Wire::Group>>("groups", std::move(args));
}

asio::awaitable<Wire::Group> VelmoraClient::groupInfo(std::string account, std::string jid) {
  TextMap args{{"account", std::move(account)}, {"jid", std::move(jid)}};
  co_return co_await call<Wire::Group>("group_info", std::move(args));
}

asio::awaitable<std::vector<Wire::Lookup>> VelmoraClient::resolve(std::string account,
                                                                  std::vector<std::string> phones) {
  ResolveArgs args;
  args.account = std::move(account);
  args.phones = std::move(phones);
  co_return co_await call<std::vector<Wire::Lookup>>("resolve", std::move(args));
}

asio::awaitable<std::vector<Wire::LIDMapping>> VelmoraClient::phonesForLIDs(
    std::string account, std::vector<std::string> lids) {
  LIDArgs args;
  args.account = std::move(account);
  args.lids = std::move(lids);
  co_return co_await call<std::vector<Wire::LIDMapping>>("phones_for_lids", std::move(args));
}

}  // namespace parlorix
