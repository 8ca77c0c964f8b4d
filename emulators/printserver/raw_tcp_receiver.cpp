/*
 * Takes client connections one at a time on the serving thread and keeps the bytes of each as a
 * job, bending the exchange by whatever faults are set. The handler that Start passes to
 * StartServing adds a job, then loops over reading, storing and fault checks until the connection
 * ends, and marks the job complete last. It copies the faults afresh on each round under lock_,
 * which also guards the status reply and the jobs, so a test can change or inspect them while a
 * connection is open.
 */
#include "raw_tcp_receiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kernel32/machine.h"
#include "tcp_serving.h"
#include "ws2/network_map.h"

namespace psemu {

namespace ws2 = platform::ws2;

namespace {

// Looks from two bytes before the new data, so a request split across two reads is found, while
// one already complete before this read is not matched again. With from = 10 the search begins at
// byte 8.
bool HasStatusRequest(const std::vector<uint8_t>& b, size_t from) {
  static constexpr uint8_t kEsciS[] = {0x1B, 0x69, 0x53};
  size_t start = from >= 2 ? from - 2 : 0;
  return std::search(b.begin() + static_cast<long>(start), b.end(), kEsciS, kEsciS + 3) != b.end();
}

}  // namespace

RawTcpReceiver::~RawTcpReceiver() { Stop(); }

bool RawTcpReceiver::Start() {
  return StartServing(thread_, stop_, address_, port_, [this](ws2::TcpConnection& c) {
    ++connections_;
    size_t index;
    {
      std::lock_guard<std::mutex> g(lock_);
      jobs_.emplace_back();
      index = jobs_.size() - 1;
    }
    int fd = c.Fd();
    std::vector<uint8_t> got;
    bool reset = false;
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      RawTcpFaults f;
      {
        std::lock_guard<std::mutex> g(lock_);
        f = faults_;
      }
      // A stop during an open connection ends it with a reset, and the job is recorded as reset.
      if (stop_.load()) {
        ResetOnClose(fd);
        reset = true;
        break;
      }
      if (f.stall) {
        pollfd p{fd, POLLRDHUP, 0};
        poll(&p, 1, 20);
        if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) {
          // A reset leaves its error on the socket; a FIN alone is an orderly end.
          int error = 0;
          socklen_t length = sizeof error;
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
          reset = error != 0 || (p.revents & POLLERR);
          break;
        }
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      size_t want = std::min(std::max<size_t>(f.readPiece, 1), buffer.size());
      // Caps the read so that it ends exactly at the limit: with resetAfter 1000 and 900 bytes
      // received, at most 100 more are read. If the limit is already reached, want is 0, recv is
      // skipped and the check below applies the fault.
      if (f.resetAfter) want = std::min(want, f.resetAfter - std::min(f.resetAfter, got.size()));
      if (f.closeAfter) want = std::min(want, f.closeAfter - std::min(f.closeAfter, got.size()));
      ssize_t n = want ? recv(fd, buffer.data(), want, 0) : 0;
      if (n == 0 && want) break;  // orderly close by the client
      if (n < 0) {
        reset = true;
        break;
      }
      size_t before = got.size();
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      {
        std::lock_guard<std::mutex> g(lock_);
        jobs_[index].bytes = got;
        if (!statusReply_.empty() && HasStatusRequest(got, before))
          send(fd, statusReply_.data(), statusReply_.size(), MSG_NOSIGNAL);
      }
      if (f.resetAfter && got.size() >= f.resetAfter) {
        ResetOnClose(fd);
        reset = true;
        break;
      }
      if (f.closeAfter && got.size() >= f.closeAfter) {
        // A FIN first; what the client sends after it is answered by a reset from the kernel.
        shutdown(fd, SHUT_WR);
        break;
      }
      if (f.readDelayMs) PauseReading(f.readDelayMs, stop_);
    }
    c.Close();
    std::lock_guard<std::mutex> g(lock_);
    jobs_[index].bytes = got;
    jobs_[index].reset = reset;
    jobs_[index].complete = true;
  });
}

void RawTcpReceiver::Stop() { StopServing(thread_, stop_); }

void RawTcpReceiver::SetFaults(const RawTcpFaults& f) {
  std::lock_guard<std::mutex> g(lock_);
  faults_ = f;
}

void RawTcpReceiver::SetStatusReply(const std::vector<uint8_t>& reply) {
  std::lock_guard<std::mutex> g(lock_);
  statusReply_ = reply;
}

std::vector<RawJob> RawTcpReceiver::Jobs() const {
  std::lock_guard<std::mutex> g(lock_);
  return jobs_;
}

}  // namespace psemu
