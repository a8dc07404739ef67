// What an install reports while it works, and how it ends when it does not
// end in a relaunch.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace renovo {

struct InstallStage {
  struct Downloading {
    std::int64_t receivedBytes = 0;
    std::optional<std::int64_t> totalBytes;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Verifying {
    friend bool operator==(const Verifying&, const Verifying&) = default;
  };
  struct Relaunching {
    friend bool operator==(const Relaunching&, const Relaunching&) = default;
  };

  std::variant<Downloading, Verifying, Relaunching> kind;

  static InstallStage downloading(std::int64_t received, std::optional<std::int64_t> total) {
    return {Downloading{received, total}};
  }
  static InstallStage verifying() { return {Verifying{}}; }
  static InstallStage relaunching() { return {Relaunching{}}; }

  // received / total capped at 1, for a download with a total of 1 or more.
  std::optional<double> fraction() const;
  std::string text() const;

  friend bool operator==(const InstallStage&, const InstallStage&) = default;
};

// An install that ended without a relaunch. Thrown by every step of the
// install; the checker hands it on to the interface as the install's outcome.
class Failure : public std::exception {
 public:
  enum class Kind {
    notEligible,
    download,
    signature,
    notNewer,
    install,
    cancelled,
    hashMismatch,
    unreadableArchive,
    noAppInArchive
  };

  Failure(Kind kind, std::string text = {});
  static Failure notEligible(std::string reason) { return {Kind::notEligible, std::move(reason)}; }
  static Failure download(std::string reason) { return {Kind::download, std::move(reason)}; }
  static Failure signature(std::string reason) { return {Kind::signature, std::move(reason)}; }
  static Failure notNewer(std::string version) { return {Kind::notNewer, std::move(version)}; }
  static Failure install(std::string reason) { return {Kind::install, std::move(reason)}; }
  static Failure cancelled() { return {Kind::cancelled}; }

  Kind kind() const { return kind_; }
  // The reason (or for notNewer the downloaded version); empty for the
  // cases without one.
  const std::string& reason() const { return text_; }
  // The text shown to the person; nothing for a cancelled install.
  std::optional<std::string> errorDescription() const;
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const Failure& a, const Failure& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  Kind kind_;
  std::string text_;
  std::string description_;
};

// Byte counts as the file manager writes them: "Zero bytes", "1 byte",
// "812 bytes", "12 KB", "1.2 MB", "1.25 GB" (decimal units).
std::string byteCount(std::int64_t bytes);
// An exact count with grouped digits: "5,242,880 bytes".
std::string exactByteCount(std::int64_t bytes);

}  // namespace renovo
