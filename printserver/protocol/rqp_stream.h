// The print server's request/reply framing (RqpStreamRequest, RqpStreamReply) and the stream
// classes that build requests and digest replies. Nothing here does I/O: the transaction loop
// sends what a stream has built and hands it what arrives.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rqp {

// RqpStreamRequest layout (big-endian).
constexpr size_t kOpcodeField = 0;
constexpr size_t kModeField = 2;
constexpr size_t kTextField = 4;
constexpr size_t kTextFieldSize = 80;
constexpr size_t kOffsetField = 84;
constexpr size_t kLengthField = 86;
constexpr size_t kRequestHeaderSize = 88;  // also the length of next and end requests
constexpr size_t kRequestSize = 510;       // start requests are always sent this long
constexpr size_t kMaxUploadChunk = kRequestSize - kRequestHeaderSize;  // 422
constexpr uint16_t kDownloadChunk = 512;

// RqpStreamReply layout (big-endian).
constexpr size_t kReplyHeaderSize = 8;
constexpr size_t kReplyBufferSize = 1536;

constexpr uint16_t kOpStart = 1;
constexpr uint16_t kOpNext = 2;
constexpr uint16_t kOpEnd = 3;

// ParseReply results.
constexpr int kReplyGoOn = 0;
constexpr int kReplyFinished = 1;
constexpr int kReplyBad = -1;
constexpr int kReplyOverflow = -3;

// ((variant * 16 + sub-variant) * 16 + 1) mod 65536.
constexpr uint16_t ModeWord(uint32_t variant, uint32_t subVariant) {
  return static_cast<uint16_t>((variant * 16u + subVariant) * 16u + 1u);
}

// The fields of a request as the server reads them.
struct RequestView {
  uint16_t opcode = 0;
  uint16_t mode = 0;
  std::span<const uint8_t> textField;  // the whole 80-byte field
  uint16_t offset = 0;
  uint16_t length = 0;
  std::span<const uint8_t> data;  // everything behind offset 88
};

struct ReplyView {
  uint16_t opcode = 0;
  uint16_t more = 0;
  uint16_t offset = 0;
  uint16_t length = 0;
  std::span<const uint8_t> data;  // exactly `length` bytes
};

// Writes the 88-byte header of a request into `out` (zero-filled first up to 88): opcode, mode,
// the text with the parameter bytes directly behind it, offset and length. False, with nothing
// written, when `out` is shorter than 88 or text plus parameters exceed the 80-byte field.
bool BuildRequestHeader(std::span<uint8_t> out, uint16_t opcode, uint16_t mode, std::string_view text,
                        std::span<const uint8_t> params, uint16_t offset, uint16_t length);

// Splits a request datagram. False when it is shorter than 88 bytes.
bool ParseRequest(std::span<const uint8_t> datagram, RequestView& out);

// The command text of a request's text field: up to the first zero, within the field.
std::string_view RequestText(const RequestView& request);

// Splits a reply datagram. False when it is shorter than 8 bytes or its length field claims more
// data than arrived.
bool ParseReplyHeader(std::span<const uint8_t> datagram, ReplyView& out);

// Writes a reply (header + data) into `out`; returns its length, 0 when it does not fit.
size_t BuildReply(std::span<uint8_t> out, uint16_t opcode, uint16_t more, uint16_t offset,
                  std::span<const uint8_t> data);

}  // namespace rqp

// A byte block, owned (zero-filled, freed by the buffer) or borrowed from a caller.
class CRqpBuffer {
 public:
  CRqpBuffer() = default;
  explicit CRqpBuffer(size_t size) { Allocate(size); }
  CRqpBuffer(const CRqpBuffer&) = delete;
  CRqpBuffer& operator=(const CRqpBuffer&) = delete;
  ~CRqpBuffer() { Release(); }

  // Replaces the block by a new zero-filled one; false (and empty) when it cannot be allocated.
  bool Allocate(size_t size);
  // Borrows a caller's block; the buffer never frees it.
  void Attach(uint8_t* data, size_t size);
  void Release();
  // An owned duplicate of `source` with the same used length.
  bool CopyFrom(const CRqpBuffer& source);

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Owned() const { return owned_; }
  size_t Used() const { return used_; }
  void SetUsed(size_t used) { used_ = used <= size_ ? used : size_; }
  std::span<uint8_t> Span() const { return {data_, size_}; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool owned_ = false;
  size_t used_ = 0;
};

// The send and the receive buffer of a protocol exchange.
class CProtoBase {
 public:
  CProtoBase(size_t sendSize, size_t recvSize);
  virtual ~CProtoBase();
  CProtoBase(const CProtoBase&) = delete;
  CProtoBase& operator=(const CProtoBase&) = delete;

  virtual int ParseReply(const uint8_t* reply, size_t size) = 0;

  // False when a buffer could not be allocated; such an object builds nothing.
  bool IsValid() const { return send_.Data() != nullptr && recv_.Data() != nullptr; }
  // What to send now.
  const uint8_t* SendData() const { return send_.Data(); }
  size_t SendLength() const { return send_.Used(); }
  // Where to receive.
  uint8_t* RecvData() const { return recv_.Data(); }
  size_t RecvSize() const { return recv_.Size(); }

 protected:
  CRqpBuffer send_;
  CRqpBuffer recv_;
};

// The common start request and reply check of every stream.
class CRqpStream : public CProtoBase {
 public:
  explicit CRqpStream(bool stopOnLast);
  ~CRqpStream() override;

  // Builds the start request. False, with nothing built and last error ERROR_INVALID_PARAMETER,
  // when the text is empty or the text with its parameter bytes would not fit the 80-byte field.
  virtual bool Start(const char* text, const uint8_t* params, size_t paramCount);
  // 1 finished, 0 the next request is ready (or nothing to send), -1 bad reply, -3 a download
  // chunk that does not fit the data buffer. A bad reply changes nothing in the stream.
  int ParseReply(const uint8_t* reply, size_t size) override;

  void SetHeaderParam(uint32_t variant) { variant_ = variant; }
  void SetHeaderVariant(uint32_t subVariant) { subVariant_ = subVariant; }
  // Bytes placed at offset 88 of the next start request (at most 422; a longer block is refused
  // by Start).
  void SetExtraBytes(const uint8_t* bytes, size_t count) {
    extra_ = bytes;
    extraCount_ = count;
  }

  // The data block: a caller's (borrowed) or an owned answer buffer.
  void AttachData(uint8_t* data, size_t size) { data_.Attach(data, size); }
  bool AllocateData(size_t size) { return data_.Allocate(size); }
  const CRqpBuffer& DataBuffer() const { return data_; }
  // For an upload: the total number of bytes to send.
  void SetTotal(size_t total) { data_.SetUsed(total); }
  size_t Transferred() const { return data_.Data() ? data_.Used() : 0; }

  void SetOffset(uint32_t offset) { offset_ = offset; }
  uint32_t Offset() const { return offset_; }
  uint32_t ReplyOffset() const { return replyOffset_; }
  uint32_t ReplyLength() const { return replyLength_; }
  bool Done() const { return done_; }
  // The opcode of the request in the send buffer (0 before a start).
  uint16_t CurrentOpcode() const;
  // Shortens the start request to `length` bytes (the command client sends 88-byte starts).
  void SetSendLength(size_t length) { send_.SetUsed(length); }
  // Rewrites the length field of the request in the send buffer.
  void SetRequestLengthField(uint16_t length);

 protected:
  // The common check into locals; nothing is stored. 1 for an end reply, 0 for a reply to go on
  // with, -1 for a bad one.
  int CheckReply(const uint8_t* reply, size_t size, rqp::ReplyView& view) const;
  // Rewrites opcode, offset and length of the request in the send buffer (text field kept).
  void BuildFollowUp(uint16_t opcode, uint32_t offset, uint16_t length, size_t sendLength);

  CRqpBuffer data_;
  const uint8_t* replyData_ = nullptr;
  size_t replySize_ = 0;
  uint32_t variant_ = 0;
  uint32_t subVariant_ = 0;
  uint32_t offset_ = 0;
  uint32_t length_ = 0;
  uint32_t replyOffset_ = 0;
  uint32_t replyLength_ = 0;
  bool stopOnLast_ = false;
  bool done_ = false;
  const uint8_t* extra_ = nullptr;
  size_t extraCount_ = 0;
};

// Downloads in chunks of 512 asked for, each stored at the reply's offset of the data buffer.
class CRqpStreamRecv : public CRqpStream {
 public:
  explicit CRqpStreamRecv(bool stopOnLast) : CRqpStream(stopOnLast) {}
  bool Start(const char* text, const uint8_t* params, size_t paramCount) override;
  int ParseReply(const uint8_t* reply, size_t size) override;
};

// Uploads the data buffer's used bytes in chunks of at most 422, from the stream's offset on.
class CRqpStreamSend : public CRqpStream {
 public:
  CRqpStreamSend() : CRqpStream(false) {}
  // Also false when the total exceeds what the 16-bit offsets can address.
  bool Start(const char* text, const uint8_t* params, size_t paramCount) override;
  int ParseReply(const uint8_t* reply, size_t size) override;
};
