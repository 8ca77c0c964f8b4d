// The LPR transport: the control file's names made safe, and jobs printed through the spooler to
// the emulated print server's line printer daemon, byte for byte, with the daemon's faults.
#include <string>

#include "kernel32/faults.h"
#include "lpd_receiver.h"
#include "lpr_control.h"
#include "testing/window_automation.h"
#include "transport_fixture.h"

namespace {

using namespace cvnsmon;
using testing_support::WaitFor;
using transport_test::kLprPort;

// Checks the text helpers alone, with no spooler or daemon. The file names carry the job number's
// last three digits, padded with zeros: 1234 gives 234 and 7 gives 007.
TEST(LprControl, NamesCannotAddControlLinesAndAreCutToTheirLimits) {
  // The example job: 44 bytes.
  EXPECT_EQ(LprControlFile("PC1", "sam", "memo", 1234), "HPC1\nPsam\nJmemo\nfdfA234PC1\nUdfA234PC1\nNmemo\n");
  EXPECT_EQ(LprControlFile("PC1", "sam", "memo", 1234).size(), 44u);
  EXPECT_EQ(LprFileName("cfA", 7, "PC1"), "cfA007PC1");
  // The literal is split after \x03 because a hex escape takes in every hex digit that follows;
  // unsplit, it would swallow 40000.
  EXPECT_EQ(LprFileCommand('\x03', 40000, "dfA007PC1"), "\x03" "40000 dfA007PC1\n");
  EXPECT_EQ(LprReceiveJobCommand("lp1"), "\x02lp1\n");

  struct Case { std::u16string text; size_t limit; std::string expected; };
  const std::u16string longName(150, u'd');
  // Control characters, including 0x7F and 0x85, each become one space, so a name stays on its own
  // control line. A 150-character name is cut to 99 characters in a long field and to 31 in a
  // short one.
  const Case kCases[] = {
      {u"memo\nUdfA001PC1\nlevil", kLprLongField, "memo UdfA001PC1 levil"},  // no unlink or print lines
      {u"a\rb\tc\x7f" u"d\x85" u"e", kLprLongField, "a b c d e"},
      {longName, kLprLongField, std::string(99, 'd')},
      {longName, kLprShortField, std::string(31, 'd')},
      {u"", kLprShortField, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(LprFieldText(c.text.c_str(), c.limit), c.expected);
  }
  EXPECT_EQ(LprFieldText(nullptr, kLprShortField), "");
  // In a host name the space and the newline both become underscores, since the name is also the
  // tail of the file names in the commands.
  EXPECT_EQ(LprHostText("MY PC\nX"), "MY_PC_X");
  EXPECT_EQ(LprHostText(std::string(70, 'h').c_str()), std::string(31, 'h'));
}

class LprTransportTest : public transport_test::TransportTest {
 protected:
  // Only the port's key is set up here. Each test makes its own LpdReceiver, so it can set faults
  // before the daemon starts.
  void SetUp() override {
    TransportTest::SetUp();
    Install();
    AddLprPortKey(kLprPort, "192.168.1.50", "lp1");
  }

  // The bytes one job puts on its connection.
  static std::string Expected(const std::string& data, DWORD jobId, const std::string& user, const std::string& doc) {
    std::string host = "LABELPC";
    // Built before the stream is put together, because the command ahead of the control file
    // states its size. Callers pass the document name as it looks after cleaning.
    std::string control = LprControlFile(host, user, doc, jobId);
    // The data file goes first and the control file last, each closed by a zero byte. That byte is
    // made with std::string(1, '\0') because appending the literal "\0" would add nothing.
    return LprReceiveJobCommand("lp1") + LprFileCommand('\x03', static_cast<DWORD>(data.size()),
                                                         LprFileName("dfA", jobId, host)) +
           data + std::string(1, '\0') +
           LprFileCommand('\x02', static_cast<DWORD>(control.size()), LprFileName("cfA", jobId, host)) + control +
           std::string(1, '\0');
  }

  // Counts connections that led to a print, so a test with a retry can require exactly one out of
  // two: the job neither lost nor printed twice.
  static int Printed(const std::vector<psemu::LpdJob>& jobs) {
    return static_cast<int>(std::count_if(jobs.begin(), jobs.end(), [](const psemu::LpdJob& j) { return j.Printed(); }));
  }
};

TEST_F(LprTransportTest, JobsArriveWholeOnceWithTheExactCommandsFromRotatingReservedPorts) {
  psemu::LpdReceiver lpd(server_);
  ASSERT_TRUE(lpd.Start());
  HANDLE h = MakePrinter("Label Printer", kLprPort);

  // A document name that tries to add control lines of its own.
  std::string big = Pattern(3 * 1024 * 1024 + 17, 1);
  DWORD id = PrintJob(h, big, 65536, "memo\nUdfA001LABELPC\nlevil");
  // Waits for the connection to close as well as for the job to be listed, since a job can be seen
  // while its data is still arriving.
  ASSERT_TRUE(WaitFor([&] { auto j = lpd.Jobs(); return j.size() == 1 && j[0].closed; }, std::chrono::milliseconds(60000)));
  auto jobs = lpd.Jobs();
  ASSERT_TRUE(jobs[0].Printed());
  EXPECT_EQ(jobs[0].data.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes; the size check before
  // it gives a readable number.
  EXPECT_TRUE(jobs[0].data == big);
  EXPECT_TRUE(jobs[0].raw == Expected(big, id, "User", "memo UdfA001LABELPC levil"));
  EXPECT_EQ(jobs[0].commands.size(), 3u);
  EXPECT_GE(jobs[0].sourcePort, 721);
  EXPECT_LE(jobs[0].sourcePort, 731);
  ASSERT_TRUE(WaitQueueEmpty(h));

  // Slowly and in small pieces; from the next reserved port.
  lpd.SetFaults({false, 0, false, false, 700, 2, 0, -1});
  std::string slow = Pattern(150000, 2);
  id = PrintJob(h, slow, 3000, "slow");
  ASSERT_TRUE(WaitFor([&] { auto j = lpd.Jobs(); return j.size() == 2 && j[1].closed; }, std::chrono::milliseconds(60000)));
  jobs = lpd.Jobs();
  EXPECT_TRUE(jobs[1].Printed());
  EXPECT_TRUE(jobs[1].raw == Expected(slow, id, "User", "slow"));
  // The rotation runs from 721 to 731 and wraps: after 725 comes 726, after 731 comes 721.
  EXPECT_EQ(jobs[1].sourcePort, jobs[0].sourcePort == 731 ? 721 : jobs[0].sourcePort + 1);
  ASSERT_TRUE(WaitQueueEmpty(h));

  // An empty job makes no connection.
  lpd.SetFaults({});
  PrintJob(h, "", 1, "empty");
  // The queue must drain before connections are counted, or a late connection could be missed. The
  // two counted are those of the earlier jobs.
  ASSERT_TRUE(WaitQueueEmpty(h));
  EXPECT_EQ(lpd.Connections(), 2);
}

TEST_F(LprTransportTest, EveryReservedPortInUseIsTriedTwelveTimesThenTheJobGoesLater) {
  psemu::LpdReceiver lpd(server_);
  ASSERT_TRUE(lpd.Start());
  HANDLE h = MakePrinter("Label Printer", kLprPort);
  PrintJob(h, "first", 5);
  ASSERT_TRUE(WaitFor([&] { auto j = lpd.Jobs(); return !j.empty() && j.back().closed; }, std::chrono::milliseconds(60000)));
  // Shows where the rotation stands. If this is 721, the twelve refused tries use 722 to 731, then
  // 721 and 722, and the job goes out from 723.
  int first = lpd.Jobs()[0].sourcePort;
  // Every reserved port is held elsewhere for one round: twelve tries, then a quiet retry.
  platform::faults::Arm("connect", 1, 12);
  std::string data = Pattern(40000, 3);
  PrintJob(h, data, 8192);
  ASSERT_TRUE(WaitFor([&] { auto j = lpd.Jobs(); return j.size() == 2 && j.back().closed; }, std::chrono::milliseconds(60000)));
  platform::faults::Disarm("connect");
  auto jobs = lpd.Jobs();
  EXPECT_TRUE(jobs[1].Printed());
  EXPECT_TRUE(jobs[1].data == data);
  // The twelve refused tries took the eleven ports and the first again; the connection that
  // went through took the port after those.
  EXPECT_EQ(jobs[1].sourcePort, 721 + (first - 721 + 13) % 11);
  EXPECT_TRUE(testing_support::MessageBoxesShown().empty());
}

TEST_F(LprTransportTest, RefusedQueueSendsNoDataAndTheJobGoesWholeAfterRetry) {
  psemu::LpdReceiver lpd(server_);
  psemu::LpdFaults busy;
  busy.refuseQueue = true;
  // Only the first connection is refused, so the retry meets a working daemon.
  busy.faultyConnections = 1;
  lpd.SetFaults(busy);
  ASSERT_TRUE(lpd.Start());
  // Scripted before printing, because the box comes up while the job is being sent and needs its
  // answer ready.
  testing_support::ScriptMessageBox(IDRETRY, "could not be sent");
  HANDLE h = MakePrinter("Label Printer", kLprPort);
  std::string data = Pattern(100000, 4);
  DWORD id = PrintJob(h, data, 30000, "doc");
  ASSERT_TRUE(WaitFor([&] { auto j = lpd.Jobs(); return j.size() == 2 && j[1].closed; }, std::chrono::milliseconds(60000)));
  auto jobs = lpd.Jobs();
  EXPECT_EQ(jobs[0].raw, LprReceiveJobCommand("lp1"));
  EXPECT_FALSE(jobs[0].Printed());
  EXPECT_TRUE(jobs[1].raw == Expected(data, id, "User", "doc"));
  EXPECT_EQ(Printed(jobs), 1);
  EXPECT_EQ(jobs[1].sourcePort, jobs[0].sourcePort + 1);
  // No script left over proves that the box was really shown.
  EXPECT_EQ(testing_support::UnusedMessageBoxScripts(), 0u);
}

TEST_F(LprTransportTest, ConnectionDroppedMidJobSendsTheWholeJobAgainOnANewConnection) {
  psemu::LpdReceiver lpd(server_);
  psemu::LpdFaults drop;
  // The drop comes well after the first 65536-byte write, so the retry has to send earlier writes
  // again, not just the failed one.
  drop.dropAfter = 300000;
  drop.faultyConnections = 1;
  lpd.SetFaults(drop);
  ASSERT_TRUE(lpd.Start());
  testing_support::ScriptMessageBox(IDRETRY, "could not be sent");
  HANDLE h = MakePrinter("Label Printer", kLprPort);
  std::string data = Pattern(1024 * 1024, 5);
  DWORD id = PrintJob(h, data, 65536, "doc");
  ASSERT_TRUE(WaitFor([&] { auto j = lpd.Jobs(); return j.size() == 2 && j[1].closed; }, std::chrono::milliseconds(60000)));
  auto jobs = lpd.Jobs();
  EXPECT_TRUE(jobs[0].dropped);
  EXPECT_FALSE(jobs[0].controlComplete);
  EXPECT_TRUE(jobs[1].raw == Expected(data, id, "User", "doc"));
  EXPECT_EQ(Printed(jobs), 1);
  ASSERT_TRUE(WaitQueueEmpty(h));
}

TEST_F(LprTransportTest, JobDeletedWhileSendingIsResetWithoutAControlFile) {
  psemu::LpdReceiver lpd(server_);
  // Slow reading keeps the 4 MB job under way long enough to be deleted in the middle.
  lpd.SetFaults({false, 0, false, false, 4096, 100, 0, -1});
  ASSERT_TRUE(lpd.Start());
  HANDLE h = MakePrinter("Label Printer", kLprPort);
  DWORD id = PrintJob(h, Pattern(4 * 1024 * 1024, 6), 65536);
  ASSERT_TRUE(WaitFor([&] { auto j = lpd.Jobs(); return !j.empty() && j[0].data.size() > 100000; },
                      std::chrono::milliseconds(60000)));
  ASSERT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(WaitFor([&] { auto j = lpd.Jobs(); return j[0].closed; }, std::chrono::milliseconds(60000)));
  ASSERT_TRUE(WaitQueueEmpty(h));
  auto jobs = lpd.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].dataComplete);
  // The control file follows the data, so a job cut off within its data must leave none behind.
  EXPECT_TRUE(jobs[0].control.empty());
  EXPECT_LT(jobs[0].data.size(), 4u * 1024 * 1024);
}

TEST_F(LprTransportTest, UnreachablePortsRetryWithoutAskingUntilTheJobIsDeleted) {
  psemu::LpdReceiver lpd(server_);
  // The daemon runs although no job should reach it; otherwise zero connections would prove
  // nothing.
  ASSERT_TRUE(lpd.Start());
  HANDLE h = MakePrinter("Label Printer", kLprPort);
  struct Case { const char* host; std::string queue; };
  const Case kCases[] = {{"nosuchhost", "lp1"}, {"192.168.1.50", std::string(40, 'q')}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    AddLprPortKey(kLprPort, c.host, c.queue);
    DWORD id = PrintJob(h, Pattern(20000, 12), 20000);
    // Waits until the job is printing, as deleting one still untouched in the queue would not
    // exercise the retry. The first GetJobA call only asks for the buffer size.
    ASSERT_TRUE(WaitFor([&] {
      DWORD needed = 0;
      GetJobA(h, id, 1, nullptr, 0, &needed);
      std::vector<BYTE> b(needed ? needed : 1);
      return GetJobA(h, id, 1, b.data(), needed, &needed) &&
             (reinterpret_cast<JOB_INFO_1A*>(b.data())->Status & JOB_STATUS_PRINTING);
    }));
    ASSERT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_DELETE));
    // An empty queue shows that deletion ends the retries, and it keeps this job out of the next
    // case, which rewrites the same port's key.
    ASSERT_TRUE(WaitQueueEmpty(h));
  }
  EXPECT_EQ(lpd.Connections(), 0);
  EXPECT_TRUE(testing_support::MessageBoxesShown().empty());
}

}  // namespace
