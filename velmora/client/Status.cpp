#include <set>

#include "velmora/client/Client.hpp"
#include "velmora/client/UserDirectory.hpp"

namespace velmora {

namespace asio = boost::asio;

asio::awaitable<std::vector<types::StatusPrivacy>> UserDirectory::getStatusPrivacy(Context ctx) {
  InfoQuery query = serverIQ("status", "get", binary::NodeList{Node("privacy")});
  Node answer;
  bool notFound = false;
  try {
    answer = co_await client_.infoQueries().sendIQ(ctx, std::move(query));
  } catch (const Error& e) {
    // A server that does not know the query means the default setting.
    if (!e.is(ErrIQNotFound)) throw;
    notFound = true;
  }
  std::vector<types::StatusPrivacy> output;
  if (!notFound) {
    const Node privacy = answer.GetChildByTag("privacy");
    for (const Node& list : privacy.GetChildren()) {
      if (list.Tag != "list") continue;
      auto attrs = list.AttrGetter();
      types::StatusPrivacy entry;
      entry.IsDefault = attrs.OptionalBool("default");
      entry.Type = attrs.String("type");
      for (const Node& user : list.GetChildren()) {
        auto it = user.Attrs.find("jid");
        if (user.Tag == "user" && it != user.Attrs.end() && it->second.jid())
          entry.List.push_back(*it->second.jid());
      }
      if (auto failure = attrs.Error()) std::rethrow_exception(failure);
      output.push_back(std::move(entry));
      if (output.back().IsDefault) std::swap(output.front(), output.back());
    }
  }
  if (output.empty()) output.push_back(DefaultStatusPrivacy);
  co_return output;
}

asio::awaitable<std::vector<JID>> UserDirectory::getStatusBroadcastRecipients(Context ctx) {
  std::vector<types::StatusPrivacy> privacy;
  try {
    privacy = co_await getStatusPrivacy(ctx);
  } catch (...) {
    throw Error::wrap("failed to get status privacy");
  }
  const types::StatusPrivacy& setting = privacy.front();
  if (setting.Type == "whitelist") co_return setting.List;
  std::map<JID, types::ContactInfo> contacts;
  try {
    contacts = client_.Store->Contacts->GetAllContacts(ctx);
  } catch (...) {
    throw Error::wrap("failed to get contact list from db");
  }
  std::set<JID> excluded;
  if (setting.Type == "blacklist") excluded.insert(setting.List.begin(), setting.List.end());
  std::vector<JID> recipients;
  for (const auto& [jid, info] : contacts)
    if (!info.FullName.empty() && !excluded.count(jid)) recipients.push_back(jid);
  co_return recipients;
}

asio::awaitable<std::vector<JID>> UserDirectory::getBroadcastListParticipants(Context ctx,
                                                                              JID broadcast) {
  if (broadcast != types::StatusBroadcastJID) throw ErrBroadcastListUnsupported;
  auto recipients = co_await getStatusBroadcastRecipients(ctx);
  const JID own = client_.getOwnID();
  if (own.IsEmpty()) throw ErrNotLoggedIn;
  const bool hasOwn = std::any_of(recipients.begin(), recipients.end(),
                                  [&](const JID& r) { return r.User == own.User; });
  // The account's other devices get the update too.
  if (!hasOwn) recipients.push_back(own.ToNonAD());
  co_return recipients;
}

}  // namespace velmora
