#include "ParlorixEngine/Acts.hpp"

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"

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

// ---- Steps of the tools ----

asio::awaitable<Acts::ReadableChat> Acts::readableChat(const Arguments& arguments,
                                                       const ReadScope& scope) {
  std::string reference = arguments.requireString("chat");
  auto lookup = co_await reads_.visibleChatBeside(scope, reference);
  ReadableChat readable{reference, lookup.defaults, lookup.chat.key};
  co_await reads_.ensureReadable(std::move(lookup.chat), std::move(reference), scope.who,
                                 std::nullopt);
  co_return readable;
}

}  // namespace parlorix
