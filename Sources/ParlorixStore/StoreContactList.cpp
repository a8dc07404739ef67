// The contact list kept between reads.
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

std::shared_ptr<const Store::ContactList> Store::contactList(const std::string& account) const {
  return writer_->read([&](Connection& db) -> std::shared_ptr<const ContactList> {
    const auto version = keptlists::version(db, "rx_contact", account);
    {
      std::lock_guard lock(keptMutex_);
      auto found = keptContacts_.find(account);
      if (found != keptContacts_.end() && found->second->version == version) return found->second;
    }
    // Read outside the lock: another reader's list need not wait for it.
    auto list = std::make_shared<ContactList>();
    list->version = version;
    auto select = db.prepare(
        "SELECT jid, phone, COALESCE(name, businessName, pushName) FROM rx_contact "
        "WHERE account = ? ORDER BY COALESCE(name, pushName, jid), jid");
    select.with(account);
    while (select.step()) {
      ContactList::Contact contact{select.text(0), select.optionalText(1), select.optionalText(2),
                                   std::nullopt};
      contact.foldedName = fold(contact.shownName);
      list->contacts.push_back(std::move(contact));
    }
    std::lock_guard lock(keptMutex_);
    // A reader of an older snapshot does not put back the list it read.
    auto& kept = keptContacts_[account];
    if (!kept || kept->version <= version) kept = list;
    return list;
  });
}

}  // namespace parlorix
