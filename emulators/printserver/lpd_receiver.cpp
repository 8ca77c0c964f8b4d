/*
 * Receives LPD print jobs over TCP: each connection becomes one LpdJob, which records the
 * commands, files and raw bytes the client sent. Start's callback reserves the job and copies the
 * faults; Serve then reads in short polls and feeds a buffer to a parser that moves through job
 * command, file command, file contents and end byte, acknowledging as it goes. Serve works on its
 * own copy of the job and publishes it under lock_ after each piece read, so Jobs shows progress
 * while a connection is open.
 */
#include "lpd_receiver.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "kernel32/machine.h"
#include "tcp_serving.h"
#include "ws2/network_map.h"

namespace psemu {

namespace ws2 = platform::ws2;

namespace {

// What the daemon is waiting for on a connection.
struct Parser {
  enum class Phase { JobCommand, FileCommand, File, FileEnd } phase = Phase::JobCommand;
  size_t fileLeft = 0;
  bool fileIsData = false;
  int fileCommands = 0;
};

}  // namespace

LpdReceiver::~LpdReceiver() { Stop(); }

bool LpdReceiver::Start() {
  return StartServing(thread_, stop_, address_, port_, [this](ws2::TcpConnection& c) {
    ++connections_;
    size_t index;
    LpdFaults f;
    {
      std::lock_guard<std::mutex> g(lock_);
      jobs_.emplace_back();
      jobs_.back().sourcePort = c.PeerPort();
      index = jobs_.size() - 1;
      f = faults_;
      // Counts down per accepted connection, and this one already has its copy: 1 gives the faults
      // to this connection and none to the next. A count set to 0 leaves them on.
      if (faults_.faultyConnections > 0 && --faults_.faultyConnections == 0) faults_ = LpdFaults{};
    }
    Serve(c.Fd(), index, f);
    c.Close();
  });
}

void LpdReceiver::Serve(int fd, size_t index, const LpdFaults& faults) {
  LpdJob job;
  {
    std::lock_guard<std::mutex> g(lock_);
    job = jobs_[index];
  }
  Parser p;
  std::string pending;
  std::vector<char> buffer(65536);
  auto ack = [&](char b) {
    if (!faults.neverAck) send(fd, &b, 1, MSG_NOSIGNAL);
  };
  auto publish = [&] {
    std::lock_guard<std::mutex> g(lock_);
    jobs_[index] = job;
  };
  // Takes what the buffer holds as far as it goes.
  auto process = [&] {
    for (;;) {
      using Phase = Parser::Phase;
      if (p.phase == Phase::File) {
        // File contents may arrive in pieces: with 10 bytes due and 4 buffered, 4 are taken and 6
        // stay due. A file of 0 bytes goes straight on to the end byte.
        size_t take = std::min(p.fileLeft, pending.size());
        (p.fileIsData ? job.data : job.control).append(pending, 0, take);
        pending.erase(0, take);
        p.fileLeft -= take;
        if (p.fileLeft) return;
        p.phase = Phase::FileEnd;
      }
      if (pending.empty()) return;
      if (p.phase == Phase::FileEnd) {
        char end = pending[0];
        pending.erase(0, 1);
        if (end == 0) (p.fileIsData ? job.dataComplete : job.controlComplete) = true;
        ack(end == 0 ? 0 : 1);
        p.phase = Phase::FileCommand;
        continue;
      }
      if (p.phase == Phase::FileCommand && pending[0] == 0) {
        // A client that missed our answer sends the end byte again; it is already taken.
        ++job.strayZeros;
        pending.erase(0, 1);
        continue;
      }
      size_t lf = pending.find('\n');
      if (lf == std::string::npos) return;
      std::string line = pending.substr(0, lf + 1);
      pending.erase(0, lf + 1);
      job.commands.push_back(line);
      if (p.phase == Phase::JobCommand) {
        bool ok = line[0] == 0x02 && !faults.refuseQueue;
        if (line[0] == 0x02) job.queue = line.substr(1, line.size() - 2);
        ack(ok ? 0 : 1);
        if (ok) p.phase = Phase::FileCommand;
        continue;
      }
      // 02 count SP name LF (control file) or 03 count SP name LF (data file).
      size_t space = line.find(' ');
      bool ok = (line[0] == 0x02 || line[0] == 0x03) && space != std::string::npos && space > 1;
      size_t count = 0;
      if (ok) {
        char* end = nullptr;
        std::string digits = line.substr(1, space - 1);
        count = std::strtoul(digits.c_str(), &end, 10);
        // strtoul alone would also take a sign or leading blanks, so the text must be digits
        // throughout.
        ok = end && *end == 0 && digits.find_first_not_of("0123456789") == std::string::npos;
      }
      // Only well-formed commands are counted, refused ones included: with refuseCommand 2 the
      // second is refused, and the same command sent again is the third and passes.
      if (ok && ++p.fileCommands == faults.refuseCommand) ok = false;
      if (!ok) {
        ack(1);
        continue;
      }
      p.fileIsData = line[0] == 0x03;
      // Leaves out the LF: in 03 1024 SP dfA001 LF the space is at 5 and the size is 13, which
      // gives 6 characters.
      std::string name = line.substr(space + 1, line.size() - space - 2);
      // A file announced again replaces the earlier one of its kind.
      if (p.fileIsData) {
        job.dataName = name, job.dataAnnounced = count, job.data.clear(), job.dataComplete = false;
      } else {
        job.controlName = name, job.control.clear(), job.controlComplete = false;
      }
      ack(0);
      p.fileLeft = count;
      p.phase = Phase::File;
    }
  };

  for (;;) {
    if (stop_.load()) {
      ResetOnClose(fd);
      job.dropped = true;
      break;
    }
    if (faults.stall) {
      // Nothing is read while stalled, so the client's close has to be noticed through the poll
      // events; the 20 ms limit lets stop_ be seen.
      pollfd q{fd, POLLRDHUP, 0};
      poll(&q, 1, 20);
      if (q.revents & (POLLHUP | POLLERR | POLLRDHUP)) break;
      continue;
    }
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, 20) <= 0) continue;
    size_t want = std::min(std::max<size_t>(faults.readPiece, 1), buffer.size());
    // Keeps the read from going past the cut: with dropAfter 100 and 90 bytes in raw, at most 10
    // are asked for.
    if (faults.dropAfter) want = std::min(want, faults.dropAfter - std::min(faults.dropAfter, job.raw.size()));
    ssize_t n = want ? recv(fd, buffer.data(), want, 0) : 0;
    if (n == 0 && want) break;  // the client's orderly close
    if (n < 0) {
      job.dropped = true;
      break;
    }
    job.raw.append(buffer.data(), static_cast<size_t>(n));
    pending.append(buffer.data(), static_cast<size_t>(n));
    process();
    publish();
    if (faults.dropAfter && job.raw.size() >= faults.dropAfter) {
      ResetOnClose(fd);
      job.dropped = true;
      break;
    }
    if (faults.readDelayMs) PauseReading(faults.readDelayMs, stop_);
  }
  job.closed = true;
  publish();
}

void LpdReceiver::Stop() { StopServing(thread_, stop_); }

void LpdReceiver::SetFaults(const LpdFaults& f) {
  std::lock_guard<std::mutex> g(lock_);
  faults_ = f;
}

std::vector<LpdJob> LpdReceiver::Jobs() const {
  std::lock_guard<std::mutex> g(lock_);
  return jobs_;
}

}  // namespace psemu
