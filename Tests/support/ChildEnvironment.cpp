/*
 * Builds a child's environment by copying the process's own entries through a filter and appending
 * the replacements, then makes the pointer array a spawn call takes. The process environment
 * itself is not changed.
 */
#include "Tests/support/ChildEnvironment.hpp"

#include <algorithm>

extern char** environ;

namespace parlorix::testing {

namespace {

// Without '=' find gives npos, so "HOME" and "HOME=/tmp" both name HOME.
std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

std::vector<std::string> childEnvironment(const std::vector<std::string>& set,
                                          const std::vector<std::string_view>& dropped) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto name = nameOf(text);
    // Prefixes match here, whole names below: dropping "HOME" would take HOMEDRIVE too, replacing
    // HOME would not.
    const bool droppedName = std::any_of(dropped.begin(), dropped.end(), [&](std::string_view p) {
      return name.substr(0, p.size()) == p;
    });
    const bool replaced = std::any_of(set.begin(), set.end(),
                                      [&](const std::string& s) { return nameOf(s) == name; });
    if (!droppedName && !replaced) entries.emplace_back(text);
  }
  for (const auto& s : set)
    if (s.find('=') != std::string::npos) entries.push_back(s);
  return entries;
}

// The pointers lead into the strings themselves, so entries must outlive the result and stay
// unchanged while it is used.
std::vector<char*> environmentPointers(std::vector<std::string>& entries) {
  std::vector<char*> out;
  out.reserve(entries.size() + 1);
  for (auto& entry : entries)
    out.push_back(entry.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace parlorix::testing
