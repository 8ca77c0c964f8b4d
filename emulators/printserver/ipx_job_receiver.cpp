/*
 * Plays the receiving end of an IPX print job: a datagram decoded as an LmpHeader updates the job
 * of the sending node and may produce one reply. Handle, called back by the server, chooses the
 * answer and its faults under lock_; Answer numbers and encodes it, and SendForged can put one out
 * from a second node ahead of the returned reply. Jobs are found by node through current_, while
 * gap_ remembers lost data until an answered request reports it. Delays and forged sends come
 * after lock_ is released, so Jobs and Log can be read meanwhile.
 */
#include "ipx_job_receiver.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "kernel32/machine.h"
#include "ws2/network_map.h"

namespace psemu {

namespace ws2 = platform::ws2;

// Has its own lock for opening and using the endpoint, since SendForged runs after lock_ is
// released.
struct IpxJobReceiver::Foreign {
  std::mutex lock;
  ws2::IpxEndpoint endpoint;
  bool open = false;
};

namespace {

// High byte first: a window of 4096 goes out as 00 00 10 00.
std::vector<uint8_t> Word(uint32_t v) {
  std::vector<uint8_t> b(4);
  byte_io::StoreBE<uint32_t>(b.data(), v);
  return b;
}

std::vector<uint8_t> Words(uint32_t a, uint32_t b) {
  std::vector<uint8_t> out = Word(a), second = Word(b);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

}  // namespace

IpxJobReceiver::IpxJobReceiver(PrintServerEmulator& server, uint32_t foreignAddress)
    : server_(server), foreignAddress_(foreignAddress), foreign_(std::make_unique<Foreign>()) {
  server_.SetIpxJobHandler([this](const ClientKey& c, const std::vector<uint8_t>& d) { return Handle(c, d); });
}

IpxJobReceiver::~IpxJobReceiver() {
  server_.SetIpxJobHandler(nullptr);
  foreign_->endpoint.Close();
}

void IpxJobReceiver::SetFaults(const IpxFaults& f) {
  std::lock_guard<std::mutex> g(lock_);
  faults_ = f;
}

std::vector<IpxJob> IpxJobReceiver::Jobs() const {
  std::lock_guard<std::mutex> g(lock_);
  return jobs_;
}

std::vector<IpxLogEntry> IpxJobReceiver::Log() const {
  std::lock_guard<std::mutex> g(lock_);
  return log_;
}

int IpxJobReceiver::Requests(uint8_t type) const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(std::count_if(log_.begin(), log_.end(),
                                        [&](const IpxLogEntry& e) { return e.request && e.header.type == type; }));
}

// Replies to job requests use one sequence number each: the request's next, acknowledging it.
// Status and search replies stay outside the job's numbering.
std::vector<uint8_t> IpxJobReceiver::Answer(const lmp::LmpHeader& request, uint8_t result,
                                            const std::vector<uint8_t>& data, uint32_t offset) {
  lmp::LmpHeader h;
  h.type = request.type;
  h.result = result;
  h.length = static_cast<uint16_t>(data.size());
  h.offset = offset;
  if (request.type == lmp::kStart) {
    h.seq = 1;
  } else if (request.type == lmp::kStatus || request.type == lmp::kSearch) {
    h.seq = 0;
  } else {
    // The reply's number comes from the request alone, so a request sent again with the same
    // number gets the same reply number.
    h.seq = lmp::NextSeq(request.seq);
    h.ack = request.seq;
  }
  std::vector<uint8_t> out(lmp::kHeaderSize + data.size());
  lmp::Encode(h, out.data());
  std::copy(data.begin(), data.end(), out.begin() + lmp::kHeaderSize);
  return out;
}

void IpxJobReceiver::SendForged(const ClientKey& client, std::vector<uint8_t> reply) {
  Foreign& f = *foreign_;
  std::lock_guard<std::mutex> g(f.lock);
  if (!f.open) f.open = f.endpoint.Open(ws2::IpxNodeOf(foreignAddress_), lmp::kServerSocket);
  if (!f.open) return;
  ws2::IpxAddress to;
  to.network = f.endpoint.Address().network;
  // The node is the low 48 bits of the address, high byte first: 0x0000112233445566 gives 11 22 33
  // 44 55 66.
  for (int i = 0; i < 6; ++i) to.node[i] = static_cast<uint8_t>(client.address >> (40 - 8 * i));
  to.socket = client.port;
  f.endpoint.SendTo(to, 4, reply);
}

std::optional<std::vector<uint8_t>> IpxJobReceiver::Handle(const ClientKey& client,
                                                           const std::vector<uint8_t>& datagram) {
  auto request = lmp::Decode(datagram);
  if (!request) return std::nullopt;
  std::optional<std::vector<uint8_t>> reply;
  std::vector<uint8_t> forged;
  DWORD delayMs = 0;
  bool foreignOnly = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    IpxFaults& f = faults_;
    const lmp::LmpHeader& h = *request;
    size_t room = datagram.size() - lmp::kHeaderSize;
    // The header's length is capped by what arrived: 1000 announced with 600 bytes present counts
    // as 600, so the copies below stay inside the datagram.
    size_t length = std::min<size_t>(h.length, room);
    IpxLogEntry entry{true, client.port, h,
                      std::vector<uint8_t>(datagram.begin() + lmp::kHeaderSize,
                                           datagram.begin() + lmp::kHeaderSize + std::min<size_t>(length, 16)),
                      false};
    auto it = current_.find(client.address);
    IpxJob* job = it == current_.end() ? nullptr : &jobs_[it->second];
    bool jobRequest = h.type != lmp::kStatus && h.type != lmp::kSearch;
    // Silence needs a job that has reached silentAfter bytes. The request is logged as dropped and
    // leaves the job untouched; status and search requests are not subject to it.
    if (jobRequest && f.silentRequests > 0 && job && job->received >= f.silentAfter) {
      --f.silentRequests;
      entry.dropped = true;
      log_.push_back(entry);
      return std::nullopt;
    }
    if (job && std::find(job->sockets.begin(), job->sockets.end(), client.port) == job->sockets.end() && jobRequest)
      job->sockets.push_back(client.port);
    uint8_t result = lmp::kDone;
    std::vector<uint8_t> data;
    uint32_t offset = 0;
    switch (h.type) {
      case lmp::kStatus:
        data = {0, f.statusByte};
        break;
      case lmp::kStart:
        if (f.busyStarts > 0) {
          --f.busyStarts;
          result = lmp::kBusy;
          break;
        }
        if (f.unusableStarts > 0) {
          --f.unusableStarts;
          data = Words(0, 0);
          break;
        }
        // A start from a node begins its job anew (an unfinished one is given up).
        jobs_.push_back(IpxJob{client.address, {client.port}, {}, 0, false, false});
        // An index rather than a pointer, because jobs_ grows and may move its elements.
        current_[client.address] = jobs_.size() - 1;
        gap_[client.address] = false;
        data = Words(f.window, f.largest);
        break;
      case lmp::kData:
      case lmp::kDataReply:
        if (!job) {
          result = lmp::kError;
          break;
        }
        if (++dataPackets_ == f.dropDataPacket) {
          f.dropDataPacket = 0;
          entry.dropped = true;
          gap_[client.address] = true;
          if (h.type == lmp::kData) break;
          log_.push_back(entry);
          return std::nullopt;
        }
        // With 4096 bytes received, a packet at 8192 is not stored: it only marks the gap, and a
        // later answer names 4096 as the place to resume. Offsets at or below 4096 are taken.
        if (h.offset > job->received) {
          gap_[client.address] = true;
        } else {
          // Data sent again after a rollback overwrites what is there with the same bytes.
          size_t end = h.offset + length;
          if (job->data.size() < end) job->data.resize(end);
          std::copy(datagram.begin() + lmp::kHeaderSize, datagram.begin() + lmp::kHeaderSize + length,
                    job->data.begin() + h.offset);
          // A packet repeated from an earlier offset must not move the count back: the first 1000
          // bytes sent again after 4096 leave it at 4096.
          job->received = std::max(job->received, end);
        }
        if (h.type == lmp::kData) break;
        [[fallthrough]];
      case lmp::kEmpty:
        if (!job) {
          result = lmp::kError;
          break;
        }
        // One fault per answer, in this order. A wild error leaves gap_ set, so the real gap is
        // still there for a later answer, and a gap goes ahead of busy, wait and zero windows
        // without using up their counters.
        if (h.type == lmp::kDataReply && f.wildErrorReplies > 0) {
          --f.wildErrorReplies;
          result = lmp::kError;
          offset = 0xFFFFFF00u;
        } else if (gap_[client.address]) {
          gap_[client.address] = false;
          result = lmp::kError;
          offset = static_cast<uint32_t>(job->received);
        } else if (f.busyReplies > 0) {
          --f.busyReplies;
          result = lmp::kBusy;
        } else if (f.waitReplies > 0) {
          --f.waitReplies;
          result = lmp::kWait;
        } else if (f.zeroWindows > 0) {
          --f.zeroWindows;
          data = Word(0);
        } else {
          data = Word(f.window);
        }
        break;
      case lmp::kEnd:
        // A wait leaves the job not ended, so the client has to ask again. Answers to data and
        // empty requests spend the same waitReplies counter; waitForeverAtEnd does not touch it.
        if (f.waitForeverAtEnd || f.waitReplies > 0) {
          if (!f.waitForeverAtEnd) --f.waitReplies;
          result = lmp::kWait;
        } else if (job) {
          job->ended = true;
        }
        break;
      case lmp::kCancel:
        if (job) job->cancelled = true;
        break;
      default:
        // Search requests have no case of their own and end here too: logged, then left
        // unanswered.
        log_.push_back(entry);
        return std::nullopt;
    }
    log_.push_back(entry);
    if (h.type == lmp::kData && result == lmp::kDone) return std::nullopt;
    if (h.type == lmp::kData) return std::nullopt;
    reply = Answer(h, result, data, offset);
    // Decoded back from the encoded bytes, so the log shows the header as it goes out. This reply
    // is logged even when foreignOnly sends it from the other node; forged contents are not.
    auto decoded = lmp::Decode(*reply);
    log_.push_back(IpxLogEntry{false, client.port, *decoded, data, false});
    delayMs = f.replyDelayMs;
    foreignOnly = f.foreignOnly;
    if (f.forgedFirst || f.foreignOnly) {
      // What a hostile node would say: an error pointing outside the job, a tiny window, a
      // printer out of paper.
      lmp::LmpHeader bad = *decoded;
      std::vector<uint8_t> badData = data;
      if (bad.type == lmp::kStart) {
        badData = Words(16, 16);
      } else if (bad.type == lmp::kStatus) {
        badData = {0, 0x0C};
      } else {
        bad.result = lmp::kError;
        bad.offset = 0xFFFFFF00u;
      }
      bad.length = static_cast<uint16_t>(badData.size());
      forged.resize(lmp::kHeaderSize + badData.size());
      lmp::Encode(bad, forged.data());
      std::copy(badData.begin(), badData.end(), forged.begin() + lmp::kHeaderSize);
      // Here the correct reply takes the forged one's place: only its sender is wrong, so a client
      // that checks the source node sees no answer.
      if (f.foreignOnly) forged = *reply;
    }
  }
  if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(platform::MachineToRealMs(delayMs)));
  if (!forged.empty()) SendForged(client, forged);
  if (foreignOnly) return std::nullopt;
  return reply;
}

}  // namespace psemu
