#include "ParlorixEngine/Handles.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace parlorix {

namespace {

constexpr std::string_view alphabetText =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(alphabetText.size() == 62);

constexpr std::string_view prefix = "w_";

__extension__ typedef unsigned __int128 Wide;

// 64-bit draws from the system's secure source, fetched a batch at a time:
// a token takes one draw per character, and a system call for each was most
// of a session's creation.
class SecureDraws {
 public:
  std::uint64_t next() {
    if (used_ == values_.size()) {
      refill();
      used_ = 0;
    }
    return values_[used_++];
  }

 private:
  void refill() {
    auto* bytes = reinterpret_cast<unsigned char*>(values_.data());
    const std::size_t size = sizeof values_;
    std::size_t filled = 0;
    while (filled < size) {
      ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "getrandom");
      }
      filled += static_cast<std::size_t>(got);
    }
  }

  // Enough for a whole token and its rare redraws.
  std::array<std::uint64_t, 32> values_{};
  std::size_t used_ = values_.size();
};

// A uniform index below `bound`: the high half of a 64-bit draw times the
// bound, redrawing when the low half falls in the short remainder that would
// favour the first indices.
std::size_t uniformIndex(SecureDraws& draws, std::uint64_t bound) {
  const std::uint64_t threshold = (0 - bound) % bound;  // 2^64 mod bound
  while (true) {
    Wide product = static_cast<Wide>(draws.next()) * bound;
    if (static_cast<std::uint64_t>(product) >= threshold) {
      return static_cast<std::size_t>(product >> 64);
    }
  }
}

bool inAlphabet(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string_view HandleToken::alphabet() {
  return alphabetText;
}

std::string HandleToken::make() {
  // Each token's draws are its own: nothing of one stays behind for the next.
  SecureDraws draws;
  std::string token(prefix);
  token.reserve(length);
  while (token.size() < length)
    token += alphabetText[uniformIndex(draws, alphabetText.size())];
  return token;
}

bool HandleToken::isWellFormed(std::string_view text) {
  if (text.size() != length || !text.starts_with(prefix)) return false;
  for (char c : text.substr(prefix.size())) {
    if (!inAlphabet(c)) return false;
  }
  return true;
}

std::string HandleToken::digest(std::string_view token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
  unsigned int size = 0;
  // Fetched once: every tool call takes its caller's digest, and fetching
  // the algorithm anew each time cost more than hashing the token.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!sha256 || EVP_Digest(token.data(), token.size(), hash.data(), &size, sha256, nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    text += hex[hash[i] >> 4];
    text += hex[hash[i] & 0x0f];
  }
  return text;
}

std::string_view title(IdleLimit limit) {
  switch (limit) {
    case IdleLimit::hour:
      return "1 hour";
    case IdleLimit::day:
      return "24 hours";
    case IdleLimit::week:
      return "7 days";
    case IdleLimit::month:
      return "30 days";
    case IdleLimit::never:
      return "Never";
  }
  return "";
}

std::optional<double> seconds(IdleLimit limit) {
  switch (limit) {
    case IdleLimit::hour:
      return 3600.0;
    case IdleLimit::day:
      return 86400.0;
    case IdleLimit::week:
      return 604800.0;
    case IdleLimit::month:
      return 2592000.0;
    case IdleLimit::never:
      return std::nullopt;
  }
  return std::nullopt;
}

bool idledPast(IdleLimit limit, Date lastUsed, Date now) {
  auto allowed = seconds(limit);
  if (!allowed) return false;
  return std::chrono::duration<double>(now - lastUsed).count() > *allowed;
}

HandleRecord::HandleRecord(std::string id, std::optional<std::string> purpose,
                           std::optional<std::string> client, Date createdAt, bool madeByPerson,
                           std::optional<std::vector<ChatKey>> limitedTo,
                           std::vector<ChatKey> allowedChats, std::map<Action, ActionRule> rules)
    : id(std::move(id)),
      purpose(std::move(purpose)),
      client(std::move(client)),
      createdAt(createdAt),
      lastUsed(createdAt),
      madeByPerson(madeByPerson),
      limitedTo(std::move(limitedTo)),
      allowedChats(std::move(allowedChats)),
      rules(std::move(rules)) {}

std::string HandleRecord::label() const {
  for (const auto* candidate : {&name, &purpose, &client}) {
    if (*candidate && !(*candidate)->empty()) return **candidate;
  }
  return "Agent chat " + id;
}

}  // namespace parlorix

std::size_t std::hash<parlorix::ChatKey>::operator()(const parlorix::ChatKey& key) const noexcept {
  std::size_t seed = std::hash<parlorix::Account>{}(key.account);
  // boost::hash_combine's mixing, so that swapping the parts changes the hash.
  seed ^= std::hash<std::string>{}(key.jid) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
