// Ports, their registry record and the management entries, over the fake bus.
#include "monitor_fixture.h"

using namespace usbport_test;

// No printer is plugged in, so what gets listed comes from the registry alone. The prefix is
// matched with its case, which leaves out the lower-case key as well as OTHER.
TEST_F(MonitorTest, LoadsPortKeysAndSkipsOthers) {
  SetString(kNtPorts + u"\\LMUSB(VR-1180-A12345678):", u"pProductName", u"VR-1180");
  SetString(kNtPorts + u"\\LMUSB(VR-1180-A12345678):", u"pSerialNumber", u"A12345678");
  SetString(kNtPorts + u"\\LMUSB(VR-1180-A12345678):", u"pInterface", kPath1);
  SetString(kNtPorts + u"\\lmusb(lower-case):", u"pProductName", u"x");
  SetString(kNtPorts + u"\\OTHER", u"pProductName", u"x");
  // 129 characters fit the 260-byte read, 130 do not: the port loads with no device path.
  SetString(kNtPorts + u"\\LMUSB(long-129):", u"pInterface", Text(129, u'p'));
  // The terminator counts too: 129 characters need 130 * 2 = 260 bytes, 130 need 262.
  SetString(kNtPorts + u"\\LMUSB(long-130):", u"pInterface", Text(130, u'p'));
  // Only the 9x build has an install port; here a key of that name is a port like the others.
  SetString(kNtPorts + u"\\LMUSB:", u"pProductName", u"x");
  auto m = Make();
  EXPECT_EQ(Listed(*m), (std::vector<std::string>{"LMUSB(VR-1180-A12345678):", "LMUSB(long-129):",
                                                   "LMUSB(long-130):", "LMUSB:"}));
  // A loaded port without its device does not start; the one whose path was too long has none.
  HANDLE h = nullptr;
  // Opening needs just the port record; the device is first needed when a job starts.
  ASSERT_TRUE(m->OpenPort(U16("LMUSB(long-130):"), &h));
  EXPECT_FALSE(m->StartDocPort(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  m->ClosePort(h);
}

TEST_F(MonitorTest, AttachedPrinterGetsItsPortAndKey) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  // Make binds printers already on the bus, so no rescan is asked for here. Other tests rely on
  // this when they unplug right after Make.
  auto m = Make();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort1});
  Text key = kNtPorts + u"\\" + U16(kPort1);
  EXPECT_EQ(GetString(key, u"pProductName"), "VR-1180");
  EXPECT_EQ(GetString(key, u"pSerialNumber"), "A12345678");
  EXPECT_EQ(GetString(key, u"pInterface"), U8(kPath1));
}

// The stored key lacks the colon that a name built for this printer would have. The lookup has to
// try both spellings and keep the stored one, or the same printer would be listed twice.
TEST_F(MonitorTest, NameWithAndWithoutColonIsOneRecord) {
  SetString(kNtPorts + u"\\LMUSB(VR-1180-A12345678)", u"pProductName", u"VR-1180");
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{"LMUSB(VR-1180-A12345678)"});
}

// A backslash in a device string would open a subkey below the port's own key. Each backslash and
// control character becomes one underscore, while the dots stay because they do no harm without a
// backslash.
TEST_F(MonitorTest, DeviceStringsNeverNestKeys) {
  bus->Plug(kPath1, u"VR\\1180", u"A1\\..\\x\x01");
  auto m = Make();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{"LMUSB(VR_1180-A1_.._x_):"});
  EXPECT_TRUE(KeyExists(kNtPorts + u"\\LMUSB(VR_1180-A1_.._x_):"));
}

// With no product a dash stands in its place, followed by the usual separator, hence the two
// dashes. The serial is then taken from the device path.
TEST_F(MonitorTest, UnknownNamesUseThePathInstance) {
  bus->Plug(kPath1, u"", u"");
  auto m = Make();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{"LMUSB(--A12345678):"});
}

TEST_F(MonitorTest, EnumPortsLevelTwoCarriesTheTexts) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make();
  DWORD needed = 0, returned = 5;
  EXPECT_FALSE(m->EnumPorts(3, true, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  EXPECT_TRUE(m->EnumPorts(0, true, nullptr, 0, &needed, &returned));
  EXPECT_EQ(returned, 1u);
  EXPECT_FALSE(m->EnumPorts(2, true, nullptr, 0, &needed, &returned));
  // Characters with their terminators: 26 for the port name, 16 for the monitor name and 20 for
  // the description, two bytes each.
  EXPECT_EQ(needed, sizeof(PORT_INFO_2W) + 2 * (26 + 16 + 20));
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(m->EnumPorts(2, true, buf.data(), needed, &needed, &returned));
  PORT_INFO_2W p;
  std::memcpy(&p, buf.data(), sizeof p);
  EXPECT_EQ(U8(reinterpret_cast<const char16_t*>(p.pMonitorName)), "Lumaro USB PORT");
  EXPECT_EQ(U8(reinterpret_cast<const char16_t*>(p.pDescription)), "Corvane USB Monitor");
}

TEST_F(MonitorTest, DeletePortCases) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  bus->Plug(kPath2, u"VR-300", u"B12345678");
  auto m = Make();
  ASSERT_EQ(Listed(*m).size(), 2u);
  EXPECT_FALSE(m->DeletePort(nullptr, U16("LMUSB(none-0):")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));

  HANDLE h = nullptr;
  ASSERT_TRUE(m->OpenPort(U16(kPort1), &h));
  ASSERT_TRUE(m->StartDocPort(h));
  // A running job blocks the delete, and the port stays listed. An open handle without a job does
  // not block it, as DeleteOfAnOpenPortWaitsForItsClose shows.
  EXPECT_FALSE(m->DeletePort(nullptr, U16(kPort1)));
  EXPECT_TRUE(HasPort(*m, kPort1));
  EXPECT_TRUE(m->EndDocPort(h));
  m->ClosePort(h);

  // The delete would succeed with the printer attached too; unplugging first keeps a later rescan
  // from bringing this port back.
  bus->Unplug(kPath1);
  EXPECT_TRUE(m->DeletePort(nullptr, U16(kPort1)));
  EXPECT_FALSE(KeyExists(kNtPorts + u"\\" + U16(kPort1)));
  // The parent key has to stay while the second port still has its record under it.
  EXPECT_TRUE(KeyExists(kNtPorts));
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort2});
  // The last one takes the key of all ports with it.
  bus->Unplug(kPath2);
  EXPECT_TRUE(m->DeletePort(nullptr, U16(kPort2)));
  EXPECT_FALSE(KeyExists(kNtPorts));
  EXPECT_TRUE(Listed(*m).empty());
  // A printer still attached gets its port back at the next rescan.
  bus->Plug(kPath2, u"VR-300", u"B12345678");
  m->RescanNow();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort2});
  EXPECT_TRUE(KeyExists(kNtPorts + u"\\" + U16(kPort2)));
}

TEST_F(MonitorTest, DeleteOfAnOpenPortWaitsForItsClose) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make();
  HANDLE h = nullptr;
  ASSERT_TRUE(m->OpenPort(U16(kPort1), &h));
  bus->Unplug(kPath1);
  EXPECT_TRUE(m->DeletePort(nullptr, U16(kPort1)));
  EXPECT_TRUE(Listed(*m).empty());
  EXPECT_FALSE(KeyExists(kNtPorts + u"\\" + U16(kPort1)));
  // The handle still names a live record: it refuses a job and closes cleanly.
  EXPECT_FALSE(m->StartDocPort(h));
  // This error tells a deleted port from one whose device is merely absent, which gives
  // ERROR_FILE_NOT_FOUND in LoadsPortKeysAndSkipsOthers.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  EXPECT_TRUE(m->ClosePort(h));
}

TEST_F(MonitorTest, PortSurvivesUnplugAndReplug) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make();
  bus->Unplug(kPath1);
  m->RescanNow();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort1});
  HANDLE h = nullptr;
  // The handle is opened while the printer is gone and kept across the replug. It names the port
  // and not a device, so the same handle can start a job once a rescan has found the printer
  // again.
  ASSERT_TRUE(m->OpenPort(U16(kPort1), &h));
  EXPECT_FALSE(m->StartDocPort(h));
  // Keeps the fake printer made by this second plug, so the bytes counted at the end are those
  // that reached the replugged device.
  auto printer = bus->Plug(kPath1, u"VR-1180", u"A12345678");
  m->RescanNow();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort1});
  ASSERT_TRUE(m->StartDocPort(h));
  BYTE data[] = {1, 2, 3};
  DWORD written = 0;
  EXPECT_TRUE(m->WritePort(h, data, 3, &written));
  EXPECT_EQ(written, 3u);
  m->EndDocPort(h);
  m->ClosePort(h);
  EXPECT_EQ(printer->received.size(), 3u);
}

TEST_F(MonitorTest, DeviceChangeIsHandledByTheRescanThread) {
  auto m = Make();
  ASSERT_TRUE(m->StartThreads(nullptr));
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  m->NoteDeviceChange();
  // The notice returns before the rescan is necessarily done, so the result is polled for.
  EXPECT_TRUE(testing_support::WaitFor([&] { return HasPort(*m, kPort1); }));
  m->StopThreads();
  // Without a notice, EnumPorts does not rescan.
  bus->Plug(kPath2, u"VR-300", u"B12345678");
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort1});
  // The threads are stopped, so the rescan has to happen on this thread before the list is
  // returned.
  m->NoteDeviceChange();
  EXPECT_EQ(Listed(*m), (std::vector<std::string>{kPort1, kPort2}));
}

TEST_F(MonitorTest, AddPortRescans) {
  auto m = Make();
  // Plugged in after Make, so the port can come from nothing but the rescan inside AddPort.
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  EXPECT_TRUE(m->AddPort(nullptr));
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort1});
}

TEST_F(MonitorTest, ConfigurePortShowsTextAndFails) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto quiet = Make();
  // The call fails with or without a text; the text decides only whether a message is shown first.
  EXPECT_FALSE(quiet->ConfigurePort(nullptr, U16(kPort1)));
  EXPECT_TRUE(ui.shown.empty());
  // Unloads the first monitor before a second one is made over the same registry and bus.
  quiet.reset();
  MonitorTexts texts;
  texts.configure = u"Nothing to set";
  auto m = Make(kNtBuild, texts);
  EXPECT_FALSE(m->ConfigurePort(nullptr, U16(kPort1)));
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(U8(ui.shown[0]), "Nothing to set");
  EXPECT_EQ(U8(ui.captions[0]), kPort1);
  EXPECT_EQ(ui.styles[0], static_cast<UINT>(MB_ICONINFORMATION));
}

TEST_F(MonitorTest, SettingsGiveTheWriteTimeOut) {
  // Must be set before Make for the port to get it. 7000 is 0x1B58, which appears below in
  // little-endian order as 58 1B 00 00, in the third and fifth DWORD.
  SetDword(kNtMonitor, u"dwDefaultTimeOut", 7000);
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make();
  EXPECT_EQ(m->WriteTimeoutOf(U16(kPort1)), 7000u);
  HANDLE h = nullptr;
  ASSERT_TRUE(m->OpenPort(U16(kPort1), &h));
  ASSERT_TRUE(m->StartDocPort(h));
  // Starting the job is what opens the device here; without that there would be no recorded
  // time-outs to look at.
  ASSERT_NE(opener_->last, nullptr);
  EXPECT_EQ(testing_support::Hex(opener_->last->lastTimeouts),
            "00 00 00 00 00 00 00 00 58 1B 00 00 00 00 00 00 58 1B 00 00");
  m->EndDocPort(h);
  m->ClosePort(h);
}

TEST_F(MonitorTest, DeletedPortOfAnAttachedPrinterComesBackAtTheNextRescan) {
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make();
  ASSERT_TRUE(m->DeletePort(nullptr, U16(kPort1)));
  // The delete does not rescan by itself, so the list stays empty until RescanNow finds the
  // printer still attached.
  EXPECT_TRUE(Listed(*m).empty());
  m->RescanNow();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort1});
  EXPECT_TRUE(KeyExists(kNtPorts + u"\\" + U16(kPort1)));
}

TEST_F(MonitorTest, APortWhoseKeyCouldNotBeWrittenIsNotWrittenAtUnload) {
  // A standard user cannot write the machine's keys: the port works without its key.
  Configure([](platform::MachineSettings& s) { s.isAdmin = false; });
  bus->Plug(kPath1, u"VR-1180", u"A12345678");
  auto m = Make();
  EXPECT_EQ(Listed(*m), std::vector<std::string>{kPort1});
  Text key = kNtPorts + u"\\" + U16(kPort1);
  EXPECT_FALSE(KeyExists(key));
  // The failed record is not marked for the save at unload.
  Configure([](platform::MachineSettings& s) { s.isAdmin = true; });
  // Rights are back by now, so a save attempted at unload would succeed. The key still being
  // absent shows that none was tried.
  m.reset();
  EXPECT_FALSE(KeyExists(key));
  // The next binding writes it.
  m = Make();
  EXPECT_EQ(GetString(key, u"pInterface"), U8(kPath1));
}
