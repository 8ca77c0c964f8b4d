// The IPX job protocol: jobs printed through the spooler to the emulated print server's IPX
// socket, with the exact LmpHeader fields, and the server's busy, wait, silent, lossy and forged
// answers.
#include <string>

#include "ipx_job_receiver.h"
#include "lmp_header.h"
#include "testing/window_automation.h"
#include "transport_fixture.h"

namespace {

using testing_support::Hex;
using testing_support::WaitFor;
using transport_test::kIpxPort;

TEST(LmpHeader, FieldsAreBigEndianAndTheSequenceSkipsZero) {
  lmp::LmpHeader start;
  start.seq = 1;
  uint8_t bytes[16];
  lmp::Encode(start, bytes);
  EXPECT_EQ(Hex(bytes, 16), Hex(std::vector<uint8_t>{0x40, 0x49, 0x95, 0x06, 0x00, 0x01, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
  lmp::LmpHeader data{lmp::kMagic, lmp::kProductId, 0x1234, 0x1233, 2, 0, 904, 0x01020304};
  lmp::Encode(data, bytes);
  auto back = lmp::Decode(std::span<const uint8_t>(bytes, 16));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->seq, 0x1234);
  EXPECT_EQ(back->ack, 0x1233);
  EXPECT_EQ(back->length, 904);
  EXPECT_EQ(back->offset, 0x01020304u);
  EXPECT_EQ(bytes[12], 0x01);
  bytes[0] = 0x41;
  EXPECT_FALSE(lmp::Decode(std::span<const uint8_t>(bytes, 16)).has_value());
  EXPECT_FALSE(lmp::Decode(std::span<const uint8_t>(bytes, 15)).has_value());
  EXPECT_EQ(lmp::NextSeq(0xFFFF), 1);
  EXPECT_EQ(lmp::NextSeq(1), 2);
}

class IpxTransportTest : public transport_test::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    Install();
    // Short tries so that silence costs little; every try is still bounded.
    AddIpxPortKey(kIpxPort, server_, 3, 400);
    psemu::PrintServerOptions o;
    o.address = server_;
    o.udp = false;
    emulator_ = std::make_unique<psemu::PrintServerEmulator>(o);
    ASSERT_TRUE(emulator_->Start());
    receiver_ = std::make_unique<psemu::IpxJobReceiver>(*emulator_, foreign_);
  }
  void TearDown() override {
    receiver_.reset();
    emulator_.reset();
    TransportTest::TearDown();
  }

  bool WaitEnded(size_t jobs, std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    return WaitFor([&] { auto j = receiver_->Jobs(); return j.size() == jobs && j.back().ended; }, timeout);
  }

  std::vector<psemu::IpxLogEntry> Requests(bool withStatus = false) {
    std::vector<psemu::IpxLogEntry> out;
    for (auto& e : receiver_->Log())
      if (e.request && (withStatus || e.header.type != lmp::kStatus)) out.push_back(e);
    return out;
  }

  static std::string Data(const psemu::IpxJob& j) { return std::string(j.data.begin(), j.data.end()); }

  std::unique_ptr<psemu::PrintServerEmulator> emulator_;
  std::unique_ptr<psemu::IpxJobReceiver> receiver_;
};

TEST_F(IpxTransportTest, JobArrivesWholeOnceWithTheExactHeaders) {
  HANDLE h = MakePrinter("Label Printer", kIpxPort);
  std::string big = Pattern(2 * 1024 * 1024 + 5000, 1);
  PrintJob(h, big, 65536);
  ASSERT_TRUE(WaitEnded(1));
  auto jobs = receiver_->Jobs();
  EXPECT_TRUE(Data(jobs[0]) == big);
  EXPECT_FALSE(jobs[0].cancelled);
  EXPECT_EQ(jobs[0].sockets.size(), 1u);

  auto log = Requests();
  ASSERT_GE(log.size(), 3u);
  uint8_t start[16];
  lmp::Encode(log[0].header, start);
  EXPECT_EQ(Hex(start, 16), Hex(std::vector<uint8_t>{0x40, 0x49, 0x95, 0x06, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Data follows without a gap or a repeat; each packet's sequence number is the one before it
  // plus one (a type 1 advances it, an answered type 2 is answered with the next), and carries the
  // acknowledgement of the last answered request.
  uint32_t offset = 0;
  uint16_t seq = 1, ack = lmp::kNoAck;
  size_t ones = 0, twos = 0;
  for (size_t i = 1; i + 1 < log.size(); ++i) {
    const lmp::LmpHeader& d = log[i].header;
    SCOPED_TRACE(i);
    ASSERT_TRUE(d.type == lmp::kData || d.type == lmp::kDataReply);
    EXPECT_EQ(d.offset, offset);
    EXPECT_EQ(d.seq, seq);
    EXPECT_EQ(d.ack, ack);
    EXPECT_LE(d.length, 2048u);
    EXPECT_EQ(d.result, 0);
    offset += d.length;
    if (d.type == lmp::kDataReply) ack = seq, ++twos;
    else ++ones;
    seq = lmp::NextSeq(seq);
  }
  EXPECT_EQ(offset, big.size());
  // A window of 4096 in 2048-byte packets: one without and one with a reply, and the last
  // chunk of every write asks for one. The job's last write of 5000 bytes: 2048 + 2048 + 904.
  EXPECT_EQ(twos, ones + 1);
  EXPECT_EQ(log[log.size() - 2].header.length, 904);
  EXPECT_EQ(log[log.size() - 3].header.length, 2048);
  EXPECT_EQ(log[log.size() - 3].header.type, lmp::kDataReply);
  const lmp::LmpHeader& end = log.back().header;
  EXPECT_EQ(end.type, lmp::kEnd);
  EXPECT_EQ(end.seq, seq);
  EXPECT_EQ(end.ack, ack);
  EXPECT_EQ(end.length, 0);
  ASSERT_TRUE(WaitQueueEmpty(h));

  // Slowly, with a small window and small packets.
  psemu::IpxFaults small;
  small.window = 700;
  small.largest = 300;
  small.replyDelayMs = 40;
  receiver_->SetFaults(small);
  std::string slow = Pattern(120000, 2);
  PrintJob(h, slow, 4000);
  ASSERT_TRUE(WaitEnded(2));
  EXPECT_TRUE(Data(receiver_->Jobs()[1]) == slow);
  uint16_t socket = receiver_->Jobs()[1].sockets[0];
  for (auto& e : Requests()) {
    if (e.clientSocket == socket && (e.header.type == lmp::kData || e.header.type == lmp::kDataReply)) {
      EXPECT_LE(e.header.length, 300u);
    }
  }
}

TEST_F(IpxTransportTest, BusyServerIsAskedAgainWithGrowingPausesUntilItTakesTheJob) {
  psemu::IpxFaults f;
  f.busyStarts = 2;       // busy at the start
  f.unusableStarts = 1;   // then a start without a window: as busy
  f.busyReplies = 4;      // then busy in the middle
  f.zeroWindows = 2;      // then windows of nothing
  receiver_->SetFaults(f);
  HANDLE h = MakePrinter("Label Printer", kIpxPort);
  std::string data = Pattern(300000, 3);
  PrintJob(h, data, 65536);
  ASSERT_TRUE(WaitEnded(1));
  auto jobs = receiver_->Jobs();
  EXPECT_TRUE(Data(jobs[0]) == data);
  EXPECT_EQ(receiver_->Requests(lmp::kStart), 4);
  // Each busy answer and each empty window is followed by an empty request for a new window.
  EXPECT_EQ(receiver_->Requests(lmp::kEmpty), 6);
  EXPECT_TRUE(testing_support::MessageBoxesShown().empty());
}

TEST_F(IpxTransportTest, SilenceMidJobReopensTheSocketAndTheJobContinuesAtItsOffset) {
  psemu::IpxFaults f;
  f.silentAfter = 500000;
  f.silentRequests = 6;
  receiver_->SetFaults(f);
  HANDLE h = MakePrinter("Label Printer", kIpxPort);
  std::string data = Pattern(1024 * 1024, 4);
  PrintJob(h, data, 65536);
  ASSERT_TRUE(WaitEnded(1));
  auto jobs = receiver_->Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(Data(jobs[0]) == data);
  // One start only: the job went on from a new socket, not from its beginning.
  EXPECT_EQ(receiver_->Requests(lmp::kStart), 1);
  ASSERT_GE(jobs[0].sockets.size(), 2u);
  uint16_t second = jobs[0].sockets[1];
  for (auto& e : Requests()) {
    if (e.clientSocket != second || e.header.type == lmp::kStatus) continue;
    EXPECT_GE(e.header.offset, 458752u);  // the write whose data went unanswered, and on
    EXPECT_EQ(e.header.offset % 65536, 0u);
    break;
  }
}

TEST_F(IpxTransportTest, LostPacketIsSentAgainFromWhereTheServerSaysItsDataStops) {
  psemu::IpxFaults f;
  f.dropDataPacket = 7;
  receiver_->SetFaults(f);
  HANDLE h = MakePrinter("Label Printer", kIpxPort);
  std::string data = Pattern(200000, 5);
  PrintJob(h, data, 65536);
  ASSERT_TRUE(WaitEnded(1));
  EXPECT_TRUE(Data(receiver_->Jobs()[0]) == data);
  bool errorReply = false;
  for (auto& e : receiver_->Log())
    if (!e.request && e.header.result == lmp::kError) {
      errorReply = true;
      EXPECT_EQ(e.header.offset, 6u * 2048);
    }
  EXPECT_TRUE(errorReply);
}

TEST_F(IpxTransportTest, ErrorReplyNamingAnOffsetOutsideTheJobFailsTheWritePlainly) {
  psemu::IpxFaults f;
  f.wildErrorReplies = 1;
  receiver_->SetFaults(f);
  HANDLE h = MakePrinter("Label Printer", kIpxPort);
  std::string data = Pattern(200000, 11);
  PrintJob(h, data, 65536);
  // The first write failed and was offered again from where it began, the job's start: the job
  // starts again on the server, and no data went to the offset the reply named.
  ASSERT_TRUE(WaitFor([&] { auto j = receiver_->Jobs(); return j.size() == 2 && j[1].ended; },
                      std::chrono::milliseconds(60000)));
  auto jobs = receiver_->Jobs();
  EXPECT_FALSE(jobs[0].ended);
  EXPECT_TRUE(Data(jobs[1]) == data);
  for (auto& e : Requests()) {
    if (e.header.type == lmp::kData || e.header.type == lmp::kDataReply) {
      EXPECT_LT(e.header.offset, data.size());
    }
  }
}

TEST_F(IpxTransportTest, WaitRepliesAreFollowedForAWhileButNeverForEver) {
  psemu::IpxFaults f;
  f.waitReplies = 3;
  receiver_->SetFaults(f);
  HANDLE h = MakePrinter("Label Printer", kIpxPort);
  std::string data = Pattern(100000, 6);
  PrintJob(h, data, 65536);
  ASSERT_TRUE(WaitEnded(1));
  EXPECT_TRUE(Data(receiver_->Jobs()[0]) == data);
  ASSERT_TRUE(WaitQueueEmpty(h));

  // A server that answers "wait" to the end of the job for ever: EndDocPort gives up after 30 s.
  f = {};
  f.waitForeverAtEnd = true;
  receiver_->SetFaults(f);
  PrintJob(h, Pattern(5000, 7), 5000);
  ASSERT_TRUE(WaitQueueEmpty(h, std::chrono::milliseconds(20000)));
  EXPECT_FALSE(receiver_->Jobs()[1].ended);
  int ends = receiver_->Requests(lmp::kEnd);
  EXPECT_GE(ends, 20);  // about one a second for 30 s
  EXPECT_LE(ends, 40);
}

TEST_F(IpxTransportTest, RepliesFromAnotherNodeAreIgnored) {
  psemu::IpxFaults f;
  f.forgedFirst = true;
  receiver_->SetFaults(f);
  HANDLE h = MakePrinter("Label Printer", kIpxPort);
  std::string data = Pattern(300000, 8);
  PrintJob(h, data, 65536);
  ASSERT_TRUE(WaitEnded(1));
  EXPECT_TRUE(Data(receiver_->Jobs()[0]) == data);
  // The forged start's 16-byte window and the forged error replies were not taken.
  for (auto& e : Requests()) {
    if (e.header.type == lmp::kData) {
      EXPECT_EQ(e.header.length, 2048u);
    }
  }
  EXPECT_EQ(receiver_->Requests(lmp::kStart), 1);
  ASSERT_TRUE(WaitQueueEmpty(h));

  // Only another node answers: the writes fail within their tries and the job waits in the
  // spooler until the server itself answers again.
  f = {};
  f.foreignOnly = true;
  receiver_->SetFaults(f);
  std::string second = Pattern(50000, 9);
  PrintJob(h, second, 65536);
  ASSERT_TRUE(WaitFor([&] { return receiver_->Requests(lmp::kStatus) >= 6; }, std::chrono::milliseconds(30000)));
  EXPECT_EQ(receiver_->Jobs().size(), 1u);
  receiver_->SetFaults({});
  ASSERT_TRUE(WaitEnded(2));
  EXPECT_TRUE(Data(receiver_->Jobs()[1]) == second);
}

TEST_F(IpxTransportTest, JobDeletedMidJobIsCancelledOnTheServer) {
  psemu::IpxFaults f;
  f.replyDelayMs = 60;
  receiver_->SetFaults(f);
  HANDLE h = MakePrinter("Label Printer", kIpxPort);
  DWORD id = PrintJob(h, Pattern(4 * 1024 * 1024, 10), 65536);
  ASSERT_TRUE(WaitFor([&] { auto j = receiver_->Jobs(); return !j.empty() && j[0].received > 100000; },
                      std::chrono::milliseconds(60000)));
  ASSERT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(WaitFor([&] { return receiver_->Jobs()[0].cancelled; }, std::chrono::milliseconds(60000)));
  ASSERT_TRUE(WaitQueueEmpty(h));
  EXPECT_FALSE(receiver_->Jobs()[0].ended);
  EXPECT_LT(receiver_->Jobs()[0].received, 4u * 1024 * 1024);
}

}  // namespace
