/*
 * Generates a synthetic message history for two accounts and loads it into a store, timing the
 * ingest calls alone. Chats, contacts, rules, messages and media texts each use their own
 * generator derived from the one seed, so an extra draw among the chats leaves the messages
 * unchanged. `messages` is the core: it picks account, chat and kind, and hands out batches that
 * hold one account and one source. `forEachBatch` exposes that stream, while `fillMeasured` first
 * writes chats, contacts and rules and then ingests it. Account, chat and person numbers tie the
 * parts together through the shared JID helpers.
 */
#include "ParlorixStore/corpus/HeavyUser.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "ParlorixStore/Store.hpp"

namespace parlorix::corpus {

namespace {

// xorshift64*: small, fast and the same on every machine.
class Random {
 public:
  // A zero state would stay zero through every shift and XOR, so seed 0 is replaced by 1.
  explicit Random(std::uint64_t seed) : state_(seed ? seed : 1) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The multiplication scrambles the returned value only; the state moves on by the shifts
    // alone.
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // is at least 0 and below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // Uses up one draw whatever p is, and p = 1 always succeeds because `unit` stays below 1.
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

// Index 0 must stay "the", which `text` picks by position. Entries such as "50%", "a_b" and
// "back\slash" hold the characters that `containsPattern` has to escape.
const char* const words[] = {
    "the",     "and",    "you",    "meeting",     "tomorrow", "at",      "café",   "thanks",
    "Grüße",   "ok",     "see",    "soon",        "50%",      "photo",   "dinner", "where",
    "are",     "Ñandú",  "école",  "naïve",       "Straße",   "price",   "train",  "late",
    "😀",       "sure",   "maybe",  "weekend",     "kids",     "school",  "work",   "call",
    "later",   "Crème",  "brûlée", "ＡＢＣ",      "über",     "Åsa",     "plan",   "flight",
    "hotel",   "map",    "a_b",    "back\\slash", "there",    "other",   "then",   "Kraków",
    "Łódź",    "señor",  "mañana", "ça",          "va",       "bien",    "good",   "night",
    "morning", "coffee", "lunch",  "gym",         "doctor",   "package", "deliv",  "birthday"};
constexpr std::size_t wordCount = sizeof words / sizeof *words;

// The draws below use the literal sizes 24 and 12 for these two tables, so a change of length must
// be carried there.
const char* const firstNames[] = {"Maria", "Mario",  "Ana",    "Ben",   "Zoë",   "José",
                                  "Léa",   "Chen",   "Priya",  "Olaf",  "Sören", "Marta",
                                  "Tomás", "Amélie", "Kenji",  "Fatma", "Noah",  "Mia",
                                  "Élise", "Jürgen", "Ingrid", "Omar",  "Sofía", "Lukas"};
const char* const lastNames[] = {"Müller",   "Smith",  "García", "Rossi",  "Novák",  "Dubois",
                                 "Kowalski", "Jensen", "Silva",  "Yılmaz", "Tanaka", "Brown"};

std::string text(Random& random, bool rare) {
  // A target of 5 to 300, counted in bytes, not characters. The last word may overshoot it, and
  // the rare word is added on top.
  auto target = 5 + random.below(296);
  std::string out;
  while (out.size() < target) {
    if (!out.empty()) out += ' ';
    // "the" leads often, so that a common word is common.
    out += words[random.chance(0.25) ? 0 : random.below(wordCount)];
  }
  if (rare) out += std::string(" ") + rareWord;
  return out;
}

// Different n give different ids: 0 becomes 17, printed as 3EB0000000000011, and 1 becomes 7936,
// printed as 3EB0000000001F00.
std::string id(std::int64_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "3EB0%012llX",
                static_cast<unsigned long long>(n * 7919 + 17));
  return buffer;
}

}  // namespace

HeavyUser::HeavyUser(Shape shape) : shape_(shape) {}

const std::vector<Account>& HeavyUser::accounts() {
  // The position in this list is the `account` number used everywhere else, and the digits
  // reappear in the own sender JIDs that `messages` writes.
  static const std::vector<Account> list = {Account("+15550001"), Account("+15550002")};
  return list;
}

std::string HeavyUser::person(int account, int n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "49%d51%07d@s.whatsapp.net", account + 1, n);
  return buffer;
}

std::string HeavyUser::lidOf(int account, int n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d77%09d@lid", account + 1, n);
  return buffer;
}

std::string HeavyUser::groupJid(int account, int n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "1203630%d%011d@g.us", account + 1, n);
  return buffer;
}

std::string HeavyUser::bigGroup() const {
  return groupJid(0, 0);
}

// Chat n of an account: every fifth is a group, the others are direct chats
// with person n.
static std::string chatJid(int account, int n) {
  // Chat 0 is therefore a group, which `bigGroup` counts on. `chats` and `messages` repeat the
  // same n % 5 test for `isGroup`, so all three must change together.
  return n % 5 == 0 ? HeavyUser::groupJid(account, n) : HeavyUser::person(account, n);
}

std::vector<Wire::Chat> HeavyUser::chats(int account) const {
  Random random(shape_.seed ^ (0xC4A7ULL + static_cast<std::uint64_t>(account)));
  std::vector<Wire::Chat> list;
  for (int n = 0; n < shape_.chatsPerAccount; ++n) {
    Wire::Chat chat;
    chat.jid = chatJid(account, n);
    chat.isGroup = n % 5 == 0;
    // Direct chats get no name and, through the short circuit, use no draw here. About one group
    // in twenty stays unnamed too.
    if (chat.isGroup && !random.chance(0.05)) {
      chat.name = std::string(words[random.below(wordCount)]) + " " + firstNames[random.below(24)] +
                  " group " + std::to_string(n);
    }
    if (random.chance(0.03)) chat.archived = true;
    list.push_back(std::move(chat));
  }
  return list;
}

std::vector<Wire::Contact> HeavyUser::contacts(int account) const {
  Random random(shape_.seed ^ (0xC0417AC7ULL + static_cast<std::uint64_t>(account)));
  std::vector<Wire::Contact> list;
  for (int n = 0; n < shape_.peoplePerAccount; ++n) {
    Wire::Contact contact;
    contact.jid = person(account, n);
    std::string phone = "+";
    // Copies the digits before the @, so person 3 of account 0 gets +491510000003.
    phone.append(contact.jid, 0, contact.jid.find('@'));
    contact.phone = std::move(phone);
    // Ten equal cases: six give a full name, one each a first name, a business name and a push
    // name, and the last leaves the names empty.
    auto shape = random.below(10);
    std::string name =
        std::string(firstNames[random.below(24)]) + " " + lastNames[random.below(12)];
    if (shape < 6) {
      contact.fullName = name;
    } else if (shape < 7) {
      contact.firstName = name.substr(0, name.find(' '));
    } else if (shape < 8) {
      contact.businessName = name + " GmbH";
    } else if (shape < 9) {
      contact.pushName = "~" + name;
    }  // else known only by its address
    list.push_back(std::move(contact));
  }
  return list;
}

void HeavyUser::forEachBatch(const std::function<void(Batch)>& each) const {
  messages(each);
}

// One random stream drives all choices, so adding, removing or moving a draw changes every message
// after it. The body can live in this source file because its callers, `forEachBatch` and
// `fillMeasured`, are here as well.
template <class Each>
void HeavyUser::messages(Each&& each) const {
  Random random(shape_.seed);
  const auto total = shape_.messages;
  // Integer division: 10,000 messages turn live from index 9,900, while fewer than 100 messages
  // give no live ones.
  const auto liveFrom = total - total / 100;
  // Must be at least 1, since it sizes `recent` and bounds the chat pick.
  const int chats = shape_.chatsPerAccount;
  // Recent messages of each (account, chat), for reactions and edits.
  std::vector<std::vector<std::pair<std::string, std::string>>> recent(
      static_cast<std::size_t>(2 * chats));  // (id, sender)
  // Both accounts fill a batch side by side, so batches of the two interleave while each account
  // keeps its own message order.
  std::vector<Batch> open(2);
  for (int a = 0; a < 2; ++a)
    open[static_cast<std::size_t>(a)].account = a;
  std::int64_t clock = 1'600'000'000;
  for (std::int64_t i = 0; i < total; ++i) {
    const std::string source = i >= liveFrom ? "live" : "history";
    int account = random.chance(0.6) ? 0 : 1;
    int chat;
    // 9 % of account 0's 60 % share is the 5.4 % given for the big group; the skewed pick below
    // can add a few more.
    if (account == 0 && random.chance(0.09)) {
      chat = 0;  // the big group
    } else {
      // Skewed: a few chats are busy, most are quiet.
      double u = random.unit();
      // Squaring pulls picks towards low numbers: with 5,000 chats, u = 0.5 gives chat 1,250, so
      // half of these picks fall in the first quarter.
      chat = static_cast<int>(std::floor(u * u * chats));
      if (chat >= chats) chat = chats - 1;
    }
    auto& pool = recent[static_cast<std::size_t>(account * chats + chat)];
    bool isGroup = chat % 5 == 0;
    Wire::Message m;
    m.chat = chatJid(account, chat);
    m.isGroup = isGroup;
    // Mostly increasing, with ties.
    clock += static_cast<std::int64_t>(random.below(60));
    // The step is 0 to 59 seconds, so time never runs backwards and a step of 0 makes a tie. Both
    // accounts share the clock.
    m.timestamp = clock;
    m.fromMe = random.chance(0.3);
    // In a direct chat the other person has the chat's own number, so the sender JID equals the
    // chat JID.
    int sender =
        isGroup
            ? static_cast<int>(random.below(static_cast<std::uint64_t>(shape_.peoplePerAccount)))
            : chat;
    if (m.fromMe) {
      m.sender = account == 0 ? "15550001@s.whatsapp.net" : "15550002@s.whatsapp.net";
    } else {
      m.sender = person(account, sender);
      if (random.chance(0.05)) m.rawSender = lidOf(account, sender);
      // Some people never send a push name.
      if (sender % 50 != 7 && random.chance(0.6)) {
        // The name follows from the person's number, so it stays the same from message to message,
        // apart from the occasional sparkle.
        m.pushName = std::string(firstNames[static_cast<std::size_t>(sender) % 24]) +
                     (random.chance(0.1) ? " ✨" : "");
      }
    }
    // Bands of the roll: 3 % reactions, 1 % edits, 0.5 % revocations, 5 % media, the rest text. In
    // a chat with an empty pool the first three have no target and fall through to the last
    // branch, where a roll below 0.095 makes them media.
    double roll = random.unit();
    if (roll < 0.03 && !pool.empty()) {
      const auto& target = pool[random.below(pool.size())];
      // The suffix marks the kind, and these ids stay out of the pool, so reactions, edits and
      // revocations point at ordinary messages and never at one another.
      m.id = id(i) + "R";
      m.kind = "reaction";
      m.targetId = target.first;
      m.text =
          random.chance(0.1) ? std::string() : std::string(random.chance(0.5) ? "👍" : "❤️");
    } else if (roll < 0.04 && !pool.empty()) {
      const auto& target = pool[random.below(pool.size())];
      m.id = id(i) + "E";
      m.kind = "edit";
      m.targetId = target.first;
      // An edit comes from the author of its target, so the sender and `fromMe` drawn above are
      // replaced. Own JIDs begin with 1555000 and people's with 49, which makes the prefix test
      // enough.
      m.sender = target.second;
      m.fromMe = target.second.find("1555000") == 0;
      m.text = text(random, false);
    } else if (roll < 0.045 && !pool.empty()) {
      const auto& target = pool[random.below(pool.size())];
      m.id = id(i) + "X";
      m.kind = "revoke";
      // The target stays in the pool, so later messages may still quote, edit or react to a
      // revoked one.
      m.targetId = target.first;
      m.sender = target.second;
      m.fromMe = target.second.find("1555000") == 0;
    } else {
      m.id = id(i);
      if (roll < 0.095) {
        static const char* const kinds[] = {"image", "voice", "video", "document", "sticker"};
        static const char* const types[] = {"image/jpeg", "audio/ogg; codecs=opus", "video/mp4",
                                            "application/pdf", "image/webp"};
        // One index serves both tables, so kinds and types must keep the same order; the tests on
        // k below depend on it too.
        auto k = random.below(5);
        m.kind = kinds[k];
        Wire::Message::Media media;
        media.mimeType = types[k];
        media.fileSize = static_cast<std::int64_t>(1000 + random.below(5'000'000));
        if (k == 0 || k == 2) {
          media.width = 1080;
          media.height = 1920;
        }
        if (k == 1 || k == 2) media.seconds = static_cast<std::int64_t>(1 + random.below(300));
        if (k == 3) media.fileName = "Rechnung " + std::to_string(i) + ".pdf";
        media.raw = Bytes(24, static_cast<std::uint8_t>(i));
        m.media = std::move(media);
        if (k == 0 && random.chance(0.3)) m.text = text(random, random.chance(rare(0.001)));
      } else {
        m.kind = "text";
        m.text = text(random, random.chance(rare(1.0 / 20'000)));
        if (random.chance(0.05) && !pool.empty())
          m.quotedId = pool[random.below(pool.size())].first;
      }
      // Added after the quote was picked, so a message cannot quote itself. The cap keeps targets
      // within the chat's last 16 ordinary messages.
      pool.emplace_back(m.id, m.sender);
      if (pool.size() > 16) pool.erase(pool.begin());
    }
    auto& batch = open[static_cast<std::size_t>(account)];
    // `Store::ingest` takes one source per batch, so an account's history batch goes out early,
    // even when not full, once its first live message arrives.
    if (!batch.messages.empty() && batch.source != source) {
      each(std::move(batch));
      // The batch has been moved from; a fresh one gives it a known state and its account number
      // back.
      batch = Batch{account, source, {}};
    }
    // Needed for each account's first batch, which starts without a source.
    batch.source = source;
    batch.messages.push_back(std::move(m));
    if (static_cast<int>(batch.messages.size()) >= shape_.batchSize) {
      each(std::move(batch));
      batch = Batch{account, source, {}};
    }
  }
  // Hands out the part-filled batches, account 0 first; without this the newest messages would be
  // lost.
  for (auto& batch : open) {
    if (!batch.messages.empty()) each(std::move(batch));
  }
}

// Scales the chance against the store's size so that the expected count stays level: 1 in 20,000
// becomes 1 in 200 at 10,000 messages, about 50 either way. The lower bound of 1 avoids dividing
// by zero, and the cap keeps tiny stores at a chance of 1.
double HeavyUser::rare(double atAMillion) const {
  const auto messages = static_cast<double>(std::max<std::int64_t>(shape_.messages, 1));
  return std::min(1.0, atAMillion * (1'000'000.0 / messages));
}

double HeavyUser::fill(Store& store) const {
  return fillMeasured(store).seconds;
}

HeavyUser::Filled HeavyUser::fillMeasured(Store& store,
                                          const std::function<void(const Batch&)>& beside) const {
  for (int a = 0; a < 2; ++a) {
    const auto& account = accounts()[static_cast<std::size_t>(a)];
    store.upsertChats(account, chats(a));
    store.replaceContacts(account, contacts(a));
    // The person's rules: a few chats of each reach, some people hidden.
    Random random(shape_.seed ^ (0x7171ULL + static_cast<std::uint64_t>(a)));
    // With 5,000 chats this sets 136 rules per account, at chats 1, 38, 75 and so on, groups among
    // them.
    for (int n = 1; n < shape_.chatsPerAccount; n += 37) {
      static const Reach reaches[] = {Reach::hidden, Reach::listed, Reach::ask, Reach::readable};
      store.setChatRule(account, chatJid(a, n), reaches[random.below(4)]);
    }
    for (int n = 3; n < shape_.peoplePerAccount; n += 101)
      store.setPersonRule(account, person(a, n), PersonReach::hidden);
  }
  PrivacyDefaults defaults;
  defaults.chatReach = Reach::readable;
  store.setPrivacyDefaults(defaults);

  Filled filled;
  // A generator apart from the one in `messages`, so the batches here equal those `forEachBatch`
  // hands out for the same shape.
  Random reading(shape_.seed ^ 0x3EADULL);
  messages([&](Batch batch) {
    const auto& account = accounts()[static_cast<std::size_t>(batch.account)];
    // The frame count is read just before and just after the ingest, so media texts saved between
    // batches stay out of the total, as they stay out of the seconds.
    auto frames = store.writtenFrames();
    auto started = std::chrono::steady_clock::now();
    // The batch is passed on without a move because `beside` still receives it afterwards.
    auto fresh = store.ingest(account, batch.messages, batch.source);
    filled.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    filled.frames += store.writtenFrames() - frames;
    ++filled.batches;
    if (beside) beside(batch);
    // What the media reader would have read out of voices and photos.
    for (const auto& m : fresh) {
      // Walks what `ingest` returned, not the batch itself, so only messages it reports back get a
      // media text.
      if (m.kind != "voice" && m.kind != "image") continue;
      if (!reading.chance(0.8)) continue;
      auto kind =
          m.kind == "voice" ? Store::MediaTextKind::transcript : Store::MediaTextKind::imageText;
      // Of all returned voices and images, 80 % get an entry: 4 % a failure without text, 76 % a
      // text marked "en".
      if (reading.chance(0.05)) {
        store.saveMediaText(account, m.chat, m.id, kind, std::nullopt, std::nullopt,
                            std::string("could not read"));
      } else {
        store.saveMediaText(account, m.chat, m.id, kind, text(reading, reading.chance(rare(0.002))),
                            std::string("en"), std::nullopt);
      }
    }
  });
  return filled;
}

}  // namespace parlorix::corpus
