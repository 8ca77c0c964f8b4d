/*
 * Runs the protocol core behind UDP and IPX endpoints on a thread of its own. Serve polls the open
 * endpoints, hands datagrams to core_ and sends the replies through SendReply, adding the faults
 * set for a datagram's number. lock_ guards the core, the fault settings, the job handler and the
 * request log between the callers' threads and the server's; sending is done without it. Start
 * opens the endpoints before the thread runs, and Stop joins the thread before closing them.
 */
#include "print_server_emulator.h"

#include <poll.h>

#include <chrono>
#include <cstring>

#include "kernel32/machine.h"
#include "ws2/network_map.h"

namespace psemu {

namespace ws2 = platform::ws2;

struct PrintServerEmulator::Endpoints {
  ws2::UdpEndpoint udp;
  ws2::IpxEndpoint ipx;
  ws2::UdpEndpoint other;  // for answers from another address
  ws2::UdpEndpoint second; // the second search port
  bool secondOpen = false;
  bool udpOpen = false;
  bool ipxOpen = false;
  // The address the extra endpoint was last opened on; 0 before its first use.
  uint32_t otherAddress = 0;
  struct Delayed {
    // Real time, already converted from machine milliseconds.
    std::chrono::steady_clock::time_point due;
    ClientKey client;
    std::vector<uint8_t> bytes;
  };
  std::vector<Delayed> delayed;
};

PrintServerEmulator::PrintServerEmulator(const PrintServerOptions& options)
    : options_(options), endpoints_(std::make_unique<Endpoints>()) {
  core_.SetMac(options.mac);
  core_.SetIpAddress(options.address);
}

PrintServerEmulator::~PrintServerEmulator() { Stop(); }

// A second call while the thread runs changes nothing and returns true. The main UDP port and the
// IPX socket must open if they are asked for; the second port may fail, which only leaves
// secondOpen false.
bool PrintServerEmulator::Start() {
  if (thread_.joinable()) return true;
  Endpoints& e = *endpoints_;
  if (options_.udp) {
    if (!e.udp.Open(options_.address, options_.udpPort)) return false;
    e.udpOpen = true;
  }
  if (options_.udp && options_.secondPort) e.secondOpen = e.second.Open(options_.address, options_.secondUdpPort);
  if (options_.ipx) {
    if (!e.ipx.Open(ws2::IpxNodeOf(options_.address), options_.ipxSocket)) {
      // Gives the UDP port back, so that a later Start can open it again.
      e.udp.Close();
      e.udpOpen = false;
      return false;
    }
    e.ipxOpen = true;
  }
  stop_.store(false);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void PrintServerEmulator::Stop() {
  // The order matters: Serve sees the flag after at most one poll timeout and the work in hand,
  // and only after the join may the endpoints it uses be closed.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  endpoints_->udp.Close();
  endpoints_->ipx.Close();
  endpoints_->other.Close();
  endpoints_->second.Close();
  endpoints_->udpOpen = endpoints_->ipxOpen = endpoints_->secondOpen = false;
}

// f runs with lock_ held, so it holds up the server and must not call methods here that lock too,
// such as Runs or DropDatagram: the mutex is not recursive.
void PrintServerEmulator::WithCore(const std::function<void(PrintServerCore&)>& f) {
  std::lock_guard<std::mutex> guard(lock_);
  f(core_);
}

// n is the number Serve gives a datagram on arrival. Searches on the second port and jobs taken by
// the handler have none.
void PrintServerEmulator::DropDatagram(int n) {
  std::lock_guard<std::mutex> guard(lock_);
  drop_.insert(n);
}

void PrintServerEmulator::AnswerLate(int n, DWORD machineMs) {
  std::lock_guard<std::mutex> guard(lock_);
  late_[n] = machineMs;
}

void PrintServerEmulator::AnswerFrom(uint32_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  answerFrom_ = address;
}

// The bad reply is sent in addition to the right one and ahead of it.
void PrintServerEmulator::BadReplyBefore(int n, BadReply kind) {
  std::lock_guard<std::mutex> guard(lock_);
  bad_[n] = kind;
}

void PrintServerEmulator::SetIpxJobHandler(IpxJobHandler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  ipxJobHandler_ = std::move(handler);
}

std::vector<std::vector<uint8_t>> PrintServerEmulator::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

int PrintServerEmulator::Runs(int command) {
  std::lock_guard<std::mutex> guard(lock_);
  return core_.Runs(command);
}

namespace {

std::vector<uint8_t> MakeBad(BadReply kind, const std::vector<uint8_t>& good) {
  std::vector<uint8_t> r = good;
  // The cases below write into the 8 header bytes, which must exist even if the good reply is
  // shorter.
  if (r.size() < 8) r.resize(8, 0);
  switch (kind) {
    // One byte less than the reply header.
    case BadReply::Short: r.resize(7); break;
    case BadReply::WrongOpcode: r[1] = static_cast<uint8_t>(r[1] == 2 ? 1 : 2); break;
    case BadReply::BadMore: r[3] = 2; break;
    case BadReply::LengthBeyond: r[6] = 0xFF, r[7] = 0xFF; break;
    case BadReply::Oversized: r.resize(1600, 0x55); break;
    case BadReply::Overflow:
      r.assign(8 + 512, 0x66);
      // Offset 0xFFF0 is 65520 and length 0x0200 is 512, together 66032 and more than 16 bits
      // hold; the 512 data bytes announced are really there.
      r[2] = 0, r[3] = 1, r[4] = 0xFF, r[5] = 0xF0, r[6] = 0x02, r[7] = 0x00;
      r[0] = good.size() >= 2 ? good[0] : 0;
      r[1] = good.size() >= 2 ? good[1] : 1;
      break;
  }
  return r;
}

}  // namespace

// Must be called without lock_ held, since the UDP path takes it to read answerFrom_.
void PrintServerEmulator::SendReply(const ClientKey& client, const std::vector<uint8_t>& bytes) {
  Endpoints& e = *endpoints_;
  if (client.family == 6) {
    ws2::IpxAddress to;
    // ClientKey keeps no network number, so the endpoint's own is used.
    to.network = e.ipx.Address().network;
    // Unpacks the node in the order Serve packed it: byte 0 comes from bits 40 to 47.
    for (int i = 0; i < 6; ++i) to.node[i] = static_cast<uint8_t>(client.address >> (40 - 8 * i));
    to.socket = client.port;
    e.ipx.SendTo(to, 4, bytes);
    return;
  }
  uint32_t from;
  {
    std::lock_guard<std::mutex> guard(lock_);
    from = answerFrom_;
  }
  if (from && from != options_.address) {
    // The extra endpoint is kept between replies and reopened when the address changes. If it
    // cannot be opened, the reply is dropped.
    if (e.otherAddress != from) {
      e.other.Close();
      if (!e.other.Open(from, 0)) return;
      e.otherAddress = from;
    }
    e.other.SendTo(static_cast<uint32_t>(client.address), client.port, bytes);
    return;
  }
  e.udp.SendTo(static_cast<uint32_t>(client.address), client.port, bytes);
}

void PrintServerEmulator::Serve() {
  Endpoints& e = *endpoints_;
  std::vector<uint8_t> buffer(4096);
  while (!stop_.load()) {
    pollfd fds[3];
    nfds_t count = 0;
    if (e.udpOpen) fds[count++] = {e.udp.Fd(), POLLIN, 0};
    if (e.ipxOpen) fds[count++] = {e.ipx.Fd(), POLLIN, 0};
    if (e.secondOpen) fds[count++] = {e.second.Fd(), POLLIN, 0};
    // The timeout of 5 ms lets the loop notice stop_ and send delayed replies even when no
    // datagram comes.
    poll(fds, count, 5);

    for (nfds_t i = 0; i < count; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      if (e.secondOpen && fds[i].fd == e.second.Fd()) {
        ServeSecondPort();
        continue;
      }
      ClientKey client;
      int n = -1;
      if (e.udpOpen && fds[i].fd == e.udp.Fd()) {
        uint32_t address = 0;
        uint16_t port = 0;
        n = e.udp.RecvFrom(buffer, &address, &port, 0);
        client = {2, address, port};
      } else {
        ws2::IpxAddress from;
        uint8_t type = 0;
        n = e.ipx.RecvFrom(buffer, &from, &type, 0);
        uint64_t node = 0;
        for (uint8_t b : from.node) node = (node << 8) | b;
        client = {6, node, from.socket};
      }
      if (n < 0) continue;
      std::vector<uint8_t> datagram(buffer.begin(), buffer.begin() + n);
      // The job protocol's requests; its search (type 8) stays with the server's search answers.
      if (client.family == 6 && n >= 9 && datagram[0] == 0x40 && datagram[1] == 0x49 && datagram[8] != 8) {
        // Copied under the lock and called outside it, so a handler may use WithCore and a slow
        // one does not block other threads.
        IpxJobHandler handler;
        {
          std::lock_guard<std::mutex> guard(lock_);
          handler = ipxJobHandler_;
        }
        if (handler) {
          if (auto reply = handler(client, datagram)) SendReply(client, *reply);
          // A handled job is neither numbered nor logged, even if it got no reply. Without a
          // handler the datagram goes on to the core.
          continue;
        }
      }
      int number = ++received_;
      std::optional<std::vector<uint8_t>> reply;
      DWORD lateMs = 0;
      std::optional<BadReply> bad;
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(datagram);
        // A dropped datagram is numbered and logged but never reaches the core, so its command
        // does not run, as if it had been lost on the way.
        if (drop_.count(number)) continue;
        reply = core_.Handle(client, datagram);
        if (auto it = late_.find(number); it != late_.end()) lateMs = it->second;
        if (auto it = bad_.find(number); it != bad_.end()) bad = it->second;
      }
      // Where the core stays silent, the bad and late settings for this number have no effect.
      if (!reply) continue;
      if (bad) SendReply(client, MakeBad(*bad, *reply));
      if (lateMs) {
        // Only the reply waits: the command has already run, and other datagrams are served
        // meanwhile.
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::MachineToRealMs(lateMs));
        e.delayed.push_back({due, client, *reply});
      } else {
        SendReply(client, *reply);
      }
    }

    auto now = std::chrono::steady_clock::now();
    for (size_t k = 0; k < e.delayed.size();) {
      // After an erase k stays put, because the next entry has moved into its place.
      if (e.delayed[k].due <= now) {
        SendReply(e.delayed[k].client, e.delayed[k].bytes);
        e.delayed.erase(e.delayed.begin() + static_cast<long>(k));
      } else {
        ++k;
      }
    }
  }
}

}  // namespace psemu

namespace psemu {

// The second port serves the search only, and answers from that port.
void PrintServerEmulator::ServeSecondPort() {
  // Shares core_, the lock and the request log with the main port but not the numbering, so drop,
  // late and bad settings do not apply here.
  Endpoints& e = *endpoints_;
  std::vector<uint8_t> buffer(2048);
  uint32_t address = 0;
  uint16_t port = 0;
  int n = e.second.RecvFrom(buffer, &address, &port, 0);
  if (n < 0) return;
  buffer.resize(static_cast<size_t>(n));
  // Anything but a search is neither logged nor answered.
  if (!IsSearchRequest(buffer)) return;
  std::optional<std::vector<uint8_t>> reply;
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(buffer);
    reply = core_.Handle({2, address, port}, buffer);
  }
  ++secondPortSearches_;
  if (reply) e.second.SendTo(address, port, *reply);
}

}  // namespace psemu
