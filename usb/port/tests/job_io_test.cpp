// Job I/O of a port over the fake printer: write rounds, the read thread, ReadPort, EndDocPort.
#include "monitor_fixture.h"

using namespace usbport_test;
namespace pc = port_control;

namespace {

// Runs print jobs against the fake printer and checks which bytes arrive, which counts and errors
// come back, and when the read thread takes replies. Begin leaves a started job on the port; the
// tests script the printer's rounds, status or reply, then write and read through the handle. The
// reader works on its own thread, so its effects are awaited with WaitFor or LetReaderRun instead
// of being checked at once. TearDown ends the job and destroys the monitor before the base class
// cleans up the machine.
class JobTest : public MonitorTest {
 protected:
  void Begin(const MonitorBuild& build = kNtBuild, uint32_t cls = kOwnClass) {
    printer = bus->Plug(kPath1, u"VR-1180", u"A12345678", cls);
    m = Make(build);
    ASSERT_TRUE(m->OpenPort(U16(kPort1), &h));
    ASSERT_TRUE(m->StartDocPort(h));
  }
  void TearDown() override {
    // A test that has already reset the monitor itself has nothing left to end here.
    if (m) {
      m->EndDocPort(h);
      m->ClosePort(h);
      m.reset();
    }
    MonitorTest::TearDown();
  }
  // Returns once the read thread has been round its loop at least once since the call.
  void LetReaderRun() {
    ASSERT_TRUE(SetPoll(*m, h, 80));
    ASSERT_TRUE(SetPoll(*m, h, 80));
  }
  std::shared_ptr<FakePrinter> printer;
  std::unique_ptr<UsbMonitor> m;
  HANDLE h = nullptr;
};

// The added i / 251 keeps the bytes from repeating every 256. Byte 0 is 0 but byte 256 is 1 and
// byte 65536 is 5, so a lost, doubled or swapped round shows up in a comparison.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

}  // namespace

TEST_F(JobTest, SecondStartIsBusy) {
  Begin();
  EXPECT_FALSE(m->StartDocPort(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  BYTE b[] = {9};
  DWORD written = 0;
  // The refused second start must leave the running job usable.
  EXPECT_TRUE(m->WritePort(h, b, 1, &written));
  EXPECT_EQ(printer->received, std::vector<uint8_t>{9});
}

TEST_F(JobTest, LargeJobArrivesWholeInRoundsTheDriverTakes) {
  Begin();
  // 3145745 bytes: 48 full rounds of 65536 and 17 bytes more, so at least 49 rounds. The fake
  // fails any longer transfer.
  auto data = Pattern(3 * 1024 * 1024 + 17);
  DWORD written = 0;
  ASSERT_TRUE(m->WritePort(h, data.data(), static_cast<DWORD>(data.size()), &written));
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(printer->received == data);
  for (DWORD n : printer->roundSizes) EXPECT_LE(n, 65536u);
}

TEST_F(JobTest, WriteRoundsReportWhatReallyWent) {
  struct Case {
    const char* name;
    std::vector<std::pair<DWORD, bool>> rounds;
    DWORD size;
    BOOL ok;
    DWORD written;
  };
  // A timed-out round is no failure as long as it moved bytes; the write goes on with the rest. It
  // fails when a round moves nothing, and reports what went before. In the last row the second
  // round takes the remaining 2000 bytes but still ends timed out: all 3000 are gone, so the
  // answer is TRUE.
  const Case kCases[] = {
      {"slow printer is fed", {{1000, true}, {1000, true}, {1000, true}}, 3000, TRUE, 3000},
      {"partial then stall", {{1000, true}, {0, true}}, 3000, FALSE, 1000},
      {"stall at once", {{0, true}}, 3000, FALSE, 0},
      {"last bytes went in a timed-out round", {{1000, false}, {2000, true}}, 3000, TRUE, 3000},
  };
  Begin();
  // All rows share one job and the printer's received bytes add up, so each row is compared from
  // this offset.
  size_t sent = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printer->rounds = c.rounds;
    auto data = Pattern(c.size);
    // No row expects 12345, so a match shows that the count was set, even to 0.
    DWORD written = 12345;
    SetLastError(0);
    EXPECT_EQ(m->WritePort(h, data.data(), c.size, &written), c.ok);
    EXPECT_EQ(written, c.written);
    if (!c.ok) {
      EXPECT_NE(GetLastError(), 0u);
      // The port still reports itself connected, so a stall must not be told as busy or as a
      // device that left.
      EXPECT_NE(GetLastError(), pc::kStatusPortBusy);
      EXPECT_NE(GetLastError(), pc::kStatusDeviceGone);
    }
    // Must hold before the comparison below, which would otherwise read past the end of the
    // received bytes.
    ASSERT_EQ(printer->received.size(), sent + c.written);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.written, printer->received.begin() + sent));
    sent += c.written;
    printer->rounds.clear();
  }
}

TEST_F(JobTest, SpoolerRetryAfterAStallLosesAndDoublesNothing) {
  Begin();
  auto data = Pattern(10000);
  printer->rounds = {{4000, true}, {0, true}};
  DWORD done = 0, written = 0;
  EXPECT_FALSE(m->WritePort(h, data.data(), 10000, &written));
  done += written;
  // The first call reports 4000 of 10000. The retry starts at that offset with 6000 bytes, and as
  // the scripted rounds are used up the printer takes them all. Too low a count would print bytes
  // twice, too high a one would skip some.
  ASSERT_TRUE(m->WritePort(h, data.data() + done, 10000 - done, &written));
  done += written;
  EXPECT_EQ(done, 10000u);
  EXPECT_TRUE(printer->received == data);
}

TEST_F(JobTest, OwnClassWritesFailWhenTheDeviceLeft) {
  Begin();
  BYTE b[4] = {1, 2, 3, 4};
  DWORD written = 9;
  // A partial round on a port that is no longer connected ends with the port gone.
  printer->rounds = {{2, true}};
  printer->portStatus = 0;
  EXPECT_FALSE(m->WritePort(h, b, 4, &written));
  EXPECT_EQ(GetLastError(), pc::kStatusDeviceGone);
  // The two bytes that went before the port was found gone still count.
  EXPECT_EQ(written, 2u);
  // Known disconnected: nothing is sent.
  EXPECT_FALSE(m->WritePort(h, b, 4, &written));
  EXPECT_EQ(GetLastError(), pc::kStatusDeviceGone);
  EXPECT_EQ(written, 0u);
  // The rescan saw it leave: a write fault, and the read thread reports a read fault.
  bus->Unplug(kPath1);
  m->RescanNow();
  EXPECT_FALSE(m->WritePort(h, b, 4, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
  // The read thread notices the loss in its own time, so ReadPort is repeated until it reports the
  // fault.
  EXPECT_TRUE(testing_support::WaitFor([&] {
    BYTE r[8];
    DWORD got = 0;
    return !m->ReadPort(h, r, 8, &got) && GetLastError() == ERROR_READ_FAULT;
  }));
}

// With the port status at 0 the own class refuses to send, while this class sends and succeeds.
// The status does matter here when a round moves nothing, as the last test shows.
TEST_F(JobTest, GenericClassIgnoresThePortStatusOnWrite) {
  Begin(kNtBuild, kGenericClass);
  printer->portStatus = 0;
  BYTE b[4] = {1, 2, 3, 4};
  DWORD written = 0;
  EXPECT_TRUE(m->WritePort(h, b, 4, &written));
  EXPECT_EQ(written, 4u);
}

TEST_F(JobTest, RepliesAreReadOnlyAfterAWrite) {
  Begin();
  printer->reply = Pattern(32);
  LetReaderRun();
  // The reader has been round its loop with a reply waiting and has not touched the read pipe; the
  // write below is what lets it start.
  EXPECT_EQ(printer->reads, 0);
  BYTE b[1] = {0x1B};
  DWORD written = 0;
  ASSERT_TRUE(m->WritePort(h, b, 1, &written));
  std::vector<uint8_t> got;
  EXPECT_TRUE(testing_support::WaitFor([&] {
    BYTE r[64];
    DWORD n = 0;
    // A successful ReadPort may bring no bytes yet, so the pieces are gathered until all 32 are
    // there. At 16 bytes a read at most, that takes two reads or more.
    if (m->ReadPort(h, r, sizeof r, &n)) got.insert(got.end(), r, r + n);
    return got.size() >= 32;
  }));
  EXPECT_TRUE(got == Pattern(32));
  for (DWORD n : printer->readSizes) EXPECT_LE(n, 16u);
}

TEST_F(JobTest, DebugNoReadNeverReads) {
  // Set before Begin makes the monitor, so the value is there from its start.
  SetDword(kNtMonitor, u"DebugNoRead", 1);
  Begin();
  printer->reply = Pattern(32);
  BYTE b[1] = {0x1B};
  DWORD written = 0;
  ASSERT_TRUE(m->WritePort(h, b, 1, &written));
  LetReaderRun();
  BYTE r[64];
  DWORD n = 5;
  // With reading switched off ReadPort still succeeds and sets the count to 0.
  EXPECT_TRUE(m->ReadPort(h, r, sizeof r, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(printer->reads, 0);
}

TEST_F(JobTest, ReadBufferHoldsAtMost1024Bytes) {
  Begin();
  printer->reply = Pattern(1500);
  BYTE b[1] = {0};
  DWORD written = 0;
  ASSERT_TRUE(m->WritePort(h, b, 1, &written));
  ASSERT_TRUE(SetPoll(*m, h, 80));
  // The reader fills the buffer to 1024 and leaves 476 of the 1500 bytes in the printer. Taking
  // 1000 leaves 24, so the 476 then fit and the printer runs empty.
  EXPECT_TRUE(testing_support::WaitFor([&] { return Buffered(*m, h) == 1024; }));
  // Another turn of the loop with a full buffer shows that the reader holds back instead of
  // dropping or overwriting bytes.
  LetReaderRun();
  EXPECT_EQ(Buffered(*m, h), 1024u);
  EXPECT_EQ(printer->reply.size(), 1500u - 1024u);
  std::vector<BYTE> r(1000);
  DWORD n = 0;
  ASSERT_TRUE(m->ReadPort(h, r.data(), 1000, &n));
  EXPECT_EQ(n, 1000u);
  EXPECT_TRUE(testing_support::WaitFor([&] { return printer->reply.empty(); }));
  EXPECT_TRUE(std::equal(r.begin(), r.end(), Pattern(1500).begin()));
}

TEST_F(JobTest, EndDocPortEndsTheReaderAndClosesTheDevice) {
  Begin();
  BYTE b[1] = {0};
  DWORD written = 0;
  ASSERT_TRUE(m->WritePort(h, b, 1, &written));
  EXPECT_TRUE(m->EndDocPort(h));
  // Taken after EndDocPort returned: if the thread outlived that call, the number could still
  // rise.
  int reads = printer->reads;
  // Not started: every control answers FALSE, writes are refused, the reader is gone.
  EXPECT_FALSE(SetPoll(*m, h, 100));
  EXPECT_FALSE(m->WritePort(h, b, 1, &written));
  EXPECT_EQ(printer->reads, reads);
  EXPECT_TRUE(m->EndDocPort(h));
  ASSERT_TRUE(m->StartDocPort(h));
  // The second job opened the device anew instead of using the first job's handle.
  EXPECT_EQ(printer->opens, 2);
}

TEST_F(JobTest, ARoundThatMovesNothingOnAPortThatWentEndsWithThePortGone) {
  struct Case {
    uint32_t cls;
    DWORD portStatus;
    DWORD error;
  };
  // The connected bit decides: without it the error is device gone, even with the enabled bit set
  // as in the third row; with it the same empty round is a plain timeout.
  const Case kCases[] = {
      {kOwnClass, 0, pc::kStatusDeviceGone},
      {kOwnClass, pc::kPortEnabled | pc::kPortConnected, ERROR_TIMEOUT},
      {kGenericClass, pc::kPortEnabled, pc::kStatusDeviceGone},
      {kGenericClass, pc::kPortEnabled | pc::kPortConnected, ERROR_TIMEOUT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.cls) + " " + std::to_string(c.portStatus));
    Begin(kNtBuild, c.cls);
    // Unplugged after the job started: the port looked connected at StartDocPort.
    printer->portStatus = c.portStatus;
    printer->rounds = {{0, true}};
    BYTE b[4] = {1, 2, 3, 4};
    DWORD written = 9;
    EXPECT_FALSE(m->WritePort(h, b, 4, &written));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(written, 0u);
    m->EndDocPort(h);
    m->ClosePort(h);
    // Leaves m null, so TearDown does not end the last job a second time.
    m.reset();
    bus = std::make_shared<FakeBus>();
  }
}
