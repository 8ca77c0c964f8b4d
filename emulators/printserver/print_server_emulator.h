// An emulated NS-5000 on the machine's network: the request stream on UDP port 19541 and IPX
// socket 0x4C55 of one emulated host, served by a thread of the test's process, with switches for
// faults. Several can run at once, each at its own address.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "print_server_core.h"

namespace psemu {

struct PrintServerOptions {
  uint32_t address = 0;  // the emulated IPv4 address (host order), a host of the machine's map
  std::array<uint8_t, 6> mac{0x00, 0x80, 0x92, 0x00, 0x00, 0x01};
  bool udp = true;
  bool ipx = true;
  uint16_t udpPort = 19541;
  uint16_t ipxSocket = 0x4C55;
  bool secondPort = true;       // the search is answered on the second UDP port too
  uint16_t secondUdpPort = 9;
};

enum class BadReply {
  Short,         // 7 bytes
  WrongOpcode,   // the opcode of another request
  BadMore,       // more flag 2
  LengthBeyond,  // a length field that claims more data than is sent
  Oversized,     // 1600 bytes, more than the client's receive buffer
  Overflow,      // a chunk that does not fit the client's buffer (offset 0xFFF0, 512 bytes)
};

class PrintServerEmulator {
 public:
  explicit PrintServerEmulator(const PrintServerOptions& options);
  ~PrintServerEmulator();
  PrintServerEmulator(const PrintServerEmulator&) = delete;
  PrintServerEmulator& operator=(const PrintServerEmulator&) = delete;

  // Opens the endpoints and starts serving; false when an endpoint cannot be opened.
  bool Start();
  void Stop();

  // The server's state, under its lock.
  void WithCore(const std::function<void(PrintServerCore&)>& f);

  // Faults. Datagrams are counted from 1 over everything the server receives.
  void DropDatagram(int n);
  // The answer to datagram n goes out `machineMs` late (the client has resent by then).
  void AnswerLate(int n, DWORD machineMs);
  // Answers come from this other emulated address (0: the server's own).
  void AnswerFrom(uint32_t address);
  // A bad datagram goes out just before the answer to datagram n.
  void BadReplyBefore(int n, BadReply kind);

  // IPX datagrams of the job protocol (its magic, any type but search) go to this handler; its
  // reply, if any, goes back from the server's socket. Empty: they reach the request stream.
  using IpxJobHandler =
      std::function<std::optional<std::vector<uint8_t>>(const ClientKey&, const std::vector<uint8_t>&)>;
  void SetIpxJobHandler(IpxJobHandler handler);

  int Received() const { return received_.load(); }
  // Search requests that came in on the second UDP port.
  int SecondPortSearches() const { return secondPortSearches_.load(); }
  std::vector<std::vector<uint8_t>> Requests() const;
  int Runs(int command);
  uint32_t Address() const { return options_.address; }

 private:
  struct Pending;
  void Serve();
  void ServeSecondPort();
  void SendReply(const ClientKey& client, const std::vector<uint8_t>& bytes);

  PrintServerOptions options_;
  struct Endpoints;
  std::unique_ptr<Endpoints> endpoints_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::atomic<int> secondPortSearches_{0};

  mutable std::mutex lock_;  // guards the core, the fault switches and the request log
  PrintServerCore core_;
  std::set<int> drop_;
  std::map<int, DWORD> late_;
  std::map<int, BadReply> bad_;
  uint32_t answerFrom_ = 0;
  std::vector<std::vector<uint8_t>> requests_;
  IpxJobHandler ipxJobHandler_;
};

}  // namespace psemu
