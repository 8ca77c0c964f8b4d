// What the emulated print server's TCP receivers share: a thread that accepts one connection at
// a time on an emulated host's port and serves it, a reset in place of an orderly close, and a
// read delay that a stop cuts short.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "kernel32/machine.h"
#include "ws2/network_map.h"

namespace psemu {

// Listens on address:port and, on `thread` until `stop` is set, hands every connection accepted
// to serve(platform::ws2::TcpConnection&), which serves and closes it. true when already serving;
// false when the port cannot be opened.
template <typename Serve>
bool StartServing(std::thread& thread, std::atomic<bool>& stop, uint32_t address, uint16_t port, Serve serve) {
  if (thread.joinable()) return true;
  auto listener = std::make_unique<platform::ws2::TcpListener>();
  if (!listener->Open(address, port)) return false;
  stop.store(false);
  thread = std::thread([&stop, l = std::move(listener), serve = std::move(serve)]() mutable {
    while (!stop.load()) {
      auto c = l->Accept(20);
      if (!c) continue;
      serve(*c);
    }
    l->Close();
  });
  return true;
}

inline void StopServing(std::thread& thread, std::atomic<bool>& stop) {
  stop.store(true);
  if (thread.joinable()) thread.join();
}

// The connection's close sends a reset rather than a FIN.
inline void ResetOnClose(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Waits `machineMs` machine milliseconds before the next read, or until `stop` is set.
inline void PauseReading(uint32_t machineMs, const std::atomic<bool>& stop) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::MachineToRealMs(machineMs));
  while (!stop.load() && std::chrono::steady_clock::now() < until) poll(nullptr, 0, 2);
}

}  // namespace psemu
