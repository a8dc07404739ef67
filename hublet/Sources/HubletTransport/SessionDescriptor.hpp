// The file by which a running session server makes itself known: where its
// socket is, which process it is, when and by whom it started, which project
// it has open and which version it runs.
#pragma once

#include "HubletJSON/JSON.hpp"
#include "HubletTransport/SupportPaths.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hublet {

struct SessionDescriptor {
  struct Project {
    std::string root;
    std::string id;
    std::optional<std::string> title;
    friend bool operator==(const Project&, const Project&) = default;
  };

  std::string socket;
  std::int32_t pid = 0;
  std::string started;
  std::string client;
  std::optional<Project> project;
  std::string version;

  static constexpr const char* startedByTheApp = "app";

  // ISO 8601 in UTC with milliseconds ("2026-01-02T03:04:05.678Z"); such
  // texts sort as their dates do.
  static std::string timestamp(std::chrono::system_clock::time_point date);

  JSON json() const;
  // Nothing when the value breaks any rule of the file format.
  static std::optional<SessionDescriptor> fromJSON(const JSON& value);

  // Replaces the pid's descriptor atomically (temporary file, then rename).
  // Throws the support folder's errors or TransportError.
  void write(const SupportPaths& paths) const;
  static void remove(std::int32_t pid, const SupportPaths& paths);
  static std::optional<SessionDescriptor> read(const std::string& path);

  friend bool operator==(const SessionDescriptor&, const SessionDescriptor&) = default;
};

// Whole-number pid from 1 to 2^31-1, or nothing.
std::optional<std::int32_t> validPid(const JSON* value);

}  // namespace hublet
