// The person's rules kept between reads.
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

std::shared_ptr<const Store::RuleSet> Store::ruleSet(const Account& account) const {
  return writer_->read([&](Connection& db) {
    // One count for both tables, moved by triggers on each.
    auto now = keptlists::version(db, "rules", account);
    return keptlists::keptAt(now, account, keptMutex_, keptRules_, [&] {
      auto rules = std::make_shared<RuleSet>();
      // The same rows and the same reading of each as `chatRules` and
      // `hiddenPeople`, in one walk of the account's rules.
      auto chats = db.prepare("SELECT jid, reach FROM rx_chat_rule WHERE account = ?");
      chats.with(account);
      while (chats.step()) {
        if (auto reach = fromRawValue<Reach>(chats.text(1))) rules->chats[chats.text(0)] = *reach;
      }
      auto people = db.prepare("SELECT jid FROM rx_person_rule WHERE account = ? AND reach = ?");
      people.with(account, rawValueOf(PersonReach::hidden));
      while (people.step())
        rules->hiddenPeople.insert(people.text(0));
      return rules;
    });
  });
}

}  // namespace parlorix
