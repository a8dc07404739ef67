#include "Renovo/UpdateManifest.hpp"

#include <cmath>

#include "HubletJSON/JSON.hpp"

namespace renovo {

using hublet::JSON;

bool isAddress(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' ||
        c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}')
      return false;
  return colon + 1 < text.size();
}

bool isWebAddress(std::string_view text) {
  if (!isAddress(text) || text.size() < 9) return false;
  std::string scheme(text.substr(0, 8));
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://" && text.size() > 8;
}

namespace {

[[noreturn]] void fail(const std::string& reason) {
  throw ManifestDecodingError(reason);
}

const JSON* member(const JSON& object, std::string_view key) {
  const JSON* value = object[key];
  return value && !value->isNull() ? value : nullptr;
}

std::string requiredText(const JSON& object, std::string_view key) {
  const JSON* value = member(object, key);
  if (!value) fail("The value for the key \"" + std::string(key) + "\" is missing.");
  const std::string* text = value->stringValue();
  if (!text) fail("The value for the key \"" + std::string(key) + "\" is not text.");
  return *text;
}

std::optional<std::string> optionalText(const JSON& object, std::string_view key) {
  const JSON* value = member(object, key);
  if (!value) return std::nullopt;
  const std::string* text = value->stringValue();
  if (!text) fail("The value for the key \"" + std::string(key) + "\" is not text.");
  return *text;
}

std::string address(std::string text, std::string_view key) {
  if (!isAddress(text)) fail("The value for the key \"" + std::string(key) + "\" is no address.");
  return text;
}

}  // namespace

UpdateManifest UpdateManifest::decode(std::string_view text) {
  JSON json;
  try {
    json = JSON::parse(text);
  } catch (const hublet::JSONParseError& e) {
    fail("The feed is not valid JSON: " + e.description() + ".");
  }
  if (!json.objectValue()) fail("The feed is not a JSON object.");
  UpdateManifest m;
  m.version = requiredText(json, "version");
  m.url = address(requiredText(json, "url"), "url");
  m.minimumSystemVersion = optionalText(json, "minimumSystemVersion");
  m.notes = optionalText(json, "notes");
  // The archive is code this application will run: only over https, whose
  // host must prove its name, never a file, plain http or any other scheme.
  if (auto archive = optionalText(json, "archive")) {
    if (!isWebAddress(*archive)) fail("The value for the key \"archive\" is no https address.");
    m.archive = std::move(*archive);
  }
  m.sha256 = optionalText(json, "sha256");
  if (const JSON* size = member(json, "archiveSize")) {
    auto number = size->numberValue();
    // Whole numbers that a double holds exactly, within 64 bits.
    if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9007199254740992.0)
      fail("The value for the key \"archiveSize\" is not a 64-bit integer.");
    m.archiveSize = static_cast<std::int64_t>(*number);
  }
  return m;
}

UpdateManifest UpdateManifest::decode(std::span<const std::uint8_t> bytes) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string UpdateManifest::encoded() const {
  hublet::JSONObject object;
  object.set("version", version);
  object.set("url", url);
  if (minimumSystemVersion) object.set("minimumSystemVersion", *minimumSystemVersion);
  if (notes) object.set("notes", *notes);
  if (archive) object.set("archive", *archive);
  if (sha256) object.set("sha256", *sha256);
  if (archiveSize) object.set("archiveSize", *archiveSize);
  return JSON(std::move(object)).stringified();
}

std::optional<std::pair<std::string, std::string>> UpdateManifest::installableArchive() const {
  if (!archive || !sha256) return std::nullopt;
  // Characters, not bytes: a digest text is counted as the person wrote it.
  std::size_t characters = 0;
  for (char c : *sha256)
    characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  if (characters != 64) return std::nullopt;
  return std::pair{*archive, *sha256};
}

}  // namespace renovo
