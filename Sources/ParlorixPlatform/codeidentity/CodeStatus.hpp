// Status numbers of code-identity checks. They keep the values that the
// peer policy and its callers already know, so a refused line reads the same
// whichever platform checked the signature.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace parlorix::platform {

namespace CodeStatus {
inline constexpr std::int32_t ok = 0;
// The running code no longer matches the file on disk.
inline constexpr std::int32_t staticCodeChanged = -67034;
// A requirement's signer, identifier or team does not match.
inline constexpr std::int32_t requirementFailed = -67050;
// A requirement text does not compile.
inline constexpr std::int32_t requirementInvalid = -67052;
// A file that the manifest seals is missing or changed.
inline constexpr std::int32_t resourceModified = -67054;
// The manifest cannot be read as one.
inline constexpr std::int32_t badObjectFormat = -67049;
// The manifest's signature or the executable's digest is wrong.
inline constexpr std::int32_t signatureFailed = -67061;
// There is no manifest beside the executable.
inline constexpr std::int32_t unsigned_ = -67062;
// The process named by a token is gone or is another process now.
inline constexpr std::int32_t noSuchCode = -67065;
// No token, or a token that is not one of ours.
inline constexpr std::int32_t invalidObjectReference = -67071;
}  // namespace CodeStatus

// A code-identity failure with its status.
class CodeIdentityError : public std::exception {
 public:
  CodeIdentityError(std::int32_t status, std::string detail);
  std::int32_t status() const { return status_; }
  // The text without the status.
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::int32_t status_;
  std::string detail_;
  std::string text_;
};

}  // namespace parlorix::platform
