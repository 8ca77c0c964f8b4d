#include "rqp_transact.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/byte_io.h"

namespace rqp {
namespace {

// Owner windows get the protocol's reports as posted messages; tests may put a recorder here.
std::atomic<PostMessageFn> g_post{&PostMessageW};
std::atomic<int> g_tries{4};
std::atomic<bool> g_cancel{false};

// The longest a wait blocks before it looks at the cancel flag again (machine time).
constexpr DWORD kCancelPollMs = 50;

constexpr size_t kCommandAnswerSize = 512;

char Lower(uint8_t c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

}  // namespace

void SetProtocolPostMessage(PostMessageFn post) { g_post.store(post); }

BOOL ProtocolPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  PostMessageFn post = g_post.load();
  if (!window || !post) return FALSE;
  return post(window, message, wParam, lParam);
}

void SetTransactionTries(int tries) { g_tries.store(tries > 0 ? tries : 1); }
int TransactionTries() { return g_tries.load(); }
void CancelTransfer() { g_cancel.store(true); }

// The loop behind every transaction. With `emptyIsFailure` a finished transfer that moved no
// byte is reported as failed, so a caller never takes an empty table for a loaded one.
LONG Transact(CDgramSocket& socket, CRqpStream& stream, int command, DWORD timeoutMs, HWND notify,
              DWORD* firstReplyOffset, bool emptyIsFailure) {
  auto post = [&](LPARAM l) { ProtocolPostMessage(notify, kMsgTransferProgress, static_cast<WPARAM>(command), l); };
  g_cancel.store(false);
  post(static_cast<LPARAM>(stream.Offset()));

  const CSockAddr* peer = socket.Peer();
  // A broadcast command is answered by whichever server it names; any other peer is one host.
  const bool checkSender = peer && !peer->IsBroadcast();
  const bool polling = command == kCmdPolling;
  const int tries = g_tries.load();
  uint32_t lastOffset = stream.Offset();
  uint16_t lastOpcode = stream.CurrentOpcode();
  int failed = 0;

  while (failed < tries && !g_cancel.load()) {
    if (socket.SendTo(stream.SendData(), static_cast<int>(stream.SendLength()), 0) < 0) {
      ++failed;
      continue;
    }
    bool progressed = false;
    DWORD start = GetTickCount();
    for (;;) {
      if (g_cancel.load()) break;
      DWORD elapsed = GetTickCount() - start;
      if (elapsed >= timeoutMs) break;
      DWORD slice = std::min(timeoutMs - elapsed, kCancelPollMs);
      if (!socket.WaitReadable(nullptr, nullptr, nullptr, slice)) continue;
      CSockAddr sender;
      int n = socket.RecvFrom(stream.RecvData(), static_cast<int>(stream.RecvSize()), 0, &sender);
      if (n <= 0) continue;  // nothing, an error, or a datagram too large for the buffer
      if (checkSender && !peer->SameHost(sender)) continue;
      uint16_t replyOpcode = byte_io::GetBE<uint16_t>({stream.RecvData(), static_cast<size_t>(n)}, 0);
      int r = stream.ParseReply(stream.RecvData(), static_cast<size_t>(n));
      if (r < 0) continue;
      // Only a reply the stream accepted may move the table's first-reply offset.
      if (firstReplyOffset && replyOpcode == kOpStart) *firstReplyOffset = stream.ReplyOffset();
      if (r == kReplyFinished) {
        LONG transferred = static_cast<LONG>(stream.Transferred());
        if (emptyIsFailure && transferred < 1) {
          post(kProgressFailed);
          return -1;
        }
        post(kProgressFinished);
        return transferred;
      }
      post(static_cast<LPARAM>(stream.Offset()));
      if (polling) {
        // A busy server keeps the client waiting with replies; each one is a fresh start.
        start = GetTickCount();
        failed = 0;
        continue;
      }
      // A new offset, or a new kind of request (the end request after the last chunk), is progress.
      if (stream.Offset() != lastOffset || stream.CurrentOpcode() != lastOpcode) {
        lastOffset = stream.Offset();
        lastOpcode = stream.CurrentOpcode();
        failed = 0;
        progressed = true;
        break;
      }
    }
    if (!progressed && !g_cancel.load()) ++failed;
  }
  post(kProgressFailed);
  return -1;
}

}  // namespace rqp

LONG RqpTransact(CDgramSocket& socket, CRqpStream& stream, int command, DWORD timeoutMs, HWND notify,
                 DWORD* firstReplyOffset) {
  return rqp::Transact(socket, stream, command, timeoutMs, notify, firstReplyOffset, false);
}

LONG RqpGetData(CDgramSocket& socket, int command, uint8_t* buffer, size_t size, DWORD timeoutMs, HWND notify,
                uint32_t variant, DWORD* firstReplyOffset) {
  auto fail = [&] {
    rqp::ProtocolPostMessage(notify, rqp::kMsgTransferProgress, static_cast<WPARAM>(command), rqp::kProgressFailed);
    return -1;
  };
  const char* text = rqp::RqpCommandText(command);
  if (!text || !buffer || size == 0) return fail();
  CRqpStreamRecv stream(false);
  stream.SetHeaderParam(variant);
  stream.AttachData(buffer, size);
  if (!stream.Start(text, nullptr, 0)) return fail();
  if (firstReplyOffset) stream.SetOffset(*firstReplyOffset);
  return rqp::Transact(socket, stream, command, timeoutMs, notify, firstReplyOffset, true);
}

LONG RqpGetDataSel(CDgramSocket& socket, int command, uint8_t selector, uint8_t* buffer, size_t size,
                   DWORD timeoutMs, HWND notify, uint32_t variant) {
  auto fail = [&] {
    rqp::ProtocolPostMessage(notify, rqp::kMsgTransferProgress, static_cast<WPARAM>(command), rqp::kProgressFailed);
    return -1;
  };
  const char* text = rqp::RqpCommandText(command);
  if (!text || !buffer || size == 0) return fail();
  CRqpStreamRecv stream(false);
  stream.SetHeaderParam(variant);
  stream.SetExtraBytes(&selector, 1);
  stream.AttachData(buffer, size);
  if (!stream.Start(text, nullptr, 0)) return fail();
  return rqp::Transact(socket, stream, command, timeoutMs, notify, nullptr, true);
}

LONG RqpPutData(CDgramSocket& socket, int command, const uint8_t* data, size_t count, DWORD timeoutMs,
                HWND notify, uint32_t variant, const DWORD* startOffset) {
  auto fail = [&] {
    rqp::ProtocolPostMessage(notify, rqp::kMsgTransferProgress, static_cast<WPARAM>(command), rqp::kProgressFailed);
    return -1;
  };
  const char* text = rqp::RqpCommandText(command);
  DWORD from = startOffset ? *startOffset : 0;
  // Nothing to send is no upload; the server would store nothing and answer "done".
  if (!text || !data || count == 0 || from >= count) return fail();
  CRqpStreamSend stream;
  stream.SetHeaderParam(variant);
  // The stream only reads the block.
  stream.AttachData(const_cast<uint8_t*>(data), count);
  stream.SetTotal(count);
  stream.SetOffset(from);
  if (!stream.Start(text, nullptr, 0)) return fail();
  LONG r = rqp::Transact(socket, stream, command, timeoutMs, notify, nullptr, false);
  return r < 0 ? -1 : static_cast<LONG>(count);
}

namespace {

// Opens the command's socket, runs the prepared stream, and reads the first two characters.
int RunCommand(const CSockAddr& address, int command, CRqpStreamRecv& stream) {
  CSockAddr any(address.Family(), 0, 0);
  CDgramSocket socket(SOCK_DGRAM, &address, &any);
  if (!socket.IsOpen()) return -1;
  LONG n = rqp::Transact(socket, stream, command, 1000, nullptr, nullptr, false);
  if (n < 0) return -1;
  const uint8_t* answer = stream.DataBuffer().Data();
  size_t length = std::min<size_t>(static_cast<size_t>(n), stream.DataBuffer().Size());
  if (length >= 2) {
    char a = rqp::Lower(answer[0]), b = rqp::Lower(answer[1]);
    if ((a == 'e' && b == 'r') || (a == 'n' && b == 'g')) return 1;
  }
  return 0;
}

bool Prepare(const CSockAddr& address, CRqpStreamRecv& stream, uint32_t variant, uint32_t subVariant) {
  if (!address.IsValid()) {
    SetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  stream.SetHeaderParam(variant);
  stream.SetHeaderVariant(subVariant);
  return stream.AllocateData(rqp::kCommandAnswerSize);
}

}  // namespace

int RqpSendCommand(const CSockAddr& address, int command, const uint8_t* targetParam, uint32_t variant,
                   uint32_t subVariant) {
  return RqpSendCommandData(address, command, targetParam, nullptr, 0, variant, subVariant);
}

int SendServerCommand(const CSockAddr& address, int command, const uint8_t* targetParam) {
  return RqpSendCommand(address, command, targetParam, 0, 0);
}

int RqpSendCommandData(const CSockAddr& address, int command, const uint8_t* targetParam, const uint8_t* extra,
                       size_t extraCount, uint32_t variant, uint32_t subVariant) {
  const char* text = rqp::RqpCommandText(command);
  CRqpStreamRecv stream(false);
  if (!text || !Prepare(address, stream, variant, subVariant)) return -1;
  size_t paramCount = targetParam ? rqp::kTargetParamSize : 0;
  if (extraCount > rqp::kTextFieldSize || (extraCount && !extra)) return -1;
  uint8_t params[rqp::kTargetParamSize + rqp::kTextFieldSize];
  if (targetParam) std::memcpy(params, targetParam, rqp::kTargetParamSize);
  if (extraCount) std::memcpy(params + paramCount, extra, extraCount);
  // Start refuses a text and parameters longer than the field: nothing is sent then.
  if (!stream.Start(text, params, paramCount + extraCount)) return -1;
  return RunCommand(address, command, stream);
}

int RqpSendCommandEx(const CSockAddr& address, int command, const uint8_t* targetParam, const uint8_t* data,
                     size_t count, uint32_t variant, uint32_t subVariant) {
  const char* text = rqp::RqpCommandText(command);
  CRqpStreamRecv stream(false);
  if (!text || !Prepare(address, stream, variant, subVariant)) return -1;
  if (count > rqp::kMaxUploadChunk || (count && !data)) return -1;
  stream.SetExtraBytes(data, count);
  // The text field is zero-filled behind the text and the parameter.
  if (!stream.Start(text, targetParam, targetParam ? rqp::kTargetParamSize : 0)) return -1;
  stream.SetRequestLengthField(static_cast<uint16_t>(count));
  return RunCommand(address, command, stream);
}
