// A machine with an emulated network (the machine itself at 192.168.1.10/24, two emulated hosts at
// .50 and .51) and WinSock started, for the WinSock tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/machine_fixture.h"
#include "ws2/network_map.h"

#include <windows.h>
#include <winsock2.h>
#include <wsipx.h>
#include <wsnwlink.h>

namespace ws2_test {

constexpr uint32_t kOwn = 0xC0A8010A;    // 192.168.1.10
constexpr uint32_t kHostA = 0xC0A80132;  // 192.168.1.50
constexpr uint32_t kHostB = 0xC0A80133;  // 192.168.1.51

class NetworkTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Configure([](platform::MachineSettings& s) {
      auto& n = s.raw["network"];
      n["address"] = "192.168.1.10";
      n["netmask"] = "255.255.255.0";
      n["hosta"] = "192.168.1.50";
      n["hostb"] = "192.168.1.51";
    });
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  }
  void TearDown() override {
    for (SOCKET s : sockets_) closesocket(s);
    WSACleanup();
    MachineTest::TearDown();
  }
  // A socket closed at the end of the test.
  SOCKET Open(int af, int type, int protocol) {
    SOCKET s = socket(af, type, protocol);
    EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    if (s != INVALID_SOCKET) sockets_.push_back(s);
    return s;
  }

 private:
  std::vector<SOCKET> sockets_;
};

inline sockaddr_in Inet(uint32_t address, u_short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace ws2_test
