// The IPX job protocol of an emulated NS-5000 (LmpHeader on IPX socket 0x4C55): job start with a
// window and a packet size, data placed by its offset, windows renewed by answered requests,
// error replies that name where data is missing, busy and wait replies, end and cancel, printer
// status. A job is known by the client's node, so one that comes back on a new socket goes on.
// Every request and reply is logged with its header. Switches give the faults a client must
// survive: busy or wait for a while, wait for ever at the end, silence, a lost packet, slow
// replies, small windows, and forged replies from another node.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/lmp_header.h"
#include "print_server_emulator.h"

namespace psemu {

struct IpxJob {
  uint64_t node = 0;              // the client's node
  std::vector<uint16_t> sockets;  // the client sockets it came from, in order
  std::vector<uint8_t> data;      // placed by offset
  size_t received = 0;            // bytes received without a gap from the start
  bool ended = false;             // an end request was answered
  bool cancelled = false;
};

struct IpxLogEntry {
  bool request = true;            // false: a reply of the server
  uint16_t clientSocket = 0;
  lmp::LmpHeader header;
  std::vector<uint8_t> data;      // the data of replies, the first 16 bytes of requests
  bool dropped = false;           // a request the server did not take (silence or a lost packet)
};

struct IpxFaults {
  uint32_t window = 4096;
  uint32_t largest = 4096;
  int busyStarts = 0;             // the next n start requests are answered busy
  int unusableStarts = 0;         // the next n starts are "done" without a window or packet size
  int busyReplies = 0;            // the next n replies to data and empty requests are busy
  int waitReplies = 0;            // the next n replies to data, empty and end requests are wait
  bool waitForeverAtEnd = false;  // every end request is answered wait
  int zeroWindows = 0;            // the next n windows granted after data are 0
  size_t silentAfter = 0;         // once this many job bytes came, the next `silentRequests`
  int silentRequests = 0;         //   requests get no answer (and their data is lost)
  int dropDataPacket = 0;         // the n-th data packet from now is lost (a gap to report)
  int wildErrorReplies = 0;       // the next n answers to data are errors naming an offset
                                  //   outside the job
  uint32_t replyDelayMs = 0;      // every answer this late (machine ms)
  bool forgedFirst = false;       // a harmful reply from another node goes out ahead of each answer
  bool foreignOnly = false;       // answers come from another node only
  uint8_t statusByte = 0x04;      // status valid, nothing wrong
};

class IpxJobReceiver {
 public:
  // Serves the job protocol on `server`'s IPX socket; `foreignAddress` is the emulated host whose
  // node sends the forged replies.
  IpxJobReceiver(PrintServerEmulator& server, uint32_t foreignAddress);
  ~IpxJobReceiver();
  IpxJobReceiver(const IpxJobReceiver&) = delete;
  IpxJobReceiver& operator=(const IpxJobReceiver&) = delete;

  void SetFaults(const IpxFaults& f);
  std::vector<IpxJob> Jobs() const;
  std::vector<IpxLogEntry> Log() const;
  int Requests(uint8_t type) const;

 private:
  std::optional<std::vector<uint8_t>> Handle(const ClientKey& client, const std::vector<uint8_t>& datagram);
  std::vector<uint8_t> Answer(const lmp::LmpHeader& request, uint8_t result, const std::vector<uint8_t>& data,
                              uint32_t offset = 0);
  void SendForged(const ClientKey& client, std::vector<uint8_t> reply);

  PrintServerEmulator& server_;
  uint32_t foreignAddress_;
  struct Foreign;
  std::unique_ptr<Foreign> foreign_;
  mutable std::mutex lock_;  // guards everything below
  IpxFaults faults_;
  std::vector<IpxJob> jobs_;
  std::map<uint64_t, size_t> current_;  // node -> its job
  std::map<uint64_t, bool> gap_;        // node -> data went missing since the last answer
  std::vector<IpxLogEntry> log_;
  int dataPackets_ = 0;
};

}  // namespace psemu
