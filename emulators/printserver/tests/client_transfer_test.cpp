// The protocol client against emulated print servers on a machine's network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "print_server_emulator.h"
#include "rqp_transact.h"
#include "settings_transfer.h"
#include "testing/machine_fixture.h"

using testing_support::Hex;

namespace {

constexpr uint32_t kServerA = 0xC0A80132;  // 192.168.1.50
constexpr uint32_t kServerB = 0xC0A80133;  // 192.168.1.51
constexpr uint32_t kStranger = 0xC0A80140; // 192.168.1.64
constexpr std::array<uint8_t, 6> kMacA{0x00, 0x80, 0x92, 0xA0, 0x00, 0x50};
constexpr std::array<uint8_t, 6> kMacB{0x00, 0x80, 0x92, 0xB0, 0x00, 0x51};
// Not a real window: it is a value that CapturePost can recognise.
const HWND kOwner = reinterpret_cast<HWND>(0x1234);

// One captured progress message. A value of zero or more is a byte count; a negative one is the
// outcome of the command, -1 for success and -2 for failure.
struct Posted {
  WPARAM command;
  LPARAM value;
};
// Guards g_posted, because a run with an owner window posts from a worker thread while the test
// reads.
std::mutex g_postedLock;
std::vector<Posted> g_posted;

// Stands in for the message post of the protocol code. It records progress messages to kOwner and
// reports success for everything else too, so the client carries on as if the post had worked.
BOOL CapturePost(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (window == kOwner && message == rqp::kMsgTransferProgress) {
    std::lock_guard<std::mutex> guard(g_postedLock);
    g_posted.push_back({w, l});
  }
  return TRUE;
}

// Keeps the negative values and drops the byte counts, so the tests can compare results without
// depending on how many chunks a transfer took.
std::vector<Posted> Outcomes() {
  std::lock_guard<std::mutex> guard(g_postedLock);
  std::vector<Posted> r;
  for (const Posted& p : g_posted)
    if (p.value < 0) r.push_back(p);
  return r;
}

// Turns posts into text such as "(3,-1)(6,-1)", command first, so one string comparison checks
// commands, results and order.
std::string Describe(const std::vector<Posted>& v) {
  std::string s;
  for (const Posted& p : v) s += "(" + std::to_string(p.command) + "," + std::to_string(p.value) + ")";
  return s;
}

class PrintServerTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // 20 machine milliseconds pass for every real one: a 1000 ms try takes 50 ms.
    Configure([](platform::MachineSettings& s) {
      auto& n = s.raw["network"];
      n["address"] = "192.168.1.10";
      n["netmask"] = "255.255.255.0";
      // These hosts match kServerA, kServerB and kStranger; an emulated server's address has to be
      // a host of this map.
      n["ns5000a"] = "192.168.1.50";
      n["ns5000b"] = "192.168.1.51";
      n["stranger"] = "192.168.1.64";
      s.timeScale = 20;
    });
    ASSERT_TRUE(StartupWinsock());
    {
      std::lock_guard<std::mutex> guard(g_postedLock);
      g_posted.clear();
    }
    rqp::SetProtocolPostMessage(CapturePost);
    FreeSettingsBuffers();
    ASSERT_TRUE(AllocSettingsBuffers());
    ASSERT_TRUE(AllocLabelBuffer());
    SetTransferNotifyWindow(nullptr);
    // The number of tries outlives a test, and some tests lower it to 2, so it is set again here.
    rqp::SetTransactionTries(4);
  }
  void TearDown() override {
    // The emulators go first, while the network and the machine they serve on still exist.
    servers_.clear();
    FreeSettingsBuffers();
    FreeLabelBuffer();
    rqp::SetProtocolPostMessage(nullptr);
    CleanupWinsock();
    MachineTest::TearDown();
  }
  // Starts an emulator that lives until TearDown. The returned reference stays valid when more
  // servers are added, because the vector holds pointers and growing it does not move the
  // emulators themselves.
  psemu::PrintServerEmulator& Server(uint32_t address, std::array<uint8_t, 6> mac) {
    psemu::PrintServerOptions o;
    o.address = address;
    o.mac = mac;
    servers_.push_back(std::make_unique<psemu::PrintServerEmulator>(o));
    EXPECT_TRUE(servers_.back()->Start());
    return *servers_.back();
  }
  static CSockAddr Udp(uint32_t address) { return CSockAddr(AF_INET, address, 19541); }
  // A run on the worker thread, as with an owner window; returns the outcomes it posted.
  std::string Run(DWORD flags, DWORD timeoutMs, int tries) {
    {
      std::lock_guard<std::mutex> guard(g_postedLock);
      g_posted.clear();
    }
    // With an owner window set the transfer runs in the background, hence the wait below. Clearing
    // the window afterwards makes later calls in the same test synchronous again.
    SetTransferNotifyWindow(kOwner);
    EXPECT_TRUE(StartSettingsTransfer(flags, timeoutMs, tries));
    EXPECT_TRUE(testing_support::WaitFor([] { return !IsSettingsTransferRunning(); }));
    SetTransferNotifyWindow(nullptr);
    return Describe(Outcomes());
  }

  std::vector<std::unique_ptr<psemu::PrintServerEmulator>> servers_;
};

// Copies the image under the server's lock, so it can be compared while the server goes on
// serving.
std::vector<uint8_t> ServerEep(psemu::PrintServerEmulator& s) {
  std::vector<uint8_t> e;
  s.WithCore([&](psemu::PrintServerCore& c) { e = c.Eep(); });
  return e;
}

TEST_F(PrintServerTest, LoadChangeSaveAndLoadAgain) {
  auto& server = Server(kServerA, kMacA);
  // The server's download now begins at offset 32, so its first 32 bytes never reach the client.
  // The comparisons below therefore start at byte 32.
  server.WithCore([](psemu::PrintServerCore& c) { c.SetEepFirstOffset(32); });
  ASSERT_TRUE(SetTransferTarget(Udp(kServerA)));
  // The outcomes come in the order of the downloads: context (0), enum (2), menu (1) and EEP (3).
  // Flag 0x04 is the one that adds the menu; 0x8B, used further down, leaves it out.
  EXPECT_EQ(Run(0x8F, 1200, 4), "(0,-1)(2,-1)(1,-1)(3,-1)");
  EXPECT_EQ(rqp::TableSize(rqp::kTableEep), 2048u);
  EXPECT_EQ(rqp::TableFirstOffset(rqp::kTableEep), 32u);
  EXPECT_EQ(rqp::TableRecordSize(rqp::kTableEnum), psemu::kEnumRecordSize);
  EXPECT_EQ(rqp::TableRecordSize(rqp::kTableMenu), psemu::kMenuRecordSize);
  auto t = rqp::CurrentSettingsTables();
  std::vector<uint8_t> eep = ServerEep(server);
  EXPECT_EQ(Hex(std::vector<uint8_t>(t.eep.begin() + 32, t.eep.end())), Hex(std::vector<uint8_t>(eep.begin() + 32, eep.end())));

  char error[64];
  // The edits go through t into the client's own loaded tables, which the save below then uploads.
  // No separate step hands them over.
  ASSERT_EQ(rqp::SetItemTextById(t, psemu::kItemIpAddress, "192.168.1.50", error, sizeof error), 0) << error;
  ASSERT_EQ(rqp::SetItemTextById(t, psemu::kItemDhcpEnable, "disable", error, sizeof error), 0) << error;
  ASSERT_EQ(rqp::SetItemTextById(t, psemu::kItemAppleTalkName, "\"Lab \\\"2\\\"\"", error, sizeof error), 0) << error;
  // A copy of the edited image, needed because t's own bytes are cleared further down.
  std::vector<uint8_t> changed(t.eep.begin(), t.eep.end());

  // 0x20 uploads the EEP image (outcome 9) and 0x40 polls the server afterwards (outcome 6).
  EXPECT_EQ(Run(0x60, 1200, 4), "(9,-1)(6,-1)");
  // The upload began at the first-reply offset: the server's own block is untouched.
  std::vector<uint8_t> saved = ServerEep(server);
  EXPECT_EQ(Hex(std::vector<uint8_t>(saved.begin(), saved.begin() + 32)), Hex(std::vector<uint8_t>(eep.begin(), eep.begin() + 32)));
  EXPECT_EQ(Hex(std::vector<uint8_t>(saved.begin() + 32, saved.end())), Hex(std::vector<uint8_t>(changed.begin() + 32, changed.end())));
  // Every upload chunk and its start request were at most 422 bytes of data.
  bool sawSaveStart = false;
  for (const auto& r : server.Requests()) {
    // Picks the start request of the upload by opcode 1 and its command text. The size check comes
    // first, so that the bytes at 84 and 85 can be read.
    if (r.size() >= 88 && std::memcmp(r.data() + 4, "SAVE EEP_DATA", 13) == 0 && r[1] == 1) {
      sawSaveStart = true;
      // 88 bytes of header and 422 of data make 510.
      EXPECT_EQ(r.size(), 510u);
      // The offset is big-endian at bytes 84 and 85: 0 * 256 + 32 = 32.
      EXPECT_EQ(r[84] * 256 + r[85], 32);
    }
  }
  EXPECT_TRUE(sawSaveStart);

  // Clears the client's copy, so the comparison after the second load can pass only with bytes
  // that came back from the server.
  std::fill(t.eep.begin(), t.eep.end(), 0);
  EXPECT_TRUE(StartSettingsTransfer(0x8F, 1200, 4));  // synchronous: the outcome is the result
  t = rqp::CurrentSettingsTables();
  EXPECT_EQ(Hex(std::vector<uint8_t>(t.eep.begin() + 32, t.eep.end())), Hex(std::vector<uint8_t>(changed.begin() + 32, changed.end())));
  char out[64];
  rqp::GetItemTextById(t, psemu::kItemAppleTalkName, out, sizeof out);
  EXPECT_STREQ(out, "\"Lab \\\"2\\\"\"");
  rqp::GetItemTextById(t, psemu::kItemDhcpEnable, out, sizeof out);
  // The value was entered as "disable" and reads back in capitals, so the text comes from the
  // item's stored value and not from what was typed.
  EXPECT_STREQ(out, "DISABLE");
}

// Counted as the server receives them, datagram 1 is the lost start, 2 its resend and 3 the first
// next request. The late answer takes 1500 ms against a try of 1000 ms, so the client has a
// duplicate answer to discard.
TEST_F(PrintServerTest, LostDatagramIsRetriedAndLateDuplicateIgnored) {
  auto& server = Server(kServerA, kMacA);
  server.DropDatagram(1);          // the first start request is lost
  server.AnswerLate(3, 1500);      // the first next request is answered after the client resent it
  std::vector<uint8_t> buffer(65536);
  CSockAddr peer = Udp(kServerA);
  CSockAddr any(AF_INET, 0, 0);
  CDgramSocket socket(SOCK_DGRAM, &peer, &any);
  DWORD first = 0;
  LONG n = RqpGetData(socket, rqp::kCmdGetEepData, buffer.data(), buffer.size(), 1000, kOwner, 0, &first);
  ASSERT_EQ(n, 2048);
  std::vector<uint8_t> eep = ServerEep(server);
  EXPECT_EQ(Hex(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)), Hex(eep));
  // Resending requests must not run the command again on the server.
  EXPECT_EQ(server.Runs(rqp::kCmdGetEepData), 1);
  EXPECT_EQ(Describe(Outcomes()), "(3,-1)");
}

TEST_F(PrintServerTest, BadRepliesAreIgnored) {
  // A download of 2048 bytes is five exchanges (start, three next, end): a bad datagram before
  // each answer, and one more before the first answer of a second download.
  const psemu::BadReply kinds[] = {psemu::BadReply::Overflow, psemu::BadReply::Oversized, psemu::BadReply::BadMore,
                                   psemu::BadReply::LengthBeyond, psemu::BadReply::WrongOpcode, psemu::BadReply::Short};
  auto& server = Server(kServerA, kMacA);
  int n = 1;
  // Datagrams 1 to 5 get the first five kinds during the first download, and datagram 6, the start
  // of the second, gets Short.
  for (auto k : kinds) server.BadReplyBefore(n++, k);
  std::vector<uint8_t> eep = ServerEep(server);
  CSockAddr peer = Udp(kServerA);
  CSockAddr any(AF_INET, 0, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Twice the size of the download, which leaves 2048 zero bytes behind it where a stray write
    // would show.
    std::vector<uint8_t> buffer(4096);
    CDgramSocket socket(SOCK_DGRAM, &peer, &any);
    LONG got = RqpGetData(socket, rqp::kCmdGetEepData, buffer.data(), buffer.size(), 1000, kOwner, 0, nullptr);
    ASSERT_EQ(got, 2048);
    EXPECT_EQ(Hex(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)), Hex(eep));
    // The buffer began as zeros, so a 0x66 in this part could only have been written by the client
    // while it handled a reply.
    EXPECT_EQ(std::count(buffer.begin() + got, buffer.end(), 0x66), 0);
  }
  // At least six datagrams must have arrived, or the last bad reply was never sent.
  EXPECT_GE(server.Received(), 6);
}

TEST_F(PrintServerTest, RepliesFromAnotherAddressAreNotTaken) {
  auto& server = Server(kServerA, kMacA);
  server.AnswerFrom(kStranger);
  // No answer will be accepted, so fewer tries shorten the wait for the failure.
  rqp::SetTransactionTries(2);
  std::vector<uint8_t> buffer(4096);
  CSockAddr peer = Udp(kServerA);
  CSockAddr any(AF_INET, 0, 0);
  CDgramSocket socket(SOCK_DGRAM, &peer, &any);
  EXPECT_EQ(RqpGetData(socket, rqp::kCmdGetContext, buffer.data(), buffer.size(), 500, kOwner, 0, nullptr), -1);
  EXPECT_EQ(Describe(Outcomes()), "(0,-2)");
  // The buffer is still all zeros: nothing from the stranger's replies was copied before they were
  // turned down.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 4096);
}

TEST_F(PrintServerTest, SilentEepLeavesTheOtherTablesAndPostsFailure) {
  auto& server = Server(kServerA, kMacA);
  server.WithCore([](psemu::PrintServerCore& c) { c.SetSilent(rqp::kCmdGetEepData, true); });
  ASSERT_TRUE(SetTransferTarget(Udp(kServerA)));
  // Context and enum arrive before the EEP request fails, and their tables stay loaded, as the
  // sizes below show.
  EXPECT_EQ(Run(0x8B, 1200, 4), "(0,-1)(2,-1)(3,-2)");
  EXPECT_GT(rqp::TableSize(rqp::kTableContext), 0u);
  EXPECT_GT(rqp::TableSize(rqp::kTableEnum), 0u);
  EXPECT_EQ(rqp::TableSize(rqp::kTableEep), 0u);
  int eepStarts = 0;
  for (const auto& r : server.Requests())
    if (r.size() >= 16 && r[1] == 1 && std::memcmp(r.data() + 4, "GET EEP_DATA", 12) == 0) ++eepStarts;
  // One start request for each of the four tries given to Run; the silent server never lets the
  // client get past the start.
  EXPECT_EQ(eepStarts, 4);
  EXPECT_FALSE(StartSettingsTransfer(0x8B, 1200, 1));  // synchronous: the failure is the result
}

TEST_F(PrintServerTest, EmptyDownloadIsAFailure) {
  Server(kServerA, kMacA);  // its label buffer is empty
  ASSERT_TRUE(SetTransferTarget(Udp(kServerA)));
  // A download of zero bytes reports -2 even though the server answered. Flag 0x40 asks for
  // polling in other tests, but no outcome 6 follows the failure here.
  EXPECT_EQ(Run(0x2000 | 0x40, 1000, 2), "(44,-2)");
}

TEST_F(PrintServerTest, SingleCommandsByBroadcastActOnlyOnTheirServer) {
  auto& a = Server(kServerA, kMacA);
  auto& b = Server(kServerB, kMacB);
  // The target parameter carries server B's MAC address, which is how a server that hears the
  // broadcast knows whether the command is meant for it. The new address is 192.168.1.119.
  auto param = rqp::MakeTargetParam(kMacB.data(), 0xC0A80177);
  CSockAddr broadcast(AF_INET, 0xFFFFFFFF, 19541);
  EXPECT_EQ(SendServerCommand(broadcast, rqp::kCmdSetIpAddr, param.data()), 0);
  uint32_t ipA = 0, ipB = 0;
  a.WithCore([&](psemu::PrintServerCore& c) { ipA = c.IpAddress(); });
  b.WithCore([&](psemu::PrintServerCore& c) { ipB = c.IpAddress(); });
  EXPECT_EQ(ipA, kServerA);
  EXPECT_EQ(ipB, 0xC0A80177u);
  EXPECT_EQ(b.Runs(rqp::kCmdSetIpAddr), 1);
  EXPECT_EQ(a.Runs(rqp::kCmdSetIpAddr), 0);

  struct Case {
    const char* answer;
    int result;
  };
  // An answer that begins with NG or ER is a refusal and gives 1, and "ng" counts like "NG". A
  // lone "E" is too short to be "ER", so it passes as success.
  const Case kCases[] = {{"OK", 0}, {"NG busy", 1}, {"ER", 1}, {"ng", 1}, {"E", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    a.WithCore([&](psemu::PrintServerCore& core) { core.SetCommandAnswer(c.answer); });
    auto p = rqp::MakeTargetParam(kMacA.data(), 0);
    EXPECT_EQ(SendServerCommand(Udp(kServerA), rqp::kCmdExecClearEepData, p.data()), c.result);
  }
  // The server ran the command in all five cases; the answer text changes only what the client
  // reports.
  EXPECT_EQ(a.Runs(rqp::kCmdExecClearEepData), 5);

  // No answer within the tries.
  rqp::SetTransactionTries(2);
  a.WithCore([](psemu::PrintServerCore& c) { c.SetSilent(rqp::kCmdExecRebootSystem, true); });
  auto p = rqp::MakeTargetParam(kMacA.data(), 0);
  // Silence gives -1, which keeps it apart from a refusal (1).
  EXPECT_EQ(SendServerCommand(Udp(kServerA), rqp::kCmdExecRebootSystem, p.data()), -1);
}

TEST_F(PrintServerTest, CommandTooLongForTheFieldSendsNothing) {
  auto& a = Server(kServerA, kMacA);
  std::vector<uint8_t> extra(69, 'x');  // 12 + 69 behind "SET IP_ADDR:" is more than 80
  auto p = rqp::MakeTargetParam(kMacA.data(), 0);
  // The length is checked before anything is sent, so the call fails at once and does not wait for
  // a time-out.
  EXPECT_EQ(RqpSendCommandData(Udp(kServerA), rqp::kCmdSetIpAddr, p.data(), extra.data(), extra.size(), 0, 0), -1);
  CSockAddr unknown;
  EXPECT_FALSE(unknown.SetFromText("no-such-host"));
  // An address whose name could not be resolved is turned down both for a single command and as a
  // transfer target.
  EXPECT_EQ(SendServerCommand(unknown, rqp::kCmdExecRebootSystem, p.data()), -1);
  EXPECT_FALSE(SetTransferTarget(unknown));
  // Checked last, so it covers the refused calls above together.
  EXPECT_EQ(a.Received(), 0);
}

TEST_F(PrintServerTest, CommandWithDataIsZeroFilledBehindTheText) {
  auto& a = Server(kServerA, kMacA);
  auto p = rqp::MakeTargetParam(kMacA.data(), 0x0A000001);
  const uint8_t data[5] = {9, 8, 7, 6, 5};
  EXPECT_EQ(RqpSendCommandEx(Udp(kServerA), rqp::kCmdExecRebootSystem, p.data(), data, sizeof data, 0, 0), 0);
  auto requests = a.Requests();
  ASSERT_FALSE(requests.empty());
  // The start request has its full 510 bytes although its content ends at 88 + 5 = 93. Comparing
  // all of it shows that the rest of the text field, the offset and the unused data area are zero.
  std::vector<uint8_t> expected(510, 0);
  expected[1] = 1;
  expected[3] = 1;
  std::memcpy(expected.data() + 4, "EXEC REBOOT SYSTEM:", 19);
  std::memcpy(expected.data() + 4 + 19, p.data(), p.size());
  // The low byte of the big-endian data length at 86 and 87.
  expected[87] = 5;
  std::memcpy(expected.data() + 88, data, sizeof data);
  EXPECT_EQ(Hex(requests[0]), Hex(expected));
  EXPECT_EQ(a.Runs(rqp::kCmdExecRebootSystem), 1);
}

TEST_F(PrintServerTest, UploadResendsFromTheOffsetTheServerReports) {
  auto& server = Server(kServerA, kMacA);
  // The server acknowledges the first chunk only up to byte 100, although 422 bytes were sent.
  server.WithCore([](psemu::PrintServerCore& c) { c.SetShortUploadAck(1, 100); });
  std::vector<uint8_t> label(1000);
  // A varying pattern, so that neighbouring bytes differ.
  for (size_t i = 0; i < label.size(); ++i) label[i] = static_cast<uint8_t>(i * 13);
  CSockAddr peer = Udp(kServerA);
  CSockAddr any(AF_INET, 0, 0);
  CDgramSocket socket(SOCK_DGRAM, &peer, &any);
  // The result is the size of the label; the bytes sent twice are not counted.
  ASSERT_EQ(RqpPutData(socket, rqp::kCmdSslSaveCaData, label.data(), label.size(), 1000, kOwner, 0, nullptr), 1000);
  std::vector<size_t> nextLengths;
  for (const auto& r : server.Requests())
    if (r[1] == 2) nextLengths.push_back(r.size() - 88);
  // The chunks run from 0 to 422, then from the reported offset 100 to 522, 522 to 944 and 944 to
  // 1000. The last one is 1000 - 944 = 56 bytes.
  EXPECT_EQ(nextLengths, (std::vector<size_t>{422, 422, 422, 56}));
  EXPECT_EQ(Describe(Outcomes()), "(37,-1)");
}

TEST_F(PrintServerTest, LabelUploadOverIpx) {
  auto& server = Server(kServerA, kMacA);
  // The first four bytes, 0x0000001A, are 26, the length of the whole description.
  std::vector<uint8_t> description = {0, 0, 0, 0x1A, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 2, 'T', 0};
  ASSERT_TRUE(SetLabelData(description.data(), description.size()));
  CSockAddr ipx(AF_IPX, 0, 0x4C55);
  uint8_t node[6] = {0x00, 0x00, 0xC0, 0xA8, 0x01, 0x32};
  ipx.SetIpxNode(node);
  ASSERT_TRUE(SetTransferTarget(ipx));
  // 0x20 alone uploads the EEP image; together with 0x1000 it is the label upload, command 43,
  // that reports.
  EXPECT_EQ(Run(0x1020, 3000, 3), "(43,-1)");
  bool valid = false;
  std::vector<uint8_t> stored;
  // The lambda copies the state under the server's lock, and the checks follow once it is
  // released.
  server.WithCore([&](psemu::PrintServerCore& c) {
    valid = c.LabelValid();
    stored = c.Label();
  });
  EXPECT_TRUE(valid);
  EXPECT_EQ(Hex(stored), Hex(description));
}

TEST_F(PrintServerTest, SeveralServersEachAddressedOnItsOwn) {
  auto& a = Server(kServerA, kMacA);
  auto& b = Server(kServerB, kMacB);
  // Each server gets a different mark at byte 40, so data taken from the wrong one would be
  // noticed.
  a.WithCore([](psemu::PrintServerCore& c) { c.Eep()[40] = 0xA1; });
  b.WithCore([](psemu::PrintServerCore& c) { c.Eep()[40] = 0xB2; });
  for (auto [address, expected] : {std::pair{kServerA, 0xA1}, std::pair{kServerB, 0xB2}}) {
    std::vector<uint8_t> buffer(65536);
    CSockAddr peer = Udp(address);
    CSockAddr any(AF_INET, 0, 0);
    CDgramSocket socket(SOCK_DGRAM, &peer, &any);
    ASSERT_EQ(RqpGetData(socket, rqp::kCmdGetEepData, buffer.data(), buffer.size(), 1000, nullptr, 0, nullptr), 2048);
    EXPECT_EQ(buffer[40], expected);
  }
  EXPECT_EQ(a.Runs(rqp::kCmdGetEepData), 1);
  EXPECT_EQ(b.Runs(rqp::kCmdGetEepData), 1);
}

TEST_F(PrintServerTest, CancelStopsTheRunningTransaction) {
  auto& server = Server(kServerA, kMacA);
  server.WithCore([](psemu::PrintServerCore& c) { c.SetSilent(rqp::kCmdGetContext, true); });
  ASSERT_TRUE(SetTransferTarget(Udp(kServerA)));
  SetTransferNotifyWindow(kOwner);
  // A try of 100000 machine ms is 5 real seconds at this time scale, so the four tries would last
  // about 20 seconds if the cancel had no effect.
  ASSERT_TRUE(StartSettingsTransfer(0x8B, 100000, 4));
  EXPECT_FALSE(StartSettingsTransfer(0x8B, 1000, 4));  // one run at a time
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  // Waits until the request has reached the server, so that the cancel meets a transaction in
  // progress and not a run that has yet to begin.
  ASSERT_TRUE(testing_support::WaitFor([&] { return server.Received() >= 1; }));
  rqp::CancelTransfer();
  ASSERT_TRUE(testing_support::WaitFor([] { return !IsSettingsTransferRunning(); }));
  // A cancelled transaction is posted as a failure, and the enum and EEP downloads that 0x8B also
  // asks for are not started.
  EXPECT_EQ(Describe(Outcomes()), "(0,-2)");
  SetTransferNotifyWindow(nullptr);
}

TEST_F(PrintServerTest, ProgressMessagesOfADownload) {
  Server(kServerA, kMacA);
  std::vector<uint8_t> buffer(65536);
  CSockAddr peer = Udp(kServerA);
  CSockAddr any(AF_INET, 0, 0);
  CDgramSocket socket(SOCK_DGRAM, &peer, &any);
  ASSERT_EQ(RqpGetData(socket, rqp::kCmdGetEepData, buffer.data(), buffer.size(), 1000, kOwner, 0, nullptr), 2048);
  std::string all;
  {
    std::lock_guard<std::mutex> guard(g_postedLock);
    for (const Posted& p : g_posted) all += "(" + std::to_string(p.command) + "," + std::to_string(p.value) + ")";
  }
  // A count of 0 comes first, then one post for each 512-byte chunk up to 2048, and the outcome
  // last.
  EXPECT_EQ(all, "(3,0)(3,512)(3,1024)(3,1536)(3,2048)(3,-1)");
}

TEST_F(PrintServerTest, PollingIsKeptAliveByReplies) {
  auto& server = Server(kServerA, kMacA);
  // Six busy answers, each after a whole time-out, with only two tries: every answer starts over.
  server.WithCore([](psemu::PrintServerCore& c) { c.SetBusyPolls(6); });
  ASSERT_TRUE(SetTransferTarget(Udp(kServerA)));
  EXPECT_EQ(Run(0x40, 1000, 2), "(6,-1)");
  // The busy answers all belong to one command, which the server ran once.
  EXPECT_EQ(server.Runs(rqp::kCmdPolling), 1);
}

TEST_F(PrintServerTest, OfflineTablesAreReadButTheImageIsNeverWritten) {
  // No server is started here; the core only supplies valid tables to write out as files.
  psemu::PrintServerCore core;
  const auto& t = core.Tables();
  WriteHostFile("C:\\Work\\CONTEXT.DAT", std::string(t.context.begin(), t.context.end()));
  WriteHostFile("C:\\Work\\ENUM.DAT", std::string(t.enumTable.begin(), t.enumTable.end()));
  WriteHostFile("C:\\Work\\EEP.DAT", std::string(core.Eep().begin(), core.Eep().end()));
  // Offline mode finds its files by name in the current directory.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work"));
  SetOfflineMode(true);
  SetTransferNotifyWindow(kOwner);
  // Offline the result comes back directly even though an owner window is set, so no wait is
  // needed.
  EXPECT_FALSE(StartSettingsTransfer(0x0F, 1000, 1));  // MENU.DAT is missing
  EXPECT_TRUE(StartSettingsTransfer(0x40, 1000, 1));
  EXPECT_FALSE(StartSettingsTransfer(0x20, 1000, 1));
  // Offline mode is switched off again here because neither SetUp nor TearDown resets it.
  SetOfflineMode(false);
  SetTransferNotifyWindow(nullptr);
  // Three runs in a row: the missing menu (1) fails but the EEP image (3) is still read, polling
  // (6) succeeds without a server, and the save (9) is refused.
  EXPECT_EQ(Describe(Outcomes()), "(0,-1)(2,-1)(1,-2)(3,-1)(6,-1)(9,-2)");
  EXPECT_EQ(rqp::TableSize(rqp::kTableContext), t.context.size());
  EXPECT_EQ(rqp::TableRecordSize(rqp::kTableEnum), psemu::kEnumRecordSize);
  EXPECT_EQ(rqp::TableSize(rqp::kTableEep), core.Eep().size());
  // The refused save must have left the file as it was written above.
  EXPECT_EQ(ReadHostFile("C:\\Work\\EEP.DAT"), std::string(core.Eep().begin(), core.Eep().end()));
  char out[32];
  rqp::GetItemTextById(rqp::CurrentSettingsTables(), psemu::kItemFrameType, out, sizeof out);
  EXPECT_STREQ(out, "AUTO");
}

}  // namespace
