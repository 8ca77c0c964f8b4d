// Messages between the device host and the processes that use it: a 32-bit length, a type byte
// and a little-endian payload, over Unix stream sockets. Every read is bounds-checked.
#pragma once

#include <windef.h>

#include <stdint.h>

#include <string>
#include <vector>

#define DEVICEHOST_API __attribute__((visibility("default")))

namespace platform::devicehost {

enum MessageType : uint8_t {
  // A device handle's connection.
  kOpen = 1,      // u32 overlapped, string name -> kOpened
  kRead = 2,      // u64 id, u32 thread, u32 length
  kWrite = 3,     // u64 id, u32 thread, bytes data
  kControl = 4,   // u64 id, u32 thread, u32 code, u32 outLength, bytes in
  kCancel = 5,    // u32 thread (0: all)
  kOpened = 10,   // i32 status
  kPending = 11,  // u64 id: the dispatch routine returned STATUS_PENDING
  kDone = 12,     // u64 id, i32 status, u64 information, bytes data
  // Administration (the machine tool, tests).
  kPlugRemote = 20,    // string emulator socket -> kResult (port in value)
  kPlugScripted = 21,  // u32 vid, u32 pid, string serial -> kResult
  kUnplug = 22,        // u32 port
  kRebalance = 23,     // u32 port
  kDisable = 24,       // u32 port
  kEnable = 25,        // u32 port
  kSystemPower = 26,   // u32 SYSTEM_POWER_STATE
  kWake = 27,          // u32 port
  kReloadManifests = 28,
  kList = 29,          // -> kResult with a text listing
  kPing = 30,
  kEvents = 31,        // u32 port -> kResult text: "major minor status" per line
  kResult = 40,        // i32 status, u32 value, string text
  // An emulated device's channel (the host asks, the emulator answers).
  kDevDevice = 60,
  kDevConfig = 61,   // u8 index
  kDevString = 62,   // u8 index, u16 language
  kDevOut = 63,      // u8 endpoint, bytes data -> kDevAnswer kind
  kDevIn = 64,       // u8 endpoint, u32 max -> kDevAnswer kind + bytes
  kDevControl = 65,  // u8 type, u8 request, u16 value, u16 index, u16 length, bytes data
  kDevReset = 66,
  kDevAnswer = 70,   // u8 ok-or-kind, bytes data
};

class DEVICEHOST_API Writer {
 public:
  explicit Writer(uint8_t type) { bytes_.resize(5); bytes_[4] = type; }
  Writer& U8(uint8_t v) { bytes_.push_back(v); return *this; }
  Writer& U16(uint16_t v) { return Raw(&v, 2); }
  Writer& U32(uint32_t v) { return Raw(&v, 4); }
  Writer& U64(uint64_t v) { return Raw(&v, 8); }
  Writer& Bytes(const void* data, size_t size);
  Writer& String(const std::string& s) { return Bytes(s.data(), s.size()); }
  // The finished message with its length in front.
  const std::vector<uint8_t>& Finish();

 private:
  Writer& Raw(const void* v, size_t n);  // little-endian host assumed (x86-64)
  std::vector<uint8_t> bytes_;
};

class DEVICEHOST_API Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool U8(uint8_t* v) { return Raw(v, 1); }
  bool U16(uint16_t* v) { return Raw(v, 2); }
  bool U32(uint32_t* v) { return Raw(v, 4); }
  bool U64(uint64_t* v) { return Raw(v, 8); }
  bool Bytes(std::vector<uint8_t>* out);
  bool String(std::string* out);

 private:
  bool Raw(void* v, size_t n);
  const uint8_t* p_;
  const uint8_t* end_;
};

struct Message {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  Reader Read() const { return Reader(payload.data(), payload.size()); }
};

// Sends a whole message; false when the peer is gone.
DEVICEHOST_API bool Send(int fd, Writer& message);
// Receives one message, waiting at most `realMs` (INFINITE for no limit); false on time-out, a
// closed peer or a malformed length.
DEVICEHOST_API bool Receive(int fd, Message* message, DWORD realMs);

// The socket of the machine's device host.
DEVICEHOST_API std::string HostSocketName();
// A connected socket to `name` (a path, or "@name" for the abstract namespace), or -1.
DEVICEHOST_API int ConnectTo(const std::string& name);
// A listening socket bound to `name`, or -1.
DEVICEHOST_API int ListenOn(const std::string& name);

}  // namespace platform::devicehost
