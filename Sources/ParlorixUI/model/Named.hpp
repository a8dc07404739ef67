// A choice stored by its raw value and shown by its title: one table per
// enumeration, read back exactly (case-sensitive) or not at all.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "ParlorixUI/model/Defaults.hpp"

namespace parlorix {

template <class E>
struct Named {
  E value;
  std::string_view raw;
  std::string_view title;
};

template <class E, std::size_t N>
const Named<E>& named(const std::array<Named<E>, N>& table, E value) {
  for (const auto& entry : table)
    if (entry.value == value) return entry;
  return table.front();
}

template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<Named<E>, N>& table, std::string_view text) {
  for (const auto& entry : table)
    if (entry.raw == text) return entry.value;
  return std::nullopt;
}

// The choice stored under `key`; nothing stored, or a text that is none of
// the raw values, gives `fallback`.
template <class E, std::size_t N>
E stored(const Defaults& defaults, std::string_view key, const std::array<Named<E>, N>& table,
         E fallback) {
  auto text = defaults.string(key);
  if (!text) return fallback;
  return fromRaw(table, *text).value_or(fallback);
}

}  // namespace parlorix
