// The line printer daemon of an emulated NS-5000 (TCP 515, RFC 1179 as the port monitor uses it):
// receive-job with a queue name, then data and control files, each command and each file end
// answered by one acknowledgement byte. Every connection is recorded with the bytes it carried,
// so tests compare the commands and the control file byte for byte. Switches give the faults a
// client must survive: a refused queue or command, a daemon that never reads or never answers,
// one that reads slowly or in small pieces, one that drops the connection in the middle of a job.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace psemu {

struct LpdJob {
  uint16_t sourcePort = 0;          // the client's (Windows) port
  std::string raw;                  // every byte received, in order
  std::string queue;
  std::vector<std::string> commands;  // the command lines, code byte and LF included
  std::string dataName, controlName;
  std::string data;                 // the data file as placed
  std::string control;              // the control file
  size_t dataAnnounced = 0;
  bool dataComplete = false;        // its bytes and the end byte came
  bool controlComplete = false;
  int strayZeros = 0;               // end bytes sent again between commands
  bool closed = false;              // the connection has ended
  bool dropped = false;             // ended by the daemon's fault or by a reset
  // Whether the daemon took a whole job: both files with their ends, and an orderly close.
  bool Printed() const { return dataComplete && controlComplete && closed && !dropped; }
};

struct LpdFaults {
  bool refuseQueue = false;     // 01 to the receive-job command
  int refuseCommand = 0;        // 01 to the n-th file command of a connection (1: the first)
  bool stall = false;           // accept, never read
  bool neverAck = false;        // read everything, answer nothing
  size_t readPiece = 65536;     // at most this many bytes per read
  uint32_t readDelayMs = 0;     // machine ms between reads
  size_t dropAfter = 0;         // reset the connection once this many bytes came (0: never)
  int faultyConnections = -1;   // the faults hold for this many connections from now (-1: all)
};

class LpdReceiver {
 public:
  explicit LpdReceiver(uint32_t address, uint16_t port = 515) : address_(address), port_(port) {}
  ~LpdReceiver();
  LpdReceiver(const LpdReceiver&) = delete;
  LpdReceiver& operator=(const LpdReceiver&) = delete;

  // Listens and serves; false when the port cannot be opened. Without Start connections are refused.
  bool Start();
  void Stop();

  void SetFaults(const LpdFaults& f);
  std::vector<LpdJob> Jobs() const;
  int Connections() const { return connections_.load(); }

 private:
  void Serve(int fd, size_t index, const LpdFaults& faults);

  uint32_t address_;
  uint16_t port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;  // guards the faults and the jobs
  LpdFaults faults_;
  std::vector<LpdJob> jobs_;
};

}  // namespace psemu
