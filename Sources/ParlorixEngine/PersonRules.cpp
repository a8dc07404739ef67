/*
 * Reads the privacy defaults back and writes them, chat rules and person rules. A write is one
 * closure on the strand: it stores the value, moves the rules' revision, then raises the content
 * revision and publishes. The observer runs inside that last step, so it must stay last, or a
 * window could reload against older rules. A store call that throws leaves both revisions unmoved.
 */
#include "ParlorixEngine/PersonRules.hpp"

#include <utility>

#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/ReachRules.hpp"

namespace parlorix {

namespace asio = boost::asio;

PersonRules::PersonRules(EngineContext& context, ReachRules& reach, Publisher& publisher)
    : context_(context), reach_(reach), publisher_(publisher) {}

asio::awaitable<PrivacyDefaults> PersonRules::privacyDefaults() {
  // Holds its own share of the store instead of `this`, as the read runs beside the strand.
  auto work = [store = context_.store()] { return store->privacyDefaults(); };
  co_return co_await context_.readTogether(std::move(work));
}

asio::awaitable<void> PersonRules::setPrivacyDefaults(PrivacyDefaults defaults) {
  auto work = [this, defaults = std::move(defaults)] {
    context_.store()->setPrivacyDefaults(defaults);
    reach_.rulesChanged();
    publisher_.changed();
  };
  co_await context_.onStrandNow(std::move(work));
}

asio::awaitable<void> PersonRules::setChatReach(ChatKey chat, std::optional<Reach> reach) {
  auto work = [this, chat = std::move(chat), reach] {
    context_.store()->setChatRule(chat.account, chat.jid, reach);
    reach_.rulesChanged();
    publisher_.changed();
  };
  co_await context_.onStrandNow(std::move(work));
}

asio::awaitable<void> PersonRules::setPersonReach(ChatKey person,
                                                  std::optional<PersonReach> reach) {
  auto work = [this, person = std::move(person), reach] {
    context_.store()->setPersonRule(person.account, person.jid, reach);
    reach_.rulesChanged();
    publisher_.changed();
  };
  co_await context_.onStrandNow(std::move(work));
}

}  // namespace parlorix
