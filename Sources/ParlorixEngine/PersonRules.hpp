// The person's own rules as their windows read and write them: the privacy
// defaults, each chat's reach and each person's. Every write moves the
// rules' revision (`ReachRules::rulesChanged`), so that an act decided on
// older rules decides again, and the revision of stored content.
//
// Each operation may be awaited from any executor: the writes run on the
// engine's strand, the defaults are read beside it. Store failures are
// thrown unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Handles.hpp"

namespace parlorix {

class EngineContext;
class Publisher;
class ReachRules;

class PersonRules {
 public:
  PersonRules(EngineContext& context, ReachRules& reach, Publisher& publisher);
  PersonRules(const PersonRules&) = delete;
  PersonRules& operator=(const PersonRules&) = delete;

  boost::asio::awaitable<PrivacyDefaults> privacyDefaults();
  boost::asio::awaitable<void> setPrivacyDefaults(PrivacyDefaults defaults);
  // None removes the chat's own rule.
  boost::asio::awaitable<void> setChatReach(ChatKey chat, std::optional<Reach> reach);
  // None removes the person's rule.
  boost::asio::awaitable<void> setPersonReach(ChatKey person, std::optional<PersonReach> reach);

 private:
  EngineContext& context_;
  ReachRules& reach_;
  Publisher& publisher_;
};

}  // namespace parlorix
