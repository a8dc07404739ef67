// The search fold's full form, for the store and for the tests that hold its
// piecewise form to it.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace parlorix::fold {

// Folds the whole text at once through ICU: widths, decomposition, case,
// marks, composition.
std::string whole(std::string_view text);

// Gives the connection `parlorix_fold(text)`: `Store::fold` of the text, NULL
// for NULL or an empty text. Search matches message texts folded as it
// reads them; the fold is no longer stored beside each message.
// Also gives it `parlorix_holds(text, needle)`: whether `Store::fold` of
// the text holds the needle (a folded text), as `parlorix_fold(text) LIKE`
// the needle's contains-pattern says; NULL where the fold is NULL.
void addFunction(sqlite3* connection);

}  // namespace parlorix::fold
