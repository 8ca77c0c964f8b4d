// The job side of an emulated NS-5000: a raw TCP receiver on port 9100 of one emulated host that
// records every connection's bytes as one job, with switches for the faults a client must survive
// (no listener, a server that never reads, one that reads slowly or in small pieces, one that
// resets or closes the connection in the middle of a job). It can answer ESC i S on the same connection
// with a scripted 32-byte printer status reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace psemu {

struct RawJob {
  std::vector<uint8_t> bytes;
  bool reset = false;     // ended by a reset (from either side) instead of an orderly close
  bool complete = false;  // the connection has ended
};

struct RawTcpFaults {
  bool stall = false;           // accept, never read
  size_t readPiece = 65536;     // at most this many bytes per read
  uint32_t readDelayMs = 0;     // machine ms between reads
  size_t resetAfter = 0;        // reset the connection once this many bytes came (0: never)
  size_t closeAfter = 0;        // close it in order (FIN) once this many bytes came (0: never)
};

class RawTcpReceiver {
 public:
  RawTcpReceiver(uint32_t address, uint16_t port = 9100) : address_(address), port_(port) {}
  ~RawTcpReceiver();
  RawTcpReceiver(const RawTcpReceiver&) = delete;
  RawTcpReceiver& operator=(const RawTcpReceiver&) = delete;

  // Listens and serves; false when the port cannot be opened. Without Start nothing listens,
  // so connections are refused.
  bool Start();
  void Stop();

  void SetFaults(const RawTcpFaults& f);
  // The 32 bytes sent back when the stream carries ESC i S (empty: no answer).
  void SetStatusReply(const std::vector<uint8_t>& reply);

  std::vector<RawJob> Jobs() const;
  int Connections() const { return connections_.load(); }

 private:
  void Serve();

  uint32_t address_;
  uint16_t port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  int listenFd_ = -1;
  mutable std::mutex lock_;  // guards the faults, the reply and the jobs
  RawTcpFaults faults_;
  std::vector<uint8_t> statusReply_;
  std::vector<RawJob> jobs_;
};

}  // namespace psemu
