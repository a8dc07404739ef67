/*
 * Sets up the act side from the parts it works with and finds the chat an act names. readableChat
 * looks the chat up beside the strand, then waits for the read side's check, so a caller gets a
 * key only for a chat the session may read.
 */
#include "ParlorixEngine/Acts.hpp"

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"

namespace parlorix {

namespace asio = boost::asio;

Acts::Acts(EngineContext& context, ReachRules& reach, Sessions& sessions, Linking& linking,
           Approvals& approvals, Publisher& publisher, CallScopes& scopes, ReadTools& reads,
           const double& approvalWindow, std::filesystem::path downloadsDirectory,
           std::filesystem::path workDirectory, DescribeFile describeFile)
    : describeFile(describeFile ? std::move(describeFile) : DescribeFile(&OutgoingFile::describe)),
      context_(context),
      reach_(reach),
      sessions_(sessions),
      linking_(linking),
      approvals_(approvals),
      publisher_(publisher),
      scopes_(scopes),
      reads_(reads),
      approvalWindow_(approvalWindow),
      downloadsDirectory_(std::move(downloadsDirectory)),
      workDirectory_(std::move(workDirectory)) {}

Acts::~Acts() = default;

// ---- Steps of the tools ----

asio::awaitable<Acts::ReadableChat> Acts::readableChat(const Arguments& arguments,
                                                       const ReadScope& scope) {
  std::string reference = arguments.requireString("chat");
  auto lookup = co_await reads_.visibleChatBeside(scope, reference);
  // Copies what the caller needs before the next call moves the chat and the reference away.
  ReadableChat readable{reference, lookup.defaults, lookup.chat.key};
  co_await reads_.ensureReadable(std::move(lookup.chat), std::move(reference), scope.who,
                                 std::nullopt);
  co_return readable;
}

}  // namespace parlorix
