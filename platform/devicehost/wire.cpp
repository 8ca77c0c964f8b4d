// Message framing and the sockets of the device host.
#include "devicehost/wire.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "kernel32/machine.h"

namespace platform::devicehost {

namespace {
// Builds and parses length-prefixed messages in memory and moves them over Unix stream sockets. A
// Writer reserves five header bytes and collects the payload; Send has Finish patch the length in
// and writes the whole buffer. Receive reads the same header, sizes the payload from it and fills
// a Message, whose Reader then walks the bytes with a moving pointer. ConnectTo and ListenOn turn
// a name into an address through one helper, so both ends agree on it.
constexpr uint32_t kMaxMessage = 64u << 20;

// send may take only part of the buffer, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline, bool bounded) {
  while (n) {
    int timeout = -1;
    if (bounded) {
      // Recomputed on every pass, so a peer that trickles single bytes cannot stretch the wait
      // beyond the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool MakeAddress(const std::string& name, sockaddr_un* addr, socklen_t* len) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The address length covers a path's terminating NUL but adds nothing to an abstract name, where
  // every byte counts: "/ab" gives the offset plus 4, "@ab" the offset plus 3.
  bool abstract = !name.empty() && name[0] == '@';
  if (name.size() >= sizeof addr->sun_path) return false;
  memcpy(addr->sun_path, name.data(), name.size());
  if (abstract) addr->sun_path[0] = '\0';
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
  return true;
}
}  // namespace

Writer& Writer::Raw(const void* v, size_t n) {
  auto* b = static_cast<const uint8_t*>(v);
  bytes_.insert(bytes_.end(), b, b + n);
  return *this;
}

Writer& Writer::Bytes(const void* data, size_t size) {
  U32(static_cast<uint32_t>(size));
  if (size) Raw(data, size);
  return *this;
}

// The length counts the type byte and the payload but not itself: a message with one U32 holds 9
// bytes and stores 5.
const std::vector<uint8_t>& Writer::Finish() {
  uint32_t n = static_cast<uint32_t>(bytes_.size() - 4);
  memcpy(bytes_.data(), &n, 4);
  return bytes_;
}

bool Reader::Raw(void* v, size_t n) {
  if (static_cast<size_t>(end_ - p_) < n) return false;
  memcpy(v, p_, n);
  p_ += n;
  return true;
}

bool Reader::Bytes(std::vector<uint8_t>* out) {
  uint32_t n;
  // The announced length is checked against what is left before anything is allocated.
  if (!U32(&n) || static_cast<size_t>(end_ - p_) < n) return false;
  out->assign(p_, p_ + n);
  p_ += n;
  return true;
}

bool Reader::String(std::string* out) {
  std::vector<uint8_t> b;
  if (!Bytes(&b)) return false;
  out->assign(b.begin(), b.end());
  return true;
}

bool Send(int fd, Writer& message) {
  const std::vector<uint8_t>& b = message.Finish();
  return WriteAll(fd, b.data(), b.size());
}

bool Receive(int fd, Message* message, DWORD realMs) {
  // One deadline covers header and payload together.
  bool bounded = realMs != INFINITE;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? realMs : 0);
  uint8_t head[5];
  if (!ReadAll(fd, head, 5, deadline, bounded)) return false;
  uint32_t n;
  memcpy(&n, head, 4);
  if (n < 1 || n > kMaxMessage) return false;
  message->type = head[4];
  message->payload.resize(n - 1);
  return ReadAll(fd, message->payload.data(), n - 1, deadline, bounded);
}

std::string HostSocketName() {
  std::string path = (MachineRunDir() / "devicehost.sock").string();
  // Socket paths are short; a deep machine root falls back to the abstract namespace.
  if (path.size() < 100) return path;
  return "@winmachine-devicehost-" + MachineTag();
}

int ConnectTo(const std::string& name) {
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(name, &addr, &len)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ListenOn(const std::string& name) {
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(name, &addr, &len)) return -1;
  // A socket file left by an earlier listener would make bind fail with EADDRINUSE.
  if (name[0] != '@') unlink(name.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform::devicehost
