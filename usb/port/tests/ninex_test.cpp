// The Windows 95/98/Me build: the install port, its own keys, the configure dialog, DeletePort.
#include "monitor_fixture.h"

using namespace usbport_test;

namespace {

// Every text is different, so a check can tell which message was shown.
MonitorTexts NineXTexts() {
  MonitorTexts t;
  t.monitorName = u"Corvane Monitor";
  t.addPort = u"Printers get their ports when they are attached.";
  t.deleteQuestion = u"Remove this port?";
  t.startedWarning = u"The port is printing.";
  return t;
}

// Tests the 9x build through the same fake bus: the install port that borrows a free printer,
// ports stored under their own key, the dialog and the answers of DeletePort. Make9x(false) stands
// for a missing resource DLL: no texts and the resources flag off. Most tests store keys or plug
// printers first, make the monitor, then compare its answers with the registry and with what
// ScriptedUi recorded.
class NineXTest : public MonitorTest {
 protected:
  std::unique_ptr<UsbMonitor> Make9x(bool resources = true) {
    return Make(k9xBuild, resources ? NineXTexts() : MonitorTexts{}, resources);
  }
  // Runs a whole job and reports whether both start and write succeeded. The job is ended and the
  // port closed even after a failed start, so one failed try does not hold the port for the next.
  bool Print(UsbMonitor& m, const std::string& port, std::vector<uint8_t> data) {
    HANDLE h = nullptr;
    if (!m.OpenPort(U16(port), &h)) return false;
    bool ok = m.StartDocPort(h);
    DWORD written = 0;
    if (ok) ok = m.WritePort(h, data.data(), static_cast<DWORD>(data.size()), &written);
    m.EndDocPort(h);
    m.ClosePort(h);
    return ok;
  }
};

}  // namespace

TEST_F(NineXTest, InstallPortFirstAndPortsUnderPrintPorts) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make9x();
  EXPECT_EQ(Listed(*m), (std::vector<std::string>{"LMUSB:", kPort1}));
  Text key = k9xPorts + u"\\" + U16(kPort1);
  EXPECT_EQ(GetString(key, u"pInterface"), U8(kPath1));
  EXPECT_EQ(GetDword(key, u"dwTimeOut"), 5000u);
  // The 9x build must not create the NT ports key.
  EXPECT_FALSE(KeyExists(kNtPorts));
  DWORD needed = 0, returned = 0;
  m->EnumPorts(2, false, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(m->EnumPorts(2, false, buf.data(), needed, &needed, &returned));
  // The second argument of EnumPorts is false here, so the buffer holds the narrow structures,
  // with the install port first.
  PORT_INFO_2A p;
  std::memcpy(&p, buf.data(), sizeof p);
  EXPECT_STREQ(p.pPortName, "LMUSB:");
  EXPECT_STREQ(p.pDescription, "For install only");
  EXPECT_STREQ(p.pMonitorName, "Corvane Monitor");
}

TEST_F(NineXTest, StoredReadWaitAndNames) {
  // Stored before the monitor is made, so the port is listed although no such printer is plugged.
  SetDword(k9xPorts + u"\\LMUSB(old-X00000001):", u"dwTimeOut", 9000);
  SetString(k9xPorts + u"\\LMUSB(old-X00000001):", u"pSerialNumber", u"X00000001");
  // Wide device strings keep their low bytes; a printer without a serial number gets no port.
  bus->Plug(kPath1, u"VR\u0131180", u"A12345678");
  bus->Plug(kPath2, u"VR-300", u"");
  auto m = Make9x();
  EXPECT_EQ(Listed(*m), (std::vector<std::string>{"LMUSB:", "LMUSB(old-X00000001):", "LMUSB(VR1180-A12345678):"}));
  EXPECT_EQ(m->WriteTimeoutOf(U16("LMUSB(old-X00000001):")), 9000u);
  // The stored 9000 is the write timeout; the read wait does not take it over.
  EXPECT_EQ(m->ReadWaitOf(U16("LMUSB(old-X00000001):")), 80u);
}

TEST_F(NineXTest, InstallPortPrintsOnTheFirstFreePrinter) {
  auto p1 = bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto p2 = bus->Plug(kPath2, u"VR-300", u"B12345678");
  auto m = Make9x();
  HANDLE own = nullptr, install = nullptr;
  ASSERT_TRUE(m->OpenPort(U16(kPort1), &own));
  ASSERT_TRUE(m->StartDocPort(own));
  ASSERT_TRUE(m->OpenPort(U16("LMUSB:"), &install));
  ASSERT_TRUE(m->StartDocPort(install));
  BYTE b[2] = {5, 6};
  DWORD written = 0;
  ASSERT_TRUE(m->WritePort(install, b, 2, &written));
  // The first printer is held by its own port's job, so the install port's job goes to the second.
  EXPECT_EQ(p2->received.size(), 2u);
  EXPECT_TRUE(p1->received.empty());
  // The borrowed printer is lent to nobody else; the other one is busy: nothing is free.
  m->EndDocPort(install);
  m->EndDocPort(own);
  m->ClosePort(own);
  // Given back: the next job on the install port takes the first printer again.
  ASSERT_TRUE(m->StartDocPort(install));
  ASSERT_TRUE(m->WritePort(install, b, 2, &written));
  EXPECT_EQ(p1->received.size(), 2u);
  m->EndDocPort(install);
  m->ClosePort(install);
}

TEST_F(NineXTest, InstallPortWithoutAFreePrinterFails) {
  auto p1 = bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make9x();
  // The printer is listed and active but cannot be opened, so the install port finds none to
  // borrow. Once it opens again, the next job succeeds.
  p1->failOpen = true;
  EXPECT_FALSE(Print(*m, "LMUSB:", {1}));
  p1->failOpen = false;
  EXPECT_TRUE(Print(*m, "LMUSB:", {1}));
  // One byte from two jobs: the failed one sent nothing.
  EXPECT_EQ(p1->received.size(), 1u);
}

TEST_F(NineXTest, InstallPortReachesAPrinterWithoutAPort) {
  // Without a serial number the printer gets no port of its own, yet the install port can still
  // print on it.
  auto p2 = bus->Plug(kPath2, u"VR-300", u"");
  auto m = Make9x();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{"LMUSB:"});
  EXPECT_TRUE(Print(*m, "LMUSB:", {1, 2, 3}));
  EXPECT_EQ(p2->received.size(), 3u);
}

TEST_F(NineXTest, ConfigureDialogStoresClampedSeconds) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make9x();
  struct Case {
    const char* name;
    bool ok;
    DWORD entered, stored;
  };
  // Seconds are held between 5 and 60 and stored as milliseconds: 90 becomes 60000, 2 becomes
  // 5000. The order matters, since the cancelled row expects the 20000 of the row before. Cancel
  // also answers TRUE.
  const Case kCases[] = {
      {"90 s", true, 90, 60000}, {"2 s", true, 2, 5000}, {"20 s", true, 20, 20000}, {"cancel", false, 30, 20000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ui.ok = c.ok;
    ui.entered = c.entered;
    EXPECT_TRUE(m->ConfigurePort(nullptr, U16(kPort1)));
    EXPECT_EQ(m->WriteTimeoutOf(U16(kPort1)), c.stored);
    EXPECT_EQ(GetDword(k9xPorts + u"\\" + U16(kPort1), u"dwTimeOut"), c.stored);
  }
  ASSERT_FALSE(ui.dialogs.empty());
  EXPECT_EQ(U8(ui.dialogs[0].title), kPort1);
  EXPECT_EQ(U8(ui.dialogs[0].product), "VR-1180");
  EXPECT_EQ(U8(ui.dialogs[0].serial), "A12345678");
  // The dialog was recorded before the answer was filled in, so this is the default of 5000 ms
  // shown as seconds.
  EXPECT_EQ(ui.dialogs[0].seconds, 5u);
  EXPECT_FALSE(ui.dialogs[0].readOnly);
  // The install port shows its description and lets nothing be changed.
  ui.ok = true;
  ui.entered = 30;
  EXPECT_TRUE(m->ConfigurePort(nullptr, U16("LMUSB:")));
  EXPECT_TRUE(ui.dialogs.back().readOnly);
  EXPECT_EQ(U8(ui.dialogs.back().product), "For install only");
  EXPECT_EQ(U8(ui.dialogs.back().serial), "");
  // OK with 30 entered must not create a key for the install port.
  EXPECT_FALSE(KeyExists(k9xPorts + u"\\LMUSB:"));
}

TEST_F(NineXTest, ConfigureNeedsTheResourceDll) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make9x(false);
  // Fails before any dialog is opened.
  EXPECT_FALSE(m->ConfigurePort(nullptr, U16(kPort1)));
  EXPECT_TRUE(ui.dialogs.empty());
}

TEST_F(NineXTest, DeletePortAnswers) {
  SetString(k9xPorts + u"\\LMUSB(old-X00000001):", u"pSerialNumber", u"X00000001");
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make9x();
  // A port the monitor does not know counts as deleted; the install port can never be.
  EXPECT_TRUE(m->DeletePort(nullptr, U16("LMUSB(none-0):")));
  EXPECT_FALSE(m->DeletePort(nullptr, U16("LMUSB:")));
  // No device path: the record goes, its key stays.
  EXPECT_TRUE(m->DeletePort(nullptr, U16("LMUSB(old-X00000001):")));
  EXPECT_FALSE(HasPort(*m, "LMUSB(old-X00000001):"));
  EXPECT_TRUE(KeyExists(k9xPorts + u"\\LMUSB(old-X00000001):"));
  // None of the three answers so far needed the user.
  EXPECT_TRUE(ui.shown.empty());
  // Started: the warning, FALSE.
  HANDLE h = nullptr;
  ASSERT_TRUE(m->OpenPort(U16(kPort1), &h));
  ASSERT_TRUE(m->StartDocPort(h));
  EXPECT_FALSE(m->DeletePort(nullptr, U16(kPort1)));
  // Checked with ASSERT because the lines below index the lists.
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(U8(ui.shown[0]), "The port is printing.");
  EXPECT_EQ(ui.styles[0], static_cast<UINT>(MB_ICONWARNING | MB_OKCANCEL));
  m->EndDocPort(h);
  m->ClosePort(h);
  // Any other: the question; OK answers TRUE and the record and its key stay.
  ui.answer = IDOK;
  EXPECT_TRUE(m->DeletePort(nullptr, U16(kPort1)));
  ui.answer = IDCANCEL;
  EXPECT_FALSE(m->DeletePort(nullptr, U16(kPort1)));
  EXPECT_TRUE(HasPort(*m, kPort1));
  EXPECT_TRUE(KeyExists(k9xPorts + u"\\" + U16(kPort1)));
  EXPECT_EQ(U8(ui.shown.back()), "Remove this port?");
}

TEST_F(NineXTest, DeletePortWithoutTextsOfAnIdlePortFails) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make9x(false);
  // The same idle port brings up a question when the texts are there; without them nothing is
  // asked and the port is not deleted.
  EXPECT_FALSE(m->DeletePort(nullptr, U16(kPort1)));
  EXPECT_TRUE(ui.shown.empty());
}

TEST_F(NineXTest, AddPortShowsItsTextAndRescans) {
  auto m = Make9x();
  // Plugged after the monitor was started, so the port checked below can only come from the rescan
  // in AddPort.
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  EXPECT_TRUE(m->AddPort(nullptr));
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_TRUE(HasPort(*m, kPort1));
}

TEST_F(NineXTest, PortStringsAreReadIntoBuffersOfEightBitCharacters) {
  // 100 bytes hold 99 characters and the terminator, 260 bytes 259.
  struct Case {
    const char* port;
    size_t productChars, pathChars;
    bool productLoaded, pathLoaded;
  };
  const Case kCases[] = {
      {"LMUSB(fits-1):", 99, 259, true, true},
      {"LMUSB(long-2):", 100, 260, false, false},
  };
  for (const Case& c : kCases) {
    Text key = k9xPorts + u"\\" + U16(c.port);
    SetString(key, u"pProductName", Text(c.productChars, u'p'));
    SetString(key, u"pSerialNumber", u"S");
    SetString(key, u"pInterface", Text(c.pathChars, u'i'));
  }
  auto m = Make9x();
  // Both answers are refusals: the dialog then changes nothing, and a port that asks before
  // deletion is kept.
  ui.ok = false;
  ui.answer = IDCANCEL;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    ASSERT_TRUE(m->ConfigurePort(nullptr, U16(c.port)));
    // A string that does not fit is not cut short but left empty: 99 characters come back whole,
    // 100 come back as none.
    EXPECT_EQ(ui.dialogs.back().product.size(), c.productLoaded ? c.productChars : 0u);
    // A port with a device path asks before it is deleted; one without goes at once.
    size_t asked = ui.shown.size();
    // The path shows itself only through this answer. With 259 characters it is loaded, so the
    // question comes and Cancel gives FALSE; with 260 the port counts as having no path and is
    // removed unasked.
    EXPECT_EQ(m->DeletePort(nullptr, U16(c.port)), c.pathLoaded ? FALSE : TRUE);
    EXPECT_EQ(ui.shown.size(), asked + (c.pathLoaded ? 1u : 0u));
    EXPECT_EQ(HasPort(*m, c.port), c.pathLoaded);
  }
}
