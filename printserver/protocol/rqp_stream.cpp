/*
 * Builds and checks the big-endian packets of a request/reply stream and keeps the state that
 * turns each reply into the next request. Start fills the send buffer with the opening request;
 * ParseReply then checks a datagram against the opcode still in that buffer and, in the receiving
 * and sending streams, overwrites the header with the next or the end request. Start must
 * therefore come before ParseReply, and a request has to be sent before the next reply is parsed.
 * The receiving stream gathers chunks in the data buffer, while the sending stream takes its
 * chunks from there at the offsets the server names.
 */
#include "rqp_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/byte_io.h"

namespace rqp {

// Parameters go directly behind the text with no separator. Only the header part of the output is
// cleared and written, so data behind it is left as it was; on false nothing is written.
bool BuildRequestHeader(std::span<uint8_t> out, uint16_t opcode, uint16_t mode, std::string_view text,
                        std::span<const uint8_t> params, uint16_t offset, uint16_t length) {
  if (out.size() < kRequestHeaderSize) return false;
  // A text and parameters longer than the field would run into the offset and length fields.
  if (text.size() > kTextFieldSize || params.size() > kTextFieldSize - text.size()) return false;
  std::fill(out.begin(), out.begin() + kRequestHeaderSize, uint8_t{0});
  byte_io::WriteU16BE(out, kOpcodeField, opcode);
  byte_io::WriteU16BE(out, kModeField, mode);
  if (!text.empty()) std::memcpy(out.data() + kTextField, text.data(), text.size());
  if (!params.empty()) std::memcpy(out.data() + kTextField + text.size(), params.data(), params.size());
  byte_io::WriteU16BE(out, kOffsetField, offset);
  byte_io::WriteU16BE(out, kLengthField, length);
  return true;
}

// The views in the result point into the datagram, which must outlive them. The output is assigned
// only on success.
bool ParseRequest(std::span<const uint8_t> datagram, RequestView& out) {
  if (datagram.size() < kRequestHeaderSize) return false;
  RequestView v;
  v.opcode = byte_io::GetBE<uint16_t>(datagram, kOpcodeField);
  v.mode = byte_io::GetBE<uint16_t>(datagram, kModeField);
  v.textField = datagram.subspan(kTextField, kTextFieldSize);
  v.offset = byte_io::GetBE<uint16_t>(datagram, kOffsetField);
  v.length = byte_io::GetBE<uint16_t>(datagram, kLengthField);
  v.data = datagram.subspan(kRequestHeaderSize);
  out = v;
  return true;
}

// The text ends at the first zero or at the end of the field, so a text that fills the field needs
// no terminator. Parameters that start with a zero byte stay out of it; others would be read as
// part of the text.
std::string_view RequestText(const RequestView& request) {
  const auto* begin = reinterpret_cast<const char*>(request.textField.data());
  size_t n = 0;
  while (n < request.textField.size() && begin[n] != '\0') ++n;
  return {begin, n};
}

bool ParseReplyHeader(std::span<const uint8_t> datagram, ReplyView& out) {
  // This check also keeps the unsigned subtraction further down from wrapping on a short datagram.
  if (datagram.size() < kReplyHeaderSize) return false;
  ReplyView v;
  v.opcode = byte_io::GetBE<uint16_t>(datagram, 0);
  v.more = byte_io::GetBE<uint16_t>(datagram, 2);
  v.offset = byte_io::GetBE<uint16_t>(datagram, 4);
  v.length = byte_io::GetBE<uint16_t>(datagram, 6);
  // Data that did not arrive is never taken, nor a reply that claims it.
  if (v.length > datagram.size() - kReplyHeaderSize) return false;
  // Bytes behind the claimed length are left out of the view.
  v.data = datagram.subspan(kReplyHeaderSize, v.length);
  out = v;
  return true;
}

size_t BuildReply(std::span<uint8_t> out, uint16_t opcode, uint16_t more, uint16_t offset,
                  std::span<const uint8_t> data) {
  // The length field has 16 bits, so 65535 bytes is the most one reply can state. A result of 0
  // means nothing was written.
  if (data.size() > 0xFFFF || !byte_io::Fits(out.size(), kReplyHeaderSize, data.size())) return 0;
  byte_io::WriteU16BE(out, 0, opcode);
  byte_io::WriteU16BE(out, 2, more);
  byte_io::WriteU16BE(out, 4, offset);
  byte_io::WriteU16BE(out, 6, static_cast<uint16_t>(data.size()));
  if (!data.empty()) std::memcpy(out.data() + kReplyHeaderSize, data.data(), data.size());
  return kReplyHeaderSize + data.size();
}

}  // namespace rqp

// The old content is released first, so a failed allocation leaves an empty buffer. Size 0
// succeeds with a null data pointer; other sizes give zeroed memory.
bool CRqpBuffer::Allocate(size_t size) {
  Release();
  if (size == 0) return true;
  data_ = new (std::nothrow) uint8_t[size]();
  if (!data_) return false;
  size_ = size;
  owned_ = true;
  return true;
}

// The memory stays the caller's: Release forgets it without deleting it, so it must live as long
// as it is attached.
void CRqpBuffer::Attach(uint8_t* data, size_t size) {
  Release();
  data_ = data;
  size_ = data ? size : 0;
  owned_ = false;
}

void CRqpBuffer::Release() {
  if (owned_) delete[] data_;
  data_ = nullptr;
  size_ = 0;
  owned_ = false;
  used_ = 0;
}

// Copies the full capacity, not just the used part, into memory this object owns, even when the
// source is only attached. On failure the former content is gone.
bool CRqpBuffer::CopyFrom(const CRqpBuffer& source) {
  if (&source == this) return true;
  if (!Allocate(source.size_)) return false;
  if (source.size_) std::memcpy(data_, source.data_, source.size_);
  used_ = source.used_;
  return true;
}

CProtoBase::CProtoBase(size_t sendSize, size_t recvSize) {
  send_.Allocate(sendSize);
  recv_.Allocate(recvSize);
}

CProtoBase::~CProtoBase() {
  send_.Release();
  recv_.Release();
}

CRqpStream::CRqpStream(bool stopOnLast) : CProtoBase(rqp::kRequestSize, rqp::kReplyBufferSize), stopOnLast_(stopOnLast) {}

CRqpStream::~CRqpStream() { data_.Release(); }

// The opcode is read back from the send buffer, so the request last built is itself the record of
// which reply is awaited. 0 means no request has been built.
uint16_t CRqpStream::CurrentOpcode() const {
  if (send_.Used() < rqp::kRequestHeaderSize) return 0;
  return byte_io::GetBE<uint16_t>(send_.Span(), rqp::kOpcodeField);
}

// Changes the built request in place and keeps length_ equal to the wire field; before Start it
// does nothing.
void CRqpStream::SetRequestLengthField(uint16_t length) {
  if (send_.Used() < rqp::kRequestHeaderSize) return;
  byte_io::WriteU16BE(send_.Span(), rqp::kLengthField, length);
  length_ = length;
}

bool CRqpStream::Start(const char* text, const uint8_t* params, size_t paramCount) {
  // Looking one byte past the field size tells a text that just fits from one that is too long,
  // without scanning further.
  size_t textLength = text ? strnlen(text, rqp::kTextFieldSize + 1) : 0;
  if (!IsValid() || textLength == 0 || textLength > rqp::kTextFieldSize ||
      paramCount > rqp::kTextFieldSize - textLength || (paramCount && !params) ||
      extraCount_ > rqp::kMaxUploadChunk || (extraCount_ && !extra_)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A reused stream must not send an earlier request's bytes behind this one.
  std::memset(send_.Data(), 0, send_.Size());
  rqp::BuildRequestHeader(send_.Span(), rqp::kOpStart, rqp::ModeWord(variant_, subVariant_),
                          {text, textLength}, {params, paramCount}, static_cast<uint16_t>(offset_),
                          static_cast<uint16_t>(length_));
  if (extraCount_) std::memcpy(send_.Data() + rqp::kRequestHeaderSize, extra_, extraCount_);
  done_ = false;
  // The opening request counts as full size whatever the extra data, with zeros behind it;
  // follow-ups set their own shorter length.
  send_.SetUsed(rqp::kRequestSize);
  return true;
}

// A reply must echo the opcode of the pending request. Finished is reported only when the end
// request is answered.
int CRqpStream::CheckReply(const uint8_t* reply, size_t size, rqp::ReplyView& view) const {
  if (!reply || CurrentOpcode() == 0) return rqp::kReplyBad;
  if (!rqp::ParseReplyHeader({reply, size}, view)) return rqp::kReplyBad;
  if (view.opcode != CurrentOpcode()) return rqp::kReplyBad;
  return view.opcode == rqp::kOpEnd ? rqp::kReplyFinished : rqp::kReplyGoOn;
}

int CRqpStream::ParseReply(const uint8_t* reply, size_t size) {
  rqp::ReplyView view;
  int r = CheckReply(reply, size, view);
  if (r == rqp::kReplyBad) return r;
  // Only the pointer is kept, so the caller's receive buffer must stay valid while the reply data
  // is in use.
  replyData_ = reply;
  replySize_ = size;
  if (r == rqp::kReplyGoOn) {
    replyOffset_ = view.offset;
    replyLength_ = view.length;
  }
  return r;
}

// Text and parameters of the opening request stay in the header, since only opcode, offset and
// length are rewritten.
void CRqpStream::BuildFollowUp(uint16_t opcode, uint32_t offset, uint16_t length, size_t sendLength) {
  auto out = send_.Span();
  byte_io::WriteU16BE(out, rqp::kOpcodeField, opcode);
  byte_io::WriteU16BE(out, rqp::kOffsetField, static_cast<uint16_t>(offset));
  byte_io::WriteU16BE(out, rqp::kLengthField, length);
  offset_ = offset;
  length_ = length;
  send_.SetUsed(sendLength);
}

// A download begins at offset 0. The former offset and length return if the base refuses, and
// received data is reset only after success.
bool CRqpStreamRecv::Start(const char* text, const uint8_t* params, size_t paramCount) {
  uint32_t savedOffset = offset_, savedLength = length_;
  offset_ = 0;
  length_ = rqp::kDownloadChunk;
  if (!CRqpStream::Start(text, params, paramCount)) {
    offset_ = savedOffset;
    length_ = savedLength;
    return false;
  }
  replyOffset_ = 0;
  replyLength_ = 0;
  data_.SetUsed(0);
  return true;
}

int CRqpStreamRecv::ParseReply(const uint8_t* reply, size_t size) {
  rqp::ReplyView view;
  int r = CheckReply(reply, size, view);
  if (r != rqp::kReplyGoOn) {
    if (r == rqp::kReplyFinished) {
      replyData_ = reply;
      replySize_ = size;
    }
    return r;
  }
  // Everything is checked before anything is stored, so a bad reply leaves the stream as it was.
  if (view.more > 1) return rqp::kReplyBad;
  // A chunk answers the request for it; a late copy of an earlier answer is stale.
  if (view.opcode == rqp::kOpNext && view.offset != offset_) return rqp::kReplyBad;
  // The sum is held in 32 bits: offset 65535 with length 10 gives 65545, which the size check can
  // then refuse.
  uint32_t end = uint32_t{view.offset} + view.length;
  if (data_.Data() && end > data_.Size()) return rqp::kReplyOverflow;

  replyData_ = reply;
  replySize_ = size;
  replyOffset_ = view.offset;
  replyLength_ = view.length;
  // Without a data buffer the stream still advances, and the caller takes each chunk from the
  // reply itself.
  if (data_.Data()) {
    if (view.length) std::memcpy(data_.Data() + view.offset, view.data.data(), view.length);
    data_.SetUsed(end);
  }
  if (view.more == 1) {
    // The end of this chunk is the next offset: offset 1000 with length 200 asks for 1200.
    BuildFollowUp(rqp::kOpNext, end, rqp::kDownloadChunk, rqp::kRequestHeaderSize);
    return rqp::kReplyGoOn;
  }
  BuildFollowUp(rqp::kOpEnd, end, rqp::kDownloadChunk, rqp::kRequestHeaderSize);
  done_ = true;
  // With stopOnLast_ the last chunk finishes the exchange at once; otherwise the end request built
  // above is to be sent and its answer gives finished.
  return stopOnLast_ ? rqp::kReplyFinished : rqp::kReplyGoOn;
}

bool CRqpStreamSend::Start(const char* text, const uint8_t* params, size_t paramCount) {
  size_t total = data_.Data() ? data_.Used() : 0;
  // The wire offsets are 16 bits: more could not be addressed, and the server's answers would wrap.
  if (total > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The first chunk travels in the opening request. An offset at or past the end, or no data,
  // gives an empty chunk.
  size_t n = offset_ < total ? std::min(total - offset_, rqp::kMaxUploadChunk) : 0;
  const uint8_t* savedExtra = extra_;
  size_t savedCount = extraCount_;
  uint32_t savedLength = length_;
  // The base takes its payload from extra_, so the chunk is lent to it for this call and the
  // caller's own setting is put back on either outcome.
  extra_ = n ? data_.Data() + offset_ : nullptr;
  extraCount_ = n;
  length_ = static_cast<uint32_t>(n);
  bool ok = CRqpStream::Start(text, params, paramCount);
  extra_ = savedExtra;
  extraCount_ = savedCount;
  if (!ok) length_ = savedLength;
  return ok;
}

int CRqpStreamSend::ParseReply(const uint8_t* reply, size_t size) {
  rqp::ReplyView view;
  int r = CheckReply(reply, size, view);
  if (r != rqp::kReplyGoOn) {
    if (r == rqp::kReplyFinished) {
      replyData_ = reply;
      replySize_ = size;
    }
    return r;
  }
  replyData_ = reply;
  replySize_ = size;
  replyOffset_ = view.offset;
  replyLength_ = view.length;
  size_t total = data_.Data() ? data_.Used() : 0;
  // The server's offset is never trusted beyond the data: at or past the end, the upload ends.
  if (view.offset < total) {
    // The server's offset picks the chunk, so repeating an offset resends the same bytes. With
    // 1000 bytes in all and offset 990, at most 10 are sent.
    size_t n = std::min(total - view.offset, rqp::kMaxUploadChunk);
    std::memcpy(send_.Data() + rqp::kRequestHeaderSize, data_.Data() + view.offset, n);
    BuildFollowUp(rqp::kOpNext, view.offset, static_cast<uint16_t>(n), rqp::kRequestHeaderSize + n);
    return rqp::kReplyGoOn;
  }
  // The end request names the total as its offset and carries no data. The result is still go on,
  // because finished comes with the answer to it.
  BuildFollowUp(rqp::kOpEnd, static_cast<uint32_t>(total), 0, rqp::kRequestHeaderSize);
  done_ = true;
  return rqp::kReplyGoOn;
}
