// The contact list kept between reads.
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

// Shares one list between readers until the version of rx_contact changes. The jid at the end of
// the sort keeps contacts with equal names in a steady order.
std::shared_ptr<const Store::ContactList> Store::contactList(const Account& account) const {
  return writer_->read([&](Connection& db) {
    return keptlists::keptOrRead(db, "rx_contact", account, keptMutex_, keptContacts_, [&] {
      auto list = std::make_shared<ContactList>();
      auto select = db.prepare(
          "SELECT jid, phone, COALESCE(name, businessName, pushName) FROM rx_contact "
          "WHERE account = ? ORDER BY COALESCE(name, pushName, jid), jid");
      select.with(account);
      while (select.step()) {
        ContactList::Contact contact{select.text(0), select.optionalText(1), select.optionalText(2),
                                     std::nullopt};
        // Folded once per build, from the very name that is shown, so readers of the shared list
        // need not fold it again.
        contact.foldedName = fold(contact.shownName);
        list->contacts.push_back(std::move(contact));
      }
      return list;
    });
  });
}

}  // namespace parlorix
