/*
 * Answers request datagrams with a small state machine per client. Handle picks out searches, then
 * goes by opcode: 1 opens a transaction through Start, 2 moves data or polls within it, 3 closes
 * it. A download serves a copy taken at the start; an upload gathers its bytes in the transaction
 * and reaches the server's own state only through Commit at the end request. Nothing here locks,
 * so callers on several threads must bring their own lock.
 */
#include "print_server_core.h"

#include <algorithm>
#include <cstring>

#include "command_answers.h"
#include "common/byte_io.h"
#include "rqp_commands.h"

namespace psemu {
namespace {

// Opcode at 0, command text in the 80 bytes from 4, offset at 84, length at 86; upload data
// follows.
constexpr size_t kHeader = 88;
// Bounds offset + length of an upload, which the two 16-bit fields alone would let reach 131070.
constexpr size_t kMaxData = 65536;
constexpr size_t kChunk = 512;

// Eight header bytes, high byte first, then the data. The length is cut to 16 bits, so callers
// must keep the data short; downloads pass at most kChunk.
std::vector<uint8_t> Reply(uint16_t opcode, uint16_t more, uint16_t offset, const uint8_t* data, size_t length) {
  std::vector<uint8_t> r(8 + length);
  byte_io::WriteU16BE(r, 0, opcode);
  byte_io::WriteU16BE(r, 2, more);
  byte_io::WriteU16BE(r, 4, offset);
  byte_io::WriteU16BE(r, 6, static_cast<uint16_t>(length));
  if (length) std::memcpy(r.data() + 8, data, length);
  return r;
}

bool IsEepUpload(int c) { return c == 9 || c == 30 || c == 36; }
bool IsUpload(int c) { return IsEepUpload(c) || c == 37 || c == 43 || c == 46; }
// Three ranges of four commands in the same order: context, menu, enum, EEP image. Start subtracts
// the first number of the range to find the table.
bool IsTableDownload(int c) { return (c >= 0 && c <= 3) || (c >= 25 && c <= 28) || (c >= 31 && c <= 34); }
bool NeedsTarget(int c) { return c == 10 || c == 11 || c == 15; }

// Skips one zero-terminated text; false when the data ends before the zero.
bool ReadText(byte_io::Reader& r) {
  for (;;) {
    uint8_t c = r.U8();
    if (!r.ok()) return false;
    if (c == 0) return true;
  }
}

}  // namespace

// eep_ is copied from tables_, which works because the header declares tables_ before it.
PrintServerCore::PrintServerCore() : answers_(DefaultCommandAnswers()), tables_(BuildNs5000Tables()), eep_(tables_.eep) {
  static constexpr char kWpa[] = "WPA-CERT-1";
  wpaCert_.assign(kWpa, kWpa + sizeof kWpa - 1);
}

void PrintServerCore::SetSilent(int command, bool silent) {
  if (silent) {
    silent_.insert(command);
  } else {
    silent_.erase(command);
  }
}

int PrintServerCore::Runs(int command) const {
  auto it = runs_.find(command);
  return it == runs_.end() ? 0 : it->second;
}

// Needs at least 84 bytes in d, which the size check in Handle ensures. Without a match it returns
// -1 and sets textLength to 0.
int PrintServerCore::MatchCommand(const std::vector<uint8_t>& d, size_t& textLength) const {
  // The longest text of the vocabulary the field begins with ("GET PORT_NAME" is a prefix of
  // "GET PORT_NAME_EX"); parameters follow the text directly.
  int best = -1;
  size_t bestLength = 0;
  for (int c = 0; c < rqp::kCommandCount; ++c) {
    const char* text = rqp::RqpCommandText(c);
    size_t n = std::strlen(text);
    if (n <= 80 && n > bestLength && std::memcmp(d.data() + 4, text, n) == 0) {
      best = c;
      bestLength = n;
    }
  }
  textLength = bestLength;
  return best;
}

std::vector<uint8_t> PrintServerCore::DownloadReply(uint16_t opcode, const Transaction& t, uint16_t offset) const {
  size_t size = t.data.size();
  // An offset at or past the end gives an empty reply with more = 0. For an image of 2048 bytes,
  // offset 1024 gives 512 bytes and more = 1, offset 1536 the last 512 and more = 0.
  size_t length = offset < size ? std::min(kChunk, size - offset) : 0;
  uint16_t more = offset + length < size ? 1 : 0;
  return Reply(opcode, more, offset, length ? t.data.data() + offset : nullptr, length);
}

// An empty optional means silence. params points just behind the command text, and room is what
// remains of the 80-byte field.
std::optional<std::vector<uint8_t>> PrintServerCore::RunSingle(int command, const uint8_t* params, size_t room) {
  if (NeedsTarget(command)) {
    // Addressed by MAC, usually by broadcast: every other server stays silent.
    if (room < rqp::kTargetParamSize || params[0] != 0x01 || params[1] != 0x06 ||
        std::memcmp(params + 2, mac_.data(), 6) != 0)
      return std::nullopt;
    // The new address follows the two lead bytes and the six of the MAC.
    if (command == 10) ipAddress_ = byte_io::LoadBE<uint32_t>(params + 8);
    if (command == 15) eep_ = tables_.eep;
  }
  // An answer set for this command wins over the common text.
  if (auto it = answers_.find(command); it != answers_.end()) return it->second;
  return std::vector<uint8_t>(commandAnswer_.begin(), commandAnswer_.end());
}

void PrintServerCore::SetStatusSilent(const std::string& name, bool silent) {
  if (silent) {
    statusSilent_.insert(name);
  } else {
    statusSilent_.erase(name);
  }
}

std::optional<std::vector<uint8_t>> PrintServerCore::StatusAnswer(const uint8_t* nameField, size_t room) {
  size_t n = 0;
  while (n < room && nameField[n]) ++n;
  std::string name(reinterpret_cast<const char*>(nameField), n);
  // Noted before the silence check, so StatusAsked lists unanswered names too, and a retry of one
  // is listed again.
  statusAsked_.push_back(name);
  if (statusSilent_.count(name)) return std::nullopt;
  std::vector<uint8_t> a;
  if (name == "prn1") return std::vector<uint8_t>{0x00, statusByte_};
  // A mode answer repeats the name, then three bytes the client drops.
  a.assign(name.begin(), name.end());
  a.insert(a.end(), 3, 0);
  if (name == "DEVICE ID") {
    a.push_back(static_cast<uint8_t>(deviceId_.size() >> 8));
    a.push_back(static_cast<uint8_t>(deviceId_.size()));
    a.insert(a.end(), deviceId_.begin(), deviceId_.end());
    return a;
  }
  auto it = statusTexts_.find(name);
  // An unknown name gets an empty answer, not silence; the name and zeros gathered so far are
  // dropped.
  if (it == statusTexts_.end()) return std::vector<uint8_t>{};
  a.insert(a.end(), it->second.begin(), it->second.end());
  return a;
}

// Runs a start request and keeps its transaction. The paths that return nothing leave before the
// count and the store at the end, so a refused request leaves the client's earlier transaction in
// place.
std::optional<std::vector<uint8_t>> PrintServerCore::Start(const ClientKey& client, const std::vector<uint8_t>& d) {
  // The whole datagram is compared, and only while the transaction is open: after an end request
  // the same bytes run the command again.
  auto existing = transactions_.find(client);
  // A resent start request: the same answer, and the command does not run again.
  if (existing != transactions_.end() && existing->second.startRequest == d) return existing->second.startReply;

  size_t textLength = 0;
  int command = MatchCommand(d, textLength);
  if (silent_.count(command)) return std::nullopt;
  uint16_t offset = byte_io::GetBE<uint16_t>(d, 84);
  uint16_t length = byte_io::GetBE<uint16_t>(d, 86);

  Transaction t;
  t.command = command;
  t.startRequest = d;
  if (command < 0) {
    static constexpr char kNg[] = "NG unknown command";
    t.data.assign(kNg, kNg + sizeof kNg - 1);
    t.startReply = DownloadReply(1, t, 0);
  } else if (IsUpload(command)) {
    // Exactly `length` bytes of data, and they must have arrived.
    if (kHeader + length > d.size() || size_t{offset} + length > kMaxData) return std::nullopt;
    t.upload = true;
    if (IsEepUpload(command)) t.data = eep_;
    // Grows with zeros, so a gap before a piece that begins past the end reads as zero.
    if (t.data.size() < size_t{offset} + length) t.data.resize(size_t{offset} + length, 0);
    if (length) std::memcpy(t.data.data() + offset, d.data() + kHeader, length);
    t.uploadEnd = size_t{offset} + length;
    // The reply names the offset expected next: a first piece of 512 bytes at 0 is answered with
    // 512.
    t.startReply = Reply(1, 0, static_cast<uint16_t>(offset + length), nullptr, 0);
  } else if (command == rqp::kCmdPolling) {
    // The start reply counts as the first poll. With busyPolls_ = 2 it says busy, the next poll
    // does too (1 < 2), and the one after says done (2 < 2 fails).
    t.polls = 1;
    t.startReply = Reply(1, busyPolls_ > 0 ? 1 : 0, offset, nullptr, 0);
  } else {
    if (IsTableDownload(command)) {
      // Command 26 gives 26 - 25 = 1, the menu; command 34 gives 34 - 31 = 3, the current image.
      int kind = command <= 3 ? command : command >= 31 ? command - 31 : command - 25;
      const std::vector<uint8_t>* tables[] = {&tables_.context, &tables_.menu, &tables_.enumTable, &eep_};
      // A copy, so a commit by another client cannot change a download under way.
      t.data = *tables[kind];
      if (kind == 3) t.firstOffset = eepFirstOffset_;
    } else if (command == 8 || command == 29) {
      // The defaults, whatever has been uploaded since.
      t.data = tables_.eep;
    } else if (command == rqp::kCmdGetLabelName) {
      t.data = label_;
    } else if (command == rqp::kCmdSslGetCsrData) {
      static constexpr char kCsr[] = "-----CSR NS-5000-----";
      t.data.assign(kCsr, kCsr + sizeof kCsr - 1);
    } else if (command == rqp::kCmdWpaGetCertData) {
      t.data = wpaCert_;
      if (d.size() > kHeader) t.data.push_back(static_cast<uint8_t>('0' + d[kHeader]));  // the selector asked
    } else if (command == rqp::kCmdGetStatus) {
      auto answer = StatusAnswer(d.data() + 4 + textLength, 80 - textLength);
      if (!answer) return std::nullopt;
      t.data = *answer;
    } else {
      auto answer = RunSingle(command, d.data() + 4 + textLength, 80 - textLength);
      if (!answer) return std::nullopt;
      t.data = *answer;
    }
    t.startReply = DownloadReply(1, t, t.firstOffset);
  }
  ++runs_[command];
  // Copied before the move below takes the transaction's contents.
  std::vector<uint8_t> reply = t.startReply;
  // A new start replaces the client's open transaction; an upload that had not ended is lost
  // without a commit.
  transactions_[client] = std::move(t);
  return reply;
}

void PrintServerCore::Commit(const Transaction& t) {
  // An EEP upload was stored into a copy of the image, so what it did not cover stays.
  if (IsEepUpload(t.command)) {
    eep_ = t.data;
    return;
  }
  std::vector<uint8_t> stored(t.data.begin(), t.data.begin() + std::min(t.data.size(), t.uploadEnd));
  if (t.command == rqp::kCmdSetLabelName) {
    label_ = stored;
    // The flag is renewed only here, not by changes made through Label(). A malformed label is
    // stored all the same.
    labelValid_ = ValidateModelDescription(label_);
  } else if (t.command == rqp::kCmdSslSaveCaData) {
    sslCa_ = stored;
  } else if (t.command == rqp::kCmdWpaSaveCertData) {
    wpaCert_ = stored;
  }
}

std::optional<std::vector<uint8_t>> PrintServerCore::Handle(const ClientKey& client, const std::vector<uint8_t>& d) {
  if (IsSearchRequest(d)) {
    auto reply = AnswerSearch(search_, mac_, ipAddress_);
    if (reply) ++searchesAnswered_;
    return reply;
  }
  // Guarantees the fixed fields read here and in Start; anything shorter is ignored.
  if (d.size() < kHeader) return std::nullopt;
  uint16_t opcode = byte_io::GetBE<uint16_t>(d, 0);
  uint16_t offset = byte_io::GetBE<uint16_t>(d, 84);
  uint16_t length = byte_io::GetBE<uint16_t>(d, 86);
  if (opcode == 1) return Start(client, d);

  auto it = transactions_.find(client);
  if (opcode == 3) {
    // A resent end request finds its transaction gone and is answered all the same.
    if (it != transactions_.end()) {
      // Commit must come before erase, which destroys the data. Erasing also keeps a resent end
      // request from storing twice.
      if (it->second.upload) Commit(it->second);
      transactions_.erase(it);
    }
    return Reply(3, 0, offset, nullptr, 0);
  }
  if (opcode != 2 || it == transactions_.end()) return std::nullopt;
  Transaction& t = it->second;
  if (t.command == rqp::kCmdPolling) {
    uint16_t more = t.polls < busyPolls_ ? 1 : 0;
    ++t.polls;
    return Reply(2, more, offset, nullptr, 0);
  }
  // The client names the offset, so a repeated request gets the same piece again.
  if (!t.upload) return DownloadReply(2, t, offset);
  if (kHeader + length > d.size() || size_t{offset} + length > kMaxData) return std::nullopt;
  if (t.data.size() < size_t{offset} + length) t.data.resize(size_t{offset} + length, 0);
  if (length) std::memcpy(t.data.data() + offset, d.data() + kHeader, length);
  // The maximum keeps a resent earlier piece from shortening the upload: once 1024 is reached, a
  // repeat of bytes 0 to 512 leaves it at 1024.
  t.uploadEnd = std::max(t.uploadEnd, size_t{offset} + length);
  ++uploadsStored_;
  uint16_t taken = static_cast<uint16_t>(offset + length);
  // The piece is stored in full; only the reported offset changes. The count runs over all clients
  // and leaves out the piece in a start request, so 1 means the first opcode 2 piece.
  if (uploadsStored_ == shortAckAt_) taken = shortAckOffset_;
  return Reply(2, 0, taken, nullptr, 0);
}

// Three 32-bit numbers come first, the third counting entries of two numbers and two texts; then
// come groups up to the end, each with its own count. Twelve zero bytes pass, having no entries
// and no groups; empty data fails.
bool ValidateModelDescription(const std::vector<uint8_t>& data) {
  byte_io::Reader r(data);
  r.BE<uint32_t>();
  r.BE<uint32_t>();
  uint32_t errors = r.BE<uint32_t>();
  if (!r.ok()) return false;
  for (uint32_t i = 0; i < errors; ++i) {
    r.BE<uint32_t>();
    r.BE<uint32_t>();
    if (!r.ok() || !ReadText(r) || !ReadText(r)) return false;
  }
  while (r.remaining() > 0) {
    uint32_t tapes = r.BE<uint32_t>();
    r.BE<uint32_t>();
    // Checked before the count is used; the checks inside the loop then stop it at the first short
    // read, so a huge count cannot run on past the data.
    if (!r.ok()) return false;
    for (uint32_t i = 0; i < tapes; ++i) {
      r.BE<uint16_t>();
      r.BE<uint16_t>();
      if (!r.ok() || !ReadText(r)) return false;
    }
  }
  return r.ok();
}

}  // namespace psemu
