#pragma once

#include <string>
#include <string_view>

namespace velmora::store::sqlstore {

// "$n".
inline std::string placeholder(std::size_t n) {
  std::string out(1, '$');
  out += std::to_string(n);
  return out;
}

// "$first,$first+1,..." for count values.
inline std::string placeholderList(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += placeholder(first + i);
  }
  return out;
}

// Replaces the one values group of a single-row statement with one group per
// row, each written from pattern whose "$%d" marks take consecutive numbers
// from 2 on ($1 stays the store's JID in every group).
inline std::string massInsert(std::string_view statement, std::string_view group,
                              std::string_view pattern, std::size_t rows, std::size_t valuesPerRow,
                              std::string_view separator) {
  std::string groups;
  std::size_t next = 2;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) groups += separator;
    std::string g(pattern);
    for (std::size_t v = 0; v < valuesPerRow; ++v)
      g.replace(g.find("$%d"), 3, placeholder(next++));
    groups += g;
  }
  std::string sql(statement);
  sql.replace(sql.find(group), group.size(), groups);
  return sql;
}

}  // namespace velmora::store::sqlstore
