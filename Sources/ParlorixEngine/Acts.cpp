#include "ParlorixEngine/Acts.hpp"

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/Publisher.hpp"

namespace parlorix {

namespace asio = boost::asio;

Acts::Acts(EngineContext& context, ReachRules& reach, Sessions& sessions, Linking& linking,
           Approvals& approvals, Publisher& publisher, Reads reads, const double& approvalWindow,
           std::filesystem::path downloadsDirectory, std::filesystem::path workDirectory,
           DescribeFile describeFile)
    : describeFile(describeFile ? std::move(describeFile) : DescribeFile(&OutgoingFile::describe)),
      context_(context),
      reach_(reach),
      sessions_(sessions),
      linking_(linking),
      approvals_(approvals),
      publisher_(publisher),
      reads_(std::move(reads)),
      approvalWindow_(approvalWindow),
      downloadsDirectory_(std::move(downloadsDirectory)),
      workDirectory_(std::move(workDirectory)) {}

Acts::~Acts() = default;

// ---- The act scope ----

void Acts::rescope(ReadScope& scope) const {
  auto live = sessions_.handles().find(scope.who.digest);
  if (live == sessions_.handles().end()) throw ParlorixError(ErrorCode::sessionUnknown);
  scope.who.record = live->second;
  scope.linked = reads_.linked();
  scope.rules = reach_.rulesRevision();
}

bool Acts::stillDecides(const ReadScope& scope) const {
  if (!reads_.stillHolds(scope) || scope.rules != reach_.rulesRevision()) return false;
  // What of the session decides an act's reach and rules; its last use
  // changes with every call and decides nothing.
  const auto& now = sessions_.handles().at(scope.who.digest);
  const auto& then = scope.who.record;
  return now.rules == then.rules && now.allowedChats == then.allowedChats &&
         now.limitedTo == then.limitedTo;
}

// ---- Delivery ----

asio::awaitable<Wire::SendResult> Acts::deliver(ChatKey chat, std::optional<std::string> text,
                                                std::optional<OutgoingFile> file,
                                                std::optional<Wire::ReplyReference> reply) {
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(chat.account));
  arguments.set("to", chat.jid);
  std::string method;
  if (file) {
    method = "send_media";
    arguments.set("path", file->path);
    arguments.set("kind", file->kind);
    arguments.set("mimeType", file->mimeType);
    arguments.set("fileName", file->fileName);
    if (text) arguments.set("caption", *text);
    if (file->seconds) arguments.set("seconds", *file->seconds);
    if (file->width) arguments.set("width", *file->width);
    if (file->height) arguments.set("height", *file->height);
  } else {
    method = "send_text";
    arguments.set("text", text.value_or(""));
  }
  if (reply) arguments.set("replyTo", toJSON(*reply));

  auto result = co_await context_.whatsApp()->call<Wire::SendResult>(method, std::move(arguments));
  if (result.message) {
    std::vector<Wire::Message> sent{*result.message};
    auto ingest = [store = context_.store(), account = chat.account, sent = std::move(sent)] {
      try {
        store->ingest(account, sent, "sent");
      } catch (const std::exception&) {
        // The message went; the service's own "sent" event stores it again.
      }
    };
    co_await context_.blocking(std::move(ingest));
    publisher_.changed();
  }
  co_return result;
}

}  // namespace parlorix
