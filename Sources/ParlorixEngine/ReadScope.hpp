// What a tool copies from the strand before its store work runs beside it,
// and what an act's first lookup finds: plain values, safe to hand to the
// blocking pool.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/Sessions.hpp"

namespace parlorix {

// A read tool's caller and the accounts held when the scope was taken.
struct ReadScope {
  Sessions::Caller who;
  std::set<std::string> linked;
  // The revision of the person's rules when the scope was taken (acts).
  std::uint64_t rules = 0;
};

// The person's settings and the chat a reference names for a session, read
// beside the strand as an act's lookup.
struct ChatLookup {
  PrivacyDefaults defaults;
  ReachRules::VisibleChat chat;
};

}  // namespace parlorix
