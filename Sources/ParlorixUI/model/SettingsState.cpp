/*
 * Ties each settings page to its raw text and icon name in one table and answers lookups both ways
 * by scanning it. A page without a row falls back to the first one, while a text that matches no
 * row gives an empty optional.
 */
#include "ParlorixUI/model/SettingsState.hpp"

namespace parlorix::SettingsPages {

namespace {

struct PageEntry {
  SettingsPage page;
  std::string_view raw;
  std::string_view icon;
};

constexpr std::array<PageEntry, 8> pages{{
    {SettingsPage::appearance, "appearance", "circle.lefthalf.filled"},
    {SettingsPage::integrations, "integrations", "puzzlepiece.extension"},
    {SettingsPage::phones, "phones", "iphone"},
    {SettingsPage::privacy, "privacy", "eye.slash"},
    {SettingsPage::actions, "actions", "checkmark.shield"},
    {SettingsPage::transcription, "transcription", "waveform"},
    {SettingsPage::updates, "updates", "arrow.triangle.2.circlepath"},
    {SettingsPage::advanced, "advanced", "gearshape.2"},
}};

const PageEntry& entry(SettingsPage page) {
  for (const auto& e : pages)
    if (e.page == page) return e;
  return pages.front();
}

}  // namespace

std::string_view rawValue(SettingsPage page) {
  return entry(page).raw;
}

std::optional<SettingsPage> fromRawValue(std::string_view text) {
  for (const auto& e : pages)
    if (e.raw == text) return e.page;
  return std::nullopt;
}

std::string title(SettingsPage page) {
  // Works on a copy because the first letter is changed in place: 'p' - 'a' + 'A' is 'P', so
  // "phones" becomes "Phones". A raw value must therefore be non-empty and start with a lower-case
  // ASCII letter.
  std::string text(entry(page).raw);
  // Raw values are ASCII words.
  text.front() = static_cast<char>(text.front() - 'a' + 'A');
  return text;
}

std::string_view icon(SettingsPage page) {
  return entry(page).icon;
}

}  // namespace parlorix::SettingsPages
