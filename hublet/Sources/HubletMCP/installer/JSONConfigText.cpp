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
// The indent of a member written into an object that has none to follow.
const std::string unit = "  ";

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
    return indentedWith(value, indentation(at));
  }

  std::string indentedWith(const JSON& value, const std::string& indent) const {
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

  // A value rewritten where it stands, on one line.
  void replaceCompact(const JSONMemberSpan& member, const JSON& value) {
    splice(member.valueBegin, member.valueEnd, value.stringified());
  }

  JSON valueOf(const JSONMemberSpan& member) const {
    return JSON::parse(
        std::string_view(text_).substr(member.valueBegin, member.valueEnd - member.valueBegin));
  }

  void replaceValue(const JSONMemberSpan& member, const JSON& value, const JSONObjectSpan& in) {
    splice(member.valueBegin, member.valueEnd, valueText(value, in, member.keyBegin));
  }

  // A new last member of the object, spaced like the member before it.
  void append(const JSONObjectSpan& object, const std::string& key, const JSON& value) {
    if (object.members.empty()) {
      // An empty object gives no spacing to follow: the member goes on a line
      // of its own unless the file is all on one line. What stood between
      // the braces stays after it, so that removing the member gives it back.
      const std::size_t inside = object.begin + 1;
      const bool whole = text_.find_first_not_of(" \t\r\n") == object.begin;
      std::string member;
      if (whole || text_.find('\n') != std::string::npos) {
        const std::string indent = indentation(object.begin);
        member = newline_ + indent + unit;
        JSON::quote(key, member);
        member += ": ";
        member += indentedWith(value, indent + unit);
        if (inside + 1 == object.end) member += newline_ + indent;
      } else {
        JSON::quote(key, member);
        member += ':';
        member += value.stringified();
      }
      splice(inside, inside, member);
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

  // Takes the member out with the comma and spacing that went with it. The
  // last member goes with the spacing before it, and with the line end that
  // append() put after it when the braces had nothing between them.
  void remove(const JSONObjectSpan& object, const JSONMemberSpan& member) {
    if (object.members.size() == 1) {
      const std::size_t inside = object.begin + 1;
      splice(inside, member.valueEnd, "");
      const std::string added = newline_ + indentation(object.begin);
      if (text_.compare(inside, added.size() + 1, added + "}") == 0)
        splice(inside, inside + added.size(), "");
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

// Pieced together: g++ 12 warns falsely (-Wrestrict) on a literal + string.
std::string quotedName(const std::string& name) {
  std::string out(1, '"');
  out.append(name).append(1, '"');
  return out;
}

std::string ours_(const Product& product) {
  return quotedName(product.serverKey()).append(" under \"mcpServers\"");
}

// An entry of ours that is already there is brought up to date member by
// member, so that what the person added to it (arguments, variables,
// settings of the app) stays. Each step reads the entry again from the
// edited text; the entry's start does not move, as every edit is inside it.
void repoint(ConfigText& edit, std::size_t at, const JSONObject& wanted, bool dev,
             const Product& product) {
  auto entry = [&] { return JSON::objectSpan(edit.text(), at); };
  const JSON& command = *wanted.get("command");
  if (const auto found = edit.only(entry(), "command", "\"command\" in the entry")) {
    if (edit.valueOf(*found) != command) edit.replaceCompact(*found, command);
  } else {
    edit.append(entry(), "command", command);
  }
  if (!edit.only(entry(), "args", "\"args\" in the entry")) {
    edit.append(entry(), "args", *wanted.get("args"));
  }

  const std::string devVariable = product.environmentVariable("DEV");
  const auto env = edit.only(entry(), "env", "\"env\" in the entry");
  if (dev) {
    const JSONObject& variables = *wanted.get("env")->objectValue();
    if (!env) {
      edit.append(entry(), "env", JSON(variables));
    } else if (!edit.isObject(*env)) {
      edit.replaceValue(*env, JSON(variables), entry());
    } else {
      variables.forEach([&](std::string_view key, const JSON& value) {
        const std::string name(key);
        const JSONObjectSpan list = JSON::objectSpan(edit.text(), env->valueBegin);
        if (const auto found = edit.only(list, name, quotedName(name).append(" in \"env\""))) {
          if (edit.valueOf(*found) != value) edit.replaceCompact(*found, value);
        } else {
          edit.append(list, name, value);
        }
      });
    }
    return;
  }
  // Out of development mode, the variables that only it sets are taken out,
  // and with them an env left empty.
  if (!env || !edit.isObject(*env)) return;
  if (!edit.only(JSON::objectSpan(edit.text(), env->valueBegin), devVariable, "")) return;
  for (const std::string& name : {product.environmentVariable("SOCKET"), devVariable}) {
    const JSONObjectSpan list = JSON::objectSpan(edit.text(), env->valueBegin);
    if (list.members.size() == 1 && list.members.front().key == name) {
      edit.remove(entry(), *edit.only(entry(), "env", ""));
      return;
    }
    if (const auto found = edit.only(list, name, quotedName(name).append(" in \"env\""))) {
      edit.remove(list, *found);
    }
  }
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
    const auto ours = edit.only(list, product.serverKey(), ours_(product));
    if (ours && edit.isObject(*ours)) {
      repoint(edit, ours->valueBegin, *member.objectValue(), dev, product);
    } else if (ours) {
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
  if (text.empty()) return text;
  const JSONObjectSpan top = topLevel(text, location);
  ConfigText edit(text, location);
  const auto servers = edit.servers(top);
  if (!servers || !edit.isObject(*servers)) return text;
  const JSONObjectSpan list = JSON::objectSpan(text, servers->valueBegin);
  const auto ours = edit.only(list, product.serverKey(), ours_(product));
  if (!ours) return text;
  // The list stays, empty when this server was its only one: a file that
  // had an empty list before the install gets it back byte for byte.
  edit.remove(list, *ours);
  return edit.text();
}

}  // namespace hublet
