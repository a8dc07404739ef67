// The two proofs that ride along with outgoing messages: the cs token (an
// HMAC of the recipient's LID under the account's NCT salt) and the
// reporting token (an HMAC over a fixed selection of the message's fields).

#include <algorithm>

#include "velmora/client/Client.hpp"
#include "velmora/client/MediaCrypto.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/hkdfutil/HKDF.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

bool shouldSendCsToken(const JID& jid) {
  if (jid.Server != types::DefaultUserServer && jid.Server != types::LIDServer) return false;
  return jid.User != types::PSAJID.User && !jid.IsBot();
}

binary::Bytes MessageSender::generateCsToken(const Context& ctx, const JID& recipient) {
  if (!shouldSendCsToken(recipient)) return {};
  std::optional<binary::Bytes> salt;
  try {
    salt = client_.Store->NCTSalt->GetNCTSalt(ctx);
  } catch (...) {
    client_.Log->Debugf("Failed to load NCT salt for cstoken: %v", std::current_exception());
    return {};
  }
  if (!salt || salt->empty()) return {};
  JID target = recipient.ToNonAD();
  target.Integrator = recipient.Integrator;
  if (target.Server == types::DefaultUserServer) {
    JID lid;
    try {
      lid = client_.Store->LIDs->GetLIDForPN(ctx, target);
    } catch (...) {
      client_.Log->Debugf("Failed to resolve LID for cstoken JID %s: %v", target,
                          std::current_exception());
      return {};
    }
    if (lid.IsEmpty()) return {};
    const std::uint16_t integrator = lid.Integrator;
    target = lid.ToNonAD();
    target.Integrator = integrator;
  }
  if (target.Server != types::LIDServer) return {};
  const std::string text = target.String();
  return hmacSHA256(*salt,
                    {std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
}

void MessageSender::storeNCTSalt(const Context& ctx, binary::Bytes salt) {
  if (salt.empty()) return;
  client_.Store->NCTSalt->PutNCTSalt(ctx, salt);
  client_.Log->Debugf("Stored new NCT salt");
}

void MessageSender::clearNCTSalt(const Context& ctx) {
  client_.Log->Debugf("Clearing NCT salt");
  client_.Store->NCTSalt->DeleteNCTSalt(ctx);
}

namespace {

reportingField leaf(int number) {
  return reportingField{number, false, {}};
}
reportingField nested(int number) {
  return reportingField{number, true, {}};
}
reportingField with(int number, std::vector<reportingField> sub) {
  return reportingField{number, false, std::move(sub)};
}
// contextInfo: forwardingScore and isForwarded.
reportingField context(int number) {
  return with(number, {leaf(21), leaf(22)});
}

std::vector<reportingField> makeReportingFields() {
  const reportingField poll =
      with(0, {leaf(2), with(3, {leaf(1), leaf(2)}), context(5), with(8, {leaf(1), leaf(2)})});
  const reportingField video =
      with(0, {leaf(2), leaf(6), leaf(7), leaf(13), context(17), leaf(20)});
  auto as = [](reportingField entry, int number) {
    entry.FieldNumber = number;
    return entry;
  };
  return {
      leaf(1),
      with(3, {leaf(2), leaf(3), leaf(8), leaf(11), context(17), leaf(25)}),
      with(4, {leaf(1), leaf(16), context(17)}),
      with(5, {leaf(3), leaf(4), leaf(5), leaf(16), context(17)}),
      with(6, {leaf(1), context(17), leaf(30)}),
      with(7, {leaf(2), leaf(7), leaf(10), context(17), leaf(20)}),
      with(8, {leaf(2), leaf(7), leaf(9), context(17), leaf(21)}),
      as(video, 9),
      with(12, {leaf(1), leaf(2), nested(14), leaf(15)}),
      with(18, {leaf(6), leaf(16), context(17)}),
      with(26, {leaf(4), leaf(5), leaf(8), leaf(13), context(17)}),
      with(28, {leaf(1), leaf(2), leaf(4), leaf(5), leaf(6), context(7)}),
      with(37, {nested(1)}),
      as(poll, 49),
      with(53, {nested(1)}),
      with(55, {nested(1)}),
      with(58, {nested(1)}),
      with(59, {nested(1)}),
      as(poll, 60),
      as(poll, 64),
      as(video, 66),
      with(74, {nested(1)}),
      with(87, {nested(1)}),
      with(88, {leaf(1), with(2, {leaf(1)}), context(3)}),
      with(92, {nested(1)}),
      with(93, {nested(1)}),
      with(94, {nested(1)}),
  };
}

// Reads a varint at pos; false when the data ends first or it is too long.
bool readVarint(const binary::Bytes& data, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= data.size()) return false;
    const std::uint8_t byte = data[pos++];
    value |= std::uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

void writeVarint(binary::Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

struct field {
  std::uint64_t Num = 0;
  binary::Bytes Bytes;
};

}  // namespace

const std::vector<reportingField>& getReportingFields() {
  static const std::vector<reportingField> fields = makeReportingFields();
  return fields;
}

binary::Bytes extractReportingTokenContent(const binary::Bytes& data,
                                           const std::vector<reportingField>& fields) {
  std::vector<field> kept;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t start = pos;
    std::uint64_t tag = 0;
    if (!readVarint(data, pos, tag)) break;
    const std::uint64_t number = tag >> 3;
    const int wireType = static_cast<int>(tag & 7);
    if (wireType == 3 || wireType == 4 || wireType == 6 || wireType == 7) return {};
    const auto entry = std::find_if(fields.begin(), fields.end(), [&](const reportingField& f) {
      return f.FieldNumber >= 0 && static_cast<std::uint64_t>(f.FieldNumber) == number;
    });
    std::size_t payloadStart = pos;
    std::uint64_t length = 0;
    switch (wireType) {
      case 0: {
        std::uint64_t ignored = 0;
        if (!readVarint(data, pos, ignored)) pos = data.size() + 1;
        break;
      }
      case 1:
        pos = data.size() - pos >= 8 ? pos + 8 : data.size() + 1;
        break;
      case 5:
        pos = data.size() - pos >= 4 ? pos + 4 : data.size() + 1;
        break;
      case 2:
        if (!readVarint(data, pos, length) || length > data.size() - pos) {
          pos = data.size() + 1;
        } else {
          payloadStart = pos;
          pos += length;
        }
        break;
    }
    // A field that runs past the end ends the walk with what came before.
    if (pos > data.size()) break;
    if (entry == fields.end()) continue;
    if (wireType == 2 && (entry->IsMessage || !entry->Subfields.empty())) {
      const binary::Bytes payload(data.begin() + payloadStart, data.begin() + pos);
      const binary::Bytes inner = extractReportingTokenContent(payload, entry->Subfields);
      if (inner.empty()) continue;
      field piece{number, {}};
      writeVarint(piece.Bytes, tag);
      writeVarint(piece.Bytes, inner.size());
      piece.Bytes.insert(piece.Bytes.end(), inner.begin(), inner.end());
      kept.push_back(std::move(piece));
    } else {
      kept.push_back(field{number, binary::Bytes(data.begin() + start, data.begin() + pos)});
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const field& a, const field& b) { return a.Num < b.Num; });
  binary::Bytes out;
  for (const auto& piece : kept)
    out.insert(out.end(), piece.Bytes.begin(), piece.Bytes.end());
  return out;
}

binary::Bytes getReportingToken(const binary::Bytes& plaintext) {
  return extractReportingTokenContent(plaintext, getReportingFields());
}

Node MessageSender::getMessageReportingToken(const binary::Bytes& plaintext,
                                             const WAWebProtobufsE2E::Message& msg,
                                             const JID& sender, const JID& chat,
                                             const std::string& id) const {
  const std::string& secret = msg.messagecontextinfo().messagesecret();
  std::string info = id + sender.ToNonAD().String() + chat.ToNonAD().String() + "Report Token";
  const auto key = util::hkdfutil::SHA256(
      std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()), std::nullopt,
      std::span(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()), 32);
  const binary::Bytes content = getReportingToken(plaintext);
  binary::Bytes token = hmacSHA256(key, {content});
  token.resize(16);
  return Node("reporting", {},
              binary::NodeList{Node("reporting_token", {{"v", "2"}}, std::move(token))});
}

}  // namespace velmora
