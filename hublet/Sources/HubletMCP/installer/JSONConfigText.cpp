// The product's member edited in the text of an AI app's JSON configuration
// rather than in a value written out again: the file belongs to another app
// and holds what this library's JSON value cannot keep byte for byte (numbers
// beyond a double's precision or range, lone surrogates, the order of
// numeric keys, spacing), so every byte outside the one member stays as it
// was.
#include "HubletMCP/installer/MCPServerRegistration.hpp"

#include <algorithm>

namespace hublet {

namespace {

constexpr const char* serversKey = "mcpServers";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The edits are made to a copy of the text, one splice each.
class ConfigText {
 public:
  ConfigText(const std::string& text, const std::filesystem::path& location)
      : text_(text),
        name_(location.filename().string()),
        newline_(text.find("\r\n") != std::string::npos ? "\r\n" : "\n") {}

  // The object under "mcpServers", or none when the file has no such
  // member. Throws MCPConfigError when the member is written twice, since
  // which of the two an app reads is its own affair.
  std::optional<JSONMemberSpan> servers(const JSONObjectSpan& top) const {
    return only(top, serversKey, std::string("\"") + serversKey + "\"");
  }

  std::optional<JSONMemberSpan> only(const JSONObjectSpan& object, const std::string& key,
                                     const std::string& what) const {
    std::optional<JSONMemberSpan> found;
    for (const JSONMemberSpan& member : object.members) {
      if (member.key != key) continue;
      if (found) {
        throw MCPConfigError(name_ + " holds " + what +
                             " more than once — refusing to edit it. Fix or move the file, then "
                             "try again.");
      }
      found = member;
    }
    return found;
  }

  bool isObject(const JSONMemberSpan& member) const { return text_[member.valueBegin] == '{'; }

  // The value's text for a place inside `object`: on lines of their own,
  // indented from the line the place is on, when the object is written over
  // several lines; all on one line otherwise.
  std::string valueText(const JSON& value, const JSONObjectSpan& object, std::size_t at) const {
    if (!multiline(object)) return value.stringified();
    return indented(value, at);
  }

  std::string indented(const JSON& value, std::size_t at) const {
    const std::string indent = indentation(at);
    std::string out;
    for (char c : value.stringified(2)) {
      if (c == '\n') {
        out += newline_;
        out += indent;
      } else {
        out.push_back(c);
      }
    }
    return out;
  }

  void replaceValue(const JSONMemberSpan& member, const JSON& value, const JSONObjectSpan& in) {
    splice(member.valueBegin, member.valueEnd, valueText(value, in, member.keyBegin));
  }

  // A new last member of the object, spaced like the member before it.
  void append(const JSONObjectSpan& object, const std::string& key, const JSON& value) {
    if (object.members.empty()) {
      // An empty object gives no spacing to follow: it is written out over
      // lines unless the file is all on one line.
      JSONObject only;
      only.set(key, value);
      const bool whole = text_.find_first_not_of(" \t\r\n") == object.begin;
      splice(object.begin, object.end,
             whole || text_.find('\n') != std::string::npos
                 ? indented(JSON(std::move(only)), object.begin)
                 : JSON(std::move(only)).stringified());
      return;
    }
    const JSONMemberSpan& last = object.members.back();
    std::size_t lead = last.keyBegin;  // the spacing before the last key
    while (lead > object.begin + 1 && isSpace(text_[lead - 1]))
      --lead;
    std::string member(1, ',');
    member.append(text_, lead, last.keyBegin - lead);
    JSON::quote(key, member);
    member += separator(last);
    member += valueText(value, object, last.keyBegin);
    splice(last.valueEnd, last.valueEnd, member);
  }

  // Takes the member out with the comma and spacing that went with it.
  void remove(const JSONObjectSpan& object, const JSONMemberSpan& member) {
    if (object.members.size() == 1) {
      splice(object.begin, object.end, "{}");
      return;
    }
    const auto at = std::find_if(object.members.begin(), object.members.end(),
                                 [&](const auto& m) { return m.keyBegin == member.keyBegin; });
    if (at + 1 != object.members.end()) {
      splice(member.keyBegin, (at + 1)->keyBegin, "");
    } else {
      splice((at - 1)->valueEnd, member.valueEnd, "");
    }
  }

  const std::string& text() const { return text_; }

 private:
  bool multiline(const JSONObjectSpan& object) const {
    const auto end = text_.begin() + static_cast<std::ptrdiff_t>(object.end);
    return std::find(text_.begin() + static_cast<std::ptrdiff_t>(object.begin), end, '\n') != end;
  }

  // The spaces and tabs that start the line holding `at`.
  std::string indentation(std::size_t at) const {
    std::size_t start = text_.rfind('\n', at == 0 ? 0 : at - 1);
    start = start == std::string::npos || at == 0 ? 0 : start + 1;
    std::size_t end = start;
    while (end < text_.size() && (text_[end] == ' ' || text_[end] == '\t'))
      ++end;
    return text_.substr(start, end - start);
  }

  // What stands between a member's key and its value: the colon and the
  // spacing around it.
  std::string separator(const JSONMemberSpan& member) const {
    std::size_t colon = member.valueBegin;
    while (colon > member.keyBegin && text_[colon - 1] != ':')
      --colon;
    std::size_t keyEnd = colon - 1;
    while (keyEnd > member.keyBegin && isSpace(text_[keyEnd - 1]))
      --keyEnd;
    return text_.substr(keyEnd, member.valueBegin - keyEnd);
  }

  void splice(std::size_t begin, std::size_t end, const std::string& with) {
    text_.replace(begin, end - begin, with);
  }

  std::string text_;
  std::string name_;
  std::string newline_;
};

// The file's top-level object in its text; refuses what read() refuses.
JSONObjectSpan topLevel(const std::string& text, const std::filesystem::path& location) {
  MCPServerRegistration::parse(text, location);
  return JSON::objectSpan(text);
}

}  // namespace

std::string MCPServerRegistration::installingText(const std::string& text,
                                                  const std::filesystem::path& location,
                                                  const std::string& executablePath, bool dev,
                                                  const Product& product,
                                                  const Environment& environment) {
  const JSON member(entry(executablePath, dev, product, environment));
  if (text.empty()) {
    return serialized(installing(JSONObject(), executablePath, dev, product, environment)) + "\n";
  }
  const JSONObjectSpan top = topLevel(text, location);
  ConfigText edit(text, location);
  JSONObject members;
  members.set(product.serverKey(), member);
  const auto servers = edit.servers(top);
  if (!servers) {
    edit.append(top, serversKey, JSON(std::move(members)));
  } else if (!edit.isObject(*servers)) {
    // A value of another type is replaced, as a fresh configuration has it.
    edit.replaceValue(*servers, JSON(std::move(members)), top);
  } else {
    const JSONObjectSpan list = JSON::objectSpan(text, servers->valueBegin);
    const auto ours = edit.only(list, product.serverKey(),
                                "\"" + product.serverKey() + "\" under \"" + serversKey + "\"");
    if (ours) {
      edit.replaceValue(*ours, member, list);
    } else {
      edit.append(list, product.serverKey(), member);
    }
  }
  return edit.text();
}

std::string MCPServerRegistration::removingText(const std::string& text,
                                                const std::filesystem::path& location,
                                                const Product& product) {
  if (text.empty()) return serialized(removing(JSONObject(), product)) + "\n";
  const JSONObjectSpan top = topLevel(text, location);
  ConfigText edit(text, location);
  const auto servers = edit.servers(top);
  if (!servers) {
    edit.append(top, serversKey, JSON(JSONObject()));
  } else if (!edit.isObject(*servers)) {
    edit.replaceValue(*servers, JSON(JSONObject()), top);
  } else {
    const JSONObjectSpan list = JSON::objectSpan(text, servers->valueBegin);
    const auto ours = edit.only(list, product.serverKey(),
                                "\"" + product.serverKey() + "\" under \"" + serversKey + "\"");
    if (ours) edit.remove(list, *ours);
  }
  return edit.text();
}

}  // namespace hublet
