/*
 * Checks the cached two-way map between PN and LID addresses against the table behind it. The
 * fixture's statement log shows whether an answer came from the cache or from a query, so tests
 * empty the log just before the calls they measure. Reopening gives fresh caches, which proves
 * what was really stored. The rollback test guards the link between the two: a pair may count as
 * stored only once its transaction has committed.
 */
#include "StoreFixture.hpp"

namespace velmora::store::sqlstore {
namespace {

using testing::StoreFixture;
using types::ParseJID;

class LIDMapTests : public StoreFixture {
 protected:
  // Initialized right after the base class is constructed, so the fixture must have its container
  // by then. After reopen() the map has to be fetched again, or lookups would still go to the old
  // one.
  std::shared_ptr<CachedLIDMap> map = container->LIDMap();
  const Context ctx{};
  const types::JID P = ParseJID("4915@s.whatsapp.net");
  const types::JID P2 = ParseJID("4916@s.whatsapp.net");
  const types::JID L1 = ParseJID("111@lid");
  const types::JID L2 = ParseJID("222@lid");

  // The table holds user parts only: L1 with P reads back as {"111", "4915"}. Sorting by lid makes
  // the comparison stable.
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row :
         container->db().query({}, "SELECT lid, pn FROM velmora_lid_map ORDER BY lid"))
      out.emplace_back(row.text(0), row.text(1));
    return out;
  }
  // Counts statements that begin with SELECT since the log was last taken. Taking it empties it,
  // so a second call starts from zero.
  std::size_t queries() {
    std::size_t n = 0;
    for (const auto& sql : takeStatements())
      n += sql.rfind("SELECT", 0) == 0;
    return n;
  }
  using Rows = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(LIDMapTests, WrongServersAreRefusedWithTheirText) {
  const auto group = ParseJID("120363@g.us");
  const struct {
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {[&] { map->GetLIDForPN(ctx, group); },
       "invalid GetLIDForPN call with non-PN JID 120363@g.us"},
      {[&] { map->GetPNForLID(ctx, P); },
       "invalid GetPNForLID call with non-LID JID 4915@s.whatsapp.net"},
      {[&] { map->PutLIDMapping(ctx, P, L1); },
       "invalid PutLIDMapping call 4915@s.whatsapp.net/111@lid"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST_F(LIDMapTests, LookupsAreCachedIncludingMisses) {
  takeStatements();
  // The first miss costs a query and is remembered; the second is answered from the cache.
  EXPECT_EQ(map->GetLIDForPN(ctx, P), types::EmptyJID);
  EXPECT_EQ(map->GetLIDForPN(ctx, P), types::EmptyJID);
  EXPECT_EQ(queries(), 1u);
  map->PutLIDMapping(ctx, L1, P);
  takeStatements();
  // The pair is kept without device numbers and the lookup carries the number over: 4915 maps to
  // 111, so 4915:5 gives 111:5.
  EXPECT_EQ(map->GetLIDForPN(ctx, ParseJID("4915:5@s.whatsapp.net")), ParseJID("111:5@lid"));
  EXPECT_EQ(map->GetPNForLID(ctx, L1), P);
  EXPECT_EQ(queries(), 0u);
  map->PutLIDMapping(ctx, L1, P);  // a stored pair runs no statement
  EXPECT_TRUE(takeStatements().empty());
}

TEST_F(LIDMapTests, NewPairsReplaceOldOnes) {
  map->PutLIDMapping(ctx, L1, P);
  // P moves to a new LID, so the row for 111 has to go. The single query below shows that its
  // cached entry was dropped too, not left pointing at P.
  map->PutLIDMapping(ctx, L2, P);
  EXPECT_EQ(rows(), (Rows{{"222", "4915"}}));
  takeStatements();
  EXPECT_EQ(map->GetPNForLID(ctx, L1), types::EmptyJID);
  EXPECT_EQ(queries(), 1u);

  // The same in the other direction: the LID moves to a new PN, and the old PN must stop
  // resolving.
  map->PutLIDMapping(ctx, L2, P2);
  EXPECT_EQ(rows(), (Rows{{"222", "4916"}}));
  takeStatements();
  EXPECT_EQ(map->GetLIDForPN(ctx, P), types::EmptyJID);
  EXPECT_EQ(queries(), 1u);
}

TEST_F(LIDMapTests, ManyLookupsAndPuts) {
  // Of four entries, one is swapped and one is a repeat. The swapped one is logged and skipped
  // without failing the batch, which leaves two rows.
  map->PutManyLIDMappings(ctx, {{L1, P}, {P2, L2}, {L1, P}, {L2, P2}});
  EXPECT_EQ(rows(), (Rows{{"111", "4915"}, {"222", "4916"}}));
  EXPECT_EQ(logger->lines.front().second,
            "Ignoring invalid entry in PutManyLIDMappings (entry_lid=4916@s.whatsapp.net, "
            "entry_pn=222@lid)");

  // Fresh caches make the batch query the database.
  reopen();
  map = container->LIDMap();
  // Two devices of one number get separate answers. The group and the unknown number are left out
  // of the result, not mapped to an empty JID.
  const auto result = map->GetManyLIDsForPNs(
      ctx, {ParseJID("4915:1@s.whatsapp.net"), ParseJID("4915:2@s.whatsapp.net"),
            ParseJID("120363@g.us"), ParseJID("4999@s.whatsapp.net")});
  EXPECT_EQ(result, (std::map<types::JID, types::JID>{
                        {ParseJID("4915:1@s.whatsapp.net"), ParseJID("111:1@lid")},
                        {ParseJID("4915:2@s.whatsapp.net"), ParseJID("111:2@lid")}}));
  takeStatements();
  // The batch lookup filled the reverse direction as well.
  EXPECT_EQ(map->GetPNForLID(ctx, L1), P);
  EXPECT_EQ(queries(), 0u);
}

// A batch that fails after writing its first pair must not leave that pair
// cached: a later put of it would be skipped and the pair lost.
TEST_F(LIDMapTests, RolledBackBatchLeavesNoCachedPairs) {
  // The trigger stays for the rest of the test, so the later steps avoid LID 222.
  container->db().exec({},
                       "CREATE TRIGGER refuse BEFORE INSERT ON velmora_lid_map WHEN NEW.lid='222' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(map->PutManyLIDMappings(ctx, {{L1, P}, {L2, P2}}), Error);
  EXPECT_TRUE(rows().empty());
  map->PutLIDMapping(ctx, L1, P);
  EXPECT_EQ(rows(), (Rows{{"111", "4915"}}));

  // Inside a caller's unit that rolls back, the pair is not taken as stored.
  try {
    container->db().doTxn(ctx, [&](const Context& tx) {
      map->PutLIDMapping(tx, ParseJID("333@lid"), P2);
      throw Error("later failure");
    });
  } catch (const Error&) {
  }
  // This lookup may cache a miss, which the put below has to replace.
  EXPECT_EQ(map->GetLIDForPN(ctx, P2), types::EmptyJID);
  map->PutLIDMapping(ctx, ParseJID("333@lid"), P2);
  reopen();
  EXPECT_EQ(container->LIDMap()->GetLIDForPN(ctx, P2), ParseJID("333@lid"));
}

}  // namespace
}  // namespace velmora::store::sqlstore
