// What the application and the wake helper must agree on: where the helper is
// reached, what it is registered as, whom it admits and how many wakes it
// keeps. Times throughout the kit are seconds (double) counted from
// 2001-01-01 00:00:00 UTC.
#pragma once

#include <string_view>

#include "ParlorixPlatform/codeidentity/ProductIdentity.hpp"

namespace parlorix::WakeHelper {

// The helper's service name; its wakes are recorded under the same text.
inline constexpr std::string_view machService = platform::ProductIdentity::wakeHelper;
inline constexpr std::string_view eventOwner = machService;
// The systemd units the application registers: a socket unit that starts the
// service unit on the first connection.
inline constexpr std::string_view socketUnit = "parlorix-wake.socket";
inline constexpr std::string_view serviceUnit = "parlorix-wake.service";
// Where the socket unit listens unless the setting says otherwise.
inline constexpr std::string_view defaultSocketPath = "/run/parlorix-wake.sock";
inline constexpr std::string_view helperPath = "Contents/Helpers/parlorix-wake-helper";
// The root-owned tool that registers the helper: installed by an
// administrator (scripts/install) with the polkit action that names it and
// with the helper itself beside it, which is the copy that runs as root; the
// application runs it through pkexec as "register" or "unregister", nothing
// else.
inline constexpr std::string_view registrarPath =
    "/usr/local/libexec/parlorix/parlorix-wake-register";
inline constexpr std::string_view registrarAction = "com.parlorix.wake.register";
// The code-signing identifier the helper requires of its peer.
inline constexpr std::string_view appIdentifier = platform::ProductIdentity::application;
inline constexpr int maximumWakes = 8;
// 366 days: the farthest a wake may lie after the request.
inline constexpr double horizon = 31'622'400;

}  // namespace parlorix::WakeHelper
