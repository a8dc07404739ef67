// What the conversation's bubbles and strip show, as plain values.
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <map>

#include "ParlorixUI/model/MessagesModel.hpp"
#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {

// The speech model installed with this build reads English only.
std::vector<std::optional<std::string>> transcriptionChoices(
    const std::optional<std::string>& current) {
  // A stored choice outside this list, such as "de-DE", is added below, so the list can still show
  // what is set; "en-US" is found here and not added twice.
  std::vector<std::string> languages{"en-US"};
  if (current && std::find(languages.begin(), languages.end(), *current) == languages.end())
    languages.push_back(*current);
  // Sorted by the name a person reads, not by the identifier, using the rules of their locale.
  std::stable_sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) {
    return QString::localeAwareCompare(QString::fromStdString(languageName(a)),
                                       QString::fromStdString(languageName(b))) < 0;
  });
  // The empty choice is put in after the sort, so it stays first whatever the names are. With
  // "de-DE" as the current choice the result has three entries: none, then the two languages.
  std::vector<std::optional<std::string>> choices{std::nullopt};
  for (auto& language : languages)
    choices.emplace_back(language);
  return choices;
}

std::string languageName(const std::string& identifier) {
  QLocale locale(QString::fromStdString(identifier));
  // QLocale falls back to the C locale for a text it can't match, so an unknown identifier is
  // shown as it stands.
  if (locale.language() == QLocale::C) return identifier;
  QString name = QLocale().languageToString(locale.language());
  // QLocale fills in a likely territory even for a bare language, so the identifier itself is
  // searched for a separator: "en" gives "English", "en-US" gives "English (United States)".
  if (locale.territory() != QLocale::AnyTerritory &&
      QString::fromStdString(identifier).contains(QRegularExpression("[-_]")))
    name += " (" + QLocale::territoryToString(locale.territory()) + ")";
  return name.toStdString();
}

namespace BubbleWords {

std::vector<ReactionCount> reactionCounts(const std::vector<Engine::PersonReaction>& reactions) {
  // std::string orders by UTF-8 bytes, which is the order of code points.
  std::map<std::string, std::int64_t> counts;
  // A reaction without an emoji has nothing to show and is not counted.
  for (const auto& reaction : reactions)
    if (!reaction.emoji.empty()) ++counts[reaction.emoji];
  std::vector<ReactionCount> list;
  for (auto& [emoji, count] : counts)
    list.push_back({emoji, count});
  // Highest count first. The sort must be stable, because that keeps the map's code point order
  // among equal counts and so the chips don't change places between calls.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  return list;
}

std::string chip(const ReactionCount& count) {
  // A single reaction shows the emoji alone; from two on the number follows it.
  if (count.count < 2) return count.emoji;
  return count.emoji + " " + std::to_string(count.count);
}

// `canAct` governs only replying and reacting; copying and saving depend on what the message
// holds. The order of the pushes is the order of the list, and a deleted message gets an empty
// one.
std::vector<MenuItem> menu(const PersonMessage& message, bool canAct) {
  std::vector<MenuItem> items;
  if (message.deleted) return items;
  if (canAct) {
    items.push_back(MenuItem::reply);
    items.push_back(MenuItem::react);
  }
  if (message.text && !message.text->empty()) items.push_back(MenuItem::copyText);
  if (message.hasMedia) items.push_back(MenuItem::saveMedia);
  return items;
}

namespace {
bool isVoice(const std::string& kind) {
  return MediaTextSettings::voiceKinds().count(kind) > 0;
}
bool isImage(const std::string& kind) {
  return MediaTextSettings::imageKinds().count(kind) > 0;
}
}  // namespace

// The checks run from the strongest answer down: text already read, reading not possible here, not
// yet read or failed, and last read with nothing found. Text from an earlier read is therefore
// shown even where `canReadMedia` is false.
MediaText mediaText(const PersonMessage& message, bool canReadMedia, bool reading,
                    const std::optional<std::string>& readError) {
  MediaText shown;
  bool voice = isVoice(message.kind);
  if (message.deleted || !message.hasMedia || (!voice && !isImage(message.kind))) return shown;
  // A failed read counts as no result even if some text came with it, so it goes on to the
  // controls and can be tried again.
  bool failed = message.mediaTextKind == "failed";
  bool hasText = message.mediaText && !message.mediaText->empty();
  if (hasText && !failed) {
    shown.kind = voice ? MediaText::Kind::transcript : MediaText::Kind::imageText;
    shown.text = *message.mediaText;
    return shown;
  }
  if (!canReadMedia) {
    shown.kind = MediaText::Kind::unavailable;
    shown.text = "Transcription isn’t available on this computer.";
    return shown;
  }
  // Absent text means no read has finished, while present but empty text without a failure means
  // one did and found nothing. Only the second goes past this branch.
  if (!message.mediaText || failed) {
    shown.kind = MediaText::Kind::readControls;
    shown.button = voice ? "Transcribe" : "Read Text";
    shown.help = voice ? "Writes out what is said, on this computer. Nothing is sent anywhere."
                       : "Reads the text in the photo, on this computer. Nothing is sent anywhere.";
    // While a read is running, the error of an earlier one is held back. Otherwise `readError`
    // goes before the failure detail kept with the message.
    if (!reading) {
      if (readError)
        shown.error = readError;
      else if (failed && message.mediaTextDetail)
        shown.error = message.mediaTextDetail;
    }
    return shown;
  }
  shown.kind = MediaText::Kind::nothingFound;
  shown.text = voice ? "No speech in this message." : "No text in this photo.";
  return shown;
}

bool showsMedia(const PersonMessage& message) {
  return !message.deleted && (message.hasMedia || MessageWords::isMedia(message.kind));
}

// The label stands in for a message with nothing else to draw. It can't appear together with
// showsMedia, since it requires both media checks to be false, and an empty message of kind "text"
// gets no label.
bool showsKindLabel(const PersonMessage& message) {
  return !message.deleted && !(message.text && !message.text->empty()) && !message.hasMedia &&
         !MessageWords::isMedia(message.kind) && message.kind != "text";
}

std::string fileSize(std::int64_t bytes) {
  // The traditional format divides by 1024 but writes kB and MB, so 1536 bytes read "1.5 kB" in an
  // English locale.
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat).toStdString();
}

std::string mediaDetails(const PersonMessage& message) {
  std::string details = MessageWords::kind(message.kind);
  // Length and size are each left out when unknown, together with their separator.
  if (message.seconds) details += " · " + clock(*message.seconds);
  if (message.fileSize) details += " · " + fileSize(*message.fileSize);
  return details;
}

std::pair<std::string, std::string> quoteLines(const PersonMessage& quoted) {
  std::string name = quoted.fromMe ? "You" : quoted.senderName.value_or("Unknown");
  // Deletion is checked first, so text still held by the record is not quoted.
  std::string body = quoted.deleted ? "This message was deleted"
                     : quoted.text  ? *quoted.text
                                    : MessageWords::kind(quoted.kind);
  return {name, body};
}

std::string replyingTo(const PersonMessage& message) {
  return "Replying to " +
         (message.fromMe ? std::string("yourself") : message.senderName.value_or("Unknown"));
}

}  // namespace BubbleWords

namespace ConversationWords {

Strip strip(const PersonChat& chat, std::optional<PersonReach> personRule) {
  Strip strip;
  switch (chat.reach) {
    case Reach::hidden:
      strip.symbol = "eye.slash";
      strip.color = ColorRole::text3;
      break;
    case Reach::listed:
      strip.symbol = "list.bullet";
      strip.color = ColorRole::text2;
      break;
    case Reach::ask:
      strip.symbol = "questionmark";
      strip.color = ColorRole::accent;
      break;
    case Reach::readable:
      strip.symbol = "eye";
      strip.color = ColorRole::waitIcon;
      break;
  }
  // An absent rule never equals `hidden`, so a chat without a person rule goes on to the sentence
  // for its own reach. When the person is hidden, that is given as the reason and `yourDefault`
  // keeps its initial value.
  if (personRule == PersonReach::hidden) {
    strip.sentence = "Agents can't see this chat: you hid " + chat.name + " from agents.";
    return strip;
  }
  strip.sentence = std::string(explanation(chat.reach));
  // No rule on the chat itself means that its reach comes from the defaults.
  strip.yourDefault = !chat.rule.has_value();
  return strip;
}

}  // namespace ConversationWords

}  // namespace parlorix
