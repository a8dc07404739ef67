#include <chrono>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/Approvals.hpp"
#include "ParlorixEngine/Publisher.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The actions the rules leave to the person; E_DENIED when a rule blocks
// one. Each action takes the session's own rule, else the person's default.
std::vector<Action> askedOf(const std::vector<Action>& actions, const Sessions& sessions,
                            const Sessions::Caller& caller, const PrivacyDefaults& defaults) {
  // The caller's copy dates from the start of the call; a read card or a
  // lookup may have kept it waiting while the person changed the session's
  // rules, so the rules come from the table when the session is still there.
  const auto live = sessions.handles().find(caller.digest);
  const auto rules = live != sessions.handles().end() ? live->second.rules : caller.record.rules;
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
  return asked;
}

}  // namespace

asio::awaitable<Acts::Authorized> Acts::authorize(std::vector<Action> actions, Caller caller,
                                                  PrivacyDefaults defaults, std::string chat,
                                                  std::optional<std::string> text,
                                                  std::optional<std::string> file, bool forceAsk,
                                                  std::optional<Date> sendAt) {
  std::vector<Action> asked = askedOf(actions, sessions_, caller, defaults);
  if (asked.empty() && !forceAsk) co_return Authorized{std::move(text), false};
  if (asked.empty()) asked = actions;

  ApprovalRequest request = approvals_.request(ApprovalRequest::ActionKind{asked.front()},
                                               caller.record, approvalWindow_);
  request.chats = {std::move(chat)};
  request.text = text;
  request.file = std::move(file);
  request.sendAt = sendAt;
  bool editable = request.editable();

  auto answer = co_await approvals_.ask(std::move(request));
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
      publisher_.publish();
  }
  if (editable && allowed.text) {
    bool edited = allowed.text != text;
    co_return Authorized{allowed.text, edited};
  }
  co_return Authorized{std::move(text), false};
}

}  // namespace parlorix
