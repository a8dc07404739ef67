// A code requirement in the requirement language's subset that the peer
// policy writes: clauses joined by "and" that name the code-signing
// identifier (identifier "…"), ask for a trusted signer (anchor apple
// generic), name the signing team (certificate leaf[subject.OU] = "…") and
// mark certificate fields (certificate 1[field.…] exists). Signers here have
// no certificate chain, so the field markers hold for every trusted signer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlorix::platform {

struct CodeRequirement {
  std::optional<std::string> identifier;
  std::optional<std::string> team;
  // The signer must be one of the build's trusted keys.
  bool anchored = false;

  // Throws CodeIdentityError(requirementInvalid) for any other text,
  // including the language's "or", "not" and parentheses, which nothing here
  // writes.
  static CodeRequirement compile(std::string_view text);

  friend bool operator==(const CodeRequirement&, const CodeRequirement&) = default;
};

}  // namespace parlorix::platform
