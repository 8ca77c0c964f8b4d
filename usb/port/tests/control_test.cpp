// The control channel of GetPrinterDataFromPort on USB ports.
#include "monitor_fixture.h"

using namespace usbport_test;
namespace pc = port_control;

namespace {

// Drives GetPrinterDataFromPort on a port backed by a fake printer and compares the answer, the
// returned count and the codes that reached the driver. Begin plugs the printer, then makes the
// monitor, opens the port and, unless told otherwise, starts a job; End undoes this in reverse
// order. Between the two a test scripts the printer's fields and asks through the handle. A failed
// assertion inside Begin leaves Begin alone, not the test that called it.
class ControlTest : public MonitorTest {
 protected:
  void Begin(const MonitorBuild& build, uint32_t cls, bool start = true) {
    printer = bus->Plug(kPath1, u"VR-1180", u"A12345678", cls);
    m = Make(build);
    ASSERT_TRUE(m->OpenPort(U16(kPort1), &h));
    if (start) {
      ASSERT_TRUE(m->StartDocPort(h));
    }
  }
  void End() {
    m->EndDocPort(h);
    m->ClosePort(h);
    m.reset();
    // A new bus is needed before the next Begin: Plug on a known path hands back the old printer
    // and keeps the old node's interface class, so a second round with another class would still
    // run with the first.
    bus = std::make_shared<FakeBus>();
  }
  std::shared_ptr<FakePrinter> printer;
  std::unique_ptr<UsbMonitor> m;
  HANDLE h = nullptr;
};

}  // namespace

// Runs ten ids through two interface classes and three states: 0 is an open port with no job, 1 a
// started one, 2 a started one asked with the value-name flag set. For example 0x1B2000 is refused
// on the own class and never reaches the driver, but on the generic class it answers TRUE and is
// passed on once.
TEST_F(ControlTest, IdsByPortKind) {
  struct Case {
    DWORD id;
    BOOL notStarted, valueName, own, generic;
    bool passedOwn, passedGeneric;
  };
  const Case kCases[] = {
      {pc::kParQueryDeviceId, FALSE, FALSE, TRUE, TRUE, true, true},
      {pc::kParQueryDeviceIdSize, FALSE, FALSE, TRUE, TRUE, true, true},
      {pc::kGetConfigDescriptor, FALSE, FALSE, TRUE, TRUE, true, true},
      {pc::kResetDevice, FALSE, FALSE, TRUE, TRUE, true, true},
      {pc::kResetPipe, FALSE, FALSE, TRUE, TRUE, true, true},
      {pc::kReserved, FALSE, FALSE, TRUE, TRUE, false, false},
      {pc::kSetTimeouts, FALSE, FALSE, TRUE, TRUE, false, false},
      {pc::kAbortIo, FALSE, FALSE, TRUE, TRUE, false, false},
      {pc::kGetConfigDescriptorSize, FALSE, FALSE, FALSE, TRUE, false, true},
      {0x1B2000, FALSE, FALSE, FALSE, TRUE, false, true},
  };
  for (uint32_t cls : {kOwnClass, kGenericClass})
    for (int state = 0; state < 3; ++state) {
      Begin(kNtBuild, cls, state != 0);
      for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.id) + " class " + std::to_string(cls) + " state " + std::to_string(state));
        // The counts below are exact, so codes left by the case before must go first.
        printer->controls.clear();
        BYTE out[8]{};
        DWORD got = 0;
        BOOL expected = state == 0 ? c.notStarted : state == 1 ? (cls == kOwnClass ? c.own : c.generic) : c.valueName;
        EXPECT_EQ(m->GetPrinterDataFromPort(h, c.id, state == 2, nullptr, 0, out, sizeof out, &got), expected);
        // In states 0 and 2 the id must not reach the driver. In state 1 a TRUE answer does not
        // imply that it did: kSetTimeouts, kAbortIo and kReserved succeed without being passed on.
        bool passed = state == 1 && (cls == kOwnClass ? c.passedOwn : c.passedGeneric);
        // Counts this id alone, so other codes the monitor may send to the printer do not disturb
        // the check.
        EXPECT_EQ(std::count(printer->controls.begin(), printer->controls.end(), c.id), passed ? 1 : 0);
      }
      End();
    }
}

TEST_F(ControlTest, PortStatusIsPassedWithTheDriversCount) {
  Begin(kNtBuild, kOwnClass);
  // Differs from the fake's default, which also has the enabled bit, so the value read back must
  // come from the printer.
  printer->portStatus = pc::kPortConnected;
  BYTE out[4]{};
  DWORD got = 0;
  ASSERT_TRUE(m->GetPrinterDataFromPort(h, pc::kGetPortStatus, false, nullptr, 0, out, 4, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(byte_io::LoadLE<uint32_t>(out), pc::kPortConnected);
  printer->portStatusFails = true;
  // The fake driver answers TRUE with a count of 0 when the hub cannot answer. The monitor hands
  // on both, and the 4 left in got by the first call must be overwritten.
  EXPECT_TRUE(m->GetPrinterDataFromPort(h, pc::kGetPortStatus, false, nullptr, 0, out, 4, &got));
  EXPECT_EQ(got, 0u);
  End();
}

// One status byte is built from two queries, the port's and the printer's. A failed port query
// still gives TRUE, with 0xC0; a failed printer query gives FALSE, with 0x40. Each row sets all
// three scripted fields, so one job can serve them all.
TEST_F(ControlTest, ParallelStatusByte) {
  struct Case {
    const char* name;
    DWORD port;
    bool portFails;
    // Kept signed because a negative number makes the fake's printer status query fail.
    int printer;
    BOOL ok;
    BYTE status;
  };
  const Case kCases[] = {
      {"ready", pc::kPortEnabled | pc::kPortConnected, false, pc::kPrinterSelect | pc::kPrinterNotError, TRUE, 0x80},
      {"paper empty", pc::kPortEnabled | pc::kPortConnected, false, pc::kPrinterSelect | pc::kPrinterPaperEmpty, TRUE,
       0x84},
      {"not selected", pc::kPortEnabled | pc::kPortConnected, false, pc::kPrinterNotError, TRUE, 0x00},
      {"disabled", pc::kPortConnected, false, pc::kPrinterSelect, TRUE, 0x88},
      {"disconnected", 0, false, pc::kPrinterSelect, TRUE, 0xA8},
      {"port query fails", 0, true, pc::kPrinterSelect, TRUE, 0xC0},
      {"printer query fails", pc::kPortEnabled | pc::kPortConnected, false, -1, FALSE, 0x40},
  };
  Begin(kNtBuild, kOwnClass);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printer->portStatus = c.port;
    printer->portStatusFails = c.portFails;
    printer->printerStatus = c.printer;
    // 0xFF is no row's expected status, so a match proves that the byte was written.
    BYTE out = 0xFF;
    DWORD got = 0;
    EXPECT_EQ(m->GetPrinterDataFromPort(h, pc::kParQueryInformation, false, nullptr, 0, &out, 1, &got), c.ok);
    // The count is 1 even in the row that answers FALSE: the status byte is delivered along with
    // the failure.
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(out, c.status);
  }
  End();
}

TEST_F(ControlTest, SoftResetReadsOnlyTheInputGiven) {
  Begin(kNtBuild, kOwnClass);
  struct Case {
    std::vector<BYTE> in;
    BOOL ok;
  };
  // The first byte must be 1 and the second, if given, 0. A third is ignored, so {1, 0, 7} passes
  // while {1, 1} fails. Empty input goes in as a null pointer with size 0 and is refused.
  const Case kCases[] = {{{1}, TRUE}, {{1, 0}, TRUE}, {{1, 0, 7}, TRUE}, {{1, 1}, FALSE}, {{0}, FALSE}, {{}, FALSE}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing_support::Hex(c.in));
    printer->controls.clear();
    // The input lives exactly as long as it says, so a longer read would be seen by the sanitizer.
    std::unique_ptr<BYTE[]> in(c.in.empty() ? nullptr : new BYTE[c.in.size()]);
    if (!c.in.empty()) std::copy(c.in.begin(), c.in.end(), in.get());
    DWORD got = 0;
    EXPECT_EQ(m->GetPrinterDataFromPort(h, pc::kParSetInformation, false, in.get(),
                                        static_cast<DWORD>(c.in.size()), nullptr, 0, &got),
              c.ok);
    // Here the whole list is counted: a refused input must send the driver nothing it would
    // record.
    EXPECT_EQ(printer->controls.size(), c.ok ? 1u : 0u);
  }
  End();
}

TEST_F(ControlTest, APortNotStartedSaysNothingEvenOfBadBuffers) {
  Begin(kNtBuild, kOwnClass, false);
  DWORD got = 0;
  // A marker error. Still finding 1234 after the call shows that a port without a job fails
  // without setting an error of its own.
  SetLastError(1234);
  EXPECT_FALSE(m->GetPrinterDataFromPort(h, pc::kBytesBuffered, false, nullptr, 4, nullptr, 4, &got));
  EXPECT_EQ(GetLastError(), 1234u);
  ASSERT_TRUE(m->StartDocPort(h));
  // The same arguments, null pointers with a size of 4, are reported as invalid once the job is
  // started, so the started check comes before the buffer check.
  EXPECT_FALSE(m->GetPrinterDataFromPort(h, pc::kBytesBuffered, false, nullptr, 4, nullptr, 4, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  End();
}

// The output size must be exactly four here: 8 is refused although the count would fit.
TEST_F(ControlTest, BytesBufferedNeedsFourBytes) {
  Begin(kNtBuild, kOwnClass);
  BYTE out[8]{};
  DWORD got = 9;
  EXPECT_TRUE(m->GetPrinterDataFromPort(h, pc::kBytesBuffered, false, nullptr, 0, out, 4, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(byte_io::LoadLE<uint32_t>(out), 0u);
  EXPECT_FALSE(m->GetPrinterDataFromPort(h, pc::kBytesBuffered, false, nullptr, 0, out, 8, &got));
  End();
}

TEST_F(ControlTest, PollIntervalAndReadWait) {
  struct Case {
    // A pointer, so that the trace text can tell the two builds apart by address.
    const MonitorBuild* build;
    DWORD n;
    DWORD inSize;
    BOOL ok;
    DWORD poll, wait;
  };
  // Out-of-range numbers still answer TRUE but leave the interval at 300: NT takes 800 and not
  // 801, 9x takes 500 and not 600. The number 1 changes the read wait instead, to 2500 on NT and
  // 400 on 9x. Three bytes of input are too few and change nothing.
  const Case kCases[] = {
      {&kNtBuild, 50, 4, TRUE, 300, 500},   {&kNtBuild, 1, 4, TRUE, 300, 2500},
      {&kNtBuild, 800, 4, TRUE, 800, 500},  {&kNtBuild, 801, 4, TRUE, 300, 500},
      {&kNtBuild, 100, 3, FALSE, 300, 500}, {&k9xBuild, 500, 4, TRUE, 500, 500},
      {&k9xBuild, 600, 4, TRUE, 300, 500},  {&k9xBuild, 1, 4, TRUE, 300, 400},
      {&k9xBuild, 0, 4, TRUE, 300, 500},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.build == &kNtBuild ? "nt " : "9x ") + std::to_string(c.n));
    // Each row gets a new monitor, so its expected numbers start from the defaults and not from
    // the row before.
    Begin(*c.build, kOwnClass);
    BYTE in[4];
    byte_io::StoreLE<uint32_t>(in, c.n);
    DWORD got = 0;
    EXPECT_EQ(m->GetPrinterDataFromPort(h, pc::kSetPollInterval, false, in, c.inSize, nullptr, 0, &got), c.ok);
    EXPECT_EQ(m->PollIntervalOf(U16(kPort1)), c.poll);
    EXPECT_EQ(m->ReadWaitOf(U16(kPort1)), c.wait);
    End();
  }
}
