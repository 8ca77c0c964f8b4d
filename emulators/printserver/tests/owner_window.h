// A machine with emulated print servers and an owner window on the test's thread that records
// what the protocol posts to it: search replies (read on 1074 as an owner does), the scout and
// search-sent notices, the upload outcome, and the command client's answers (copied as texts
// when they arrive, since the answer buffer belongs to the client).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <winsock.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "print_server_emulator.h"
#include "rqp_search.h"
#include "rqp_transact.h"
#include "sock_addr.h"
#include "testing/machine_fixture.h"
#include "testing/window_automation.h"

namespace owner_testing {

struct FoundServer {
  rqp::SearchReplyFields fields;
  CSockAddr sender;
  int length = 0;
};

struct PostedAnswer {
  UINT message = 0;
  HWND client = nullptr;
  std::string text;  // the posted long parameter read as a text
  std::vector<uint8_t> head;  // its first bytes
};

struct OwnerRecord {
  std::vector<FoundServer> found;
  int rejected = 0;      // 1074 events ReadSearchReply did not accept
  int scoutDone = 0;     // 1075
  int searchSent = 0;    // 1076
  std::vector<LPARAM> uploadDone;  // 2258
  std::vector<PostedAnswer> answers;  // 1224-1233
  SOCKET further = INVALID_SOCKET;
};

OwnerRecord& Record();

inline LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  OwnerRecord& r = Record();
  switch (message) {
    case rqp::kMsgSearchSocket: {
      uint8_t reply[rqp::kSearchReplyReadSize];
      FoundServer f;
      if (ReadSearchReply(hwnd, static_cast<SOCKET>(wParam), lParam, reply, &f.sender, r.further, &f.length)) {
        rqp::ReadSearchReplyFields({reply, static_cast<size_t>(f.length)}, f.fields);
        r.found.push_back(f);
      } else {
        ++r.rejected;
      }
      return 0;
    }
    case rqp::kMsgScoutDone:
      ++r.scoutDone;
      return 0;
    case rqp::kMsgSearchSent:
      ++r.searchSent;
      return 0;
    case rqp::kMsgUploadDone:
      r.uploadDone.push_back(lParam);
      return 0;
  }
  if (message >= 1224 && message <= 1233) {
    PostedAnswer a;
    a.message = message;
    a.client = reinterpret_cast<HWND>(wParam);
    const char* text = reinterpret_cast<const char*>(lParam);
    if (text) {
      a.text = text;
      a.head.assign(text, text + 4);
    }
    r.answers.push_back(a);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

inline OwnerRecord& Record() {
  static OwnerRecord record;
  return record;
}

constexpr std::array<uint8_t, 6> Mac(uint8_t last) { return {0x00, 0x80, 0x92, 0x5E, 0x00, last}; }

class OwnerTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Configure([this](platform::MachineSettings& s) {
      auto& n = s.raw["network"];
      n["address"] = "192.168.1.10";
      n["netmask"] = "255.255.255.0";
      n["ns5000a"] = "192.168.1.50";
      n["ns5000b"] = "192.168.1.51";
      n["ns5000c"] = "192.168.1.52";
      n["remote"] = "192.168.2.51";
      n["high1"] = "128.0.0.1";
      n["high3"] = "128.0.0.3";
      n["stranger"] = "192.168.1.64";
      ChangeNetwork(n);
      s.timeScale = 20;  // a 50 ms pace takes 2.5 ms, a 3000 ms timer 150 ms
    });
    ASSERT_TRUE(StartupWinsock());
    Record() = OwnerRecord{};
    rqp::SetProtocolPostMessage(&PostMessageA);
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OwnerTestWindow";
    RegisterClassA(&wc);
    owner_ = CreateWindowExA(0, "OwnerTestWindow", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    StopSearch();
    if (owner_ && IsWindow(owner_)) DestroyWindow(owner_);
    servers_.clear();
    CleanupWinsock();
    MachineTest::TearDown();
  }
  // Settings a test may add to the machine's network.
  virtual void ChangeNetwork(std::map<std::string, std::string>&) {}

  psemu::PrintServerEmulator& Server(uint32_t address, std::array<uint8_t, 6> mac, const std::string& model,
                                     bool ipx = true) {
    psemu::PrintServerOptions o;
    o.address = address;
    o.mac = mac;
    o.ipx = ipx;
    servers_.push_back(std::make_unique<psemu::PrintServerEmulator>(o));
    servers_.back()->WithCore([&](psemu::PrintServerCore& c) { c.Search().modelName = model; });
    EXPECT_TRUE(servers_.back()->Start());
    return *servers_.back();
  }
  bool Pump(const std::function<bool()>& condition) { return testing_support::PumpUntil(condition); }
  // The replies of the server with this MAC.
  int FoundCount(const std::array<uint8_t, 6>& mac) const {
    int n = 0;
    for (const FoundServer& f : Record().found) n += std::memcmp(f.fields.mac, mac.data(), 6) == 0;
    return n;
  }
  const FoundServer* Found(const std::array<uint8_t, 6>& mac) const {
    for (const FoundServer& f : Record().found)
      if (std::memcmp(f.fields.mac, mac.data(), 6) == 0) return &f;
    return nullptr;
  }

  HWND owner_ = nullptr;
  std::vector<std::unique_ptr<psemu::PrintServerEmulator>> servers_;
};

}  // namespace owner_testing
