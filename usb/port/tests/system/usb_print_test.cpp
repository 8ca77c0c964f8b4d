// A VR-1180 emulator plugged into the machine's USB bus, bound by LMUsb, with its own port of
// lmusbp2: an application prints a label through the driver and the spooler and it reaches the
// printer; the status reply comes back through ReadPort; a printer that stalls and one that is
// unplugged in the middle of a job.
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "common/port_control_ids.h"
#include "kernel32/text.h"
#include "page_png.h"
#include "raster_decoder.h"
#include "system_fixture.h"
#include "testing/test_bytes.h"
#include "tools/install_manifest.h"
#include "usb_printer.h"
#include "winspool/spooler.h"

using namespace usbport_system;

namespace {

namespace pc = port_control;
using testing_support::Hex;

constexpr char kSerial[] = "A11800001";
constexpr char kPort[] = "LMUSB(VR-1180-A11800001):";
constexpr char16_t kFilePrinter[] = u"Corvane VR-1180";
constexpr char kUsbPrinter[] = "Corvane VR-1180 on USB";

// Job data with no ESC in it, so that no status request hides in the data.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) { return testing_support::PatternBytes(size, seed, 0x1B); }

class UsbPrintTest : public MonitorSystemTest {
 protected:
  // The monitor's table as a language monitor calls it, and the USB port opened through it with
  // a document started.
  void StartPortDocument(LPMONITOREX* ex, HANDLE* port) {
    *ex = NtTable();
    ASSERT_NE(*ex, nullptr);
    ASSERT_TRUE((*ex)->Monitor.pfnOpenPort(reinterpret_cast<LPWSTR>(portName_.data()), port));
    ASSERT_TRUE((*ex)->Monitor.pfnStartDocPort(*port, nullptr, 1, 1, nullptr)) << GetLastError();
  }

  // LMUsb first, so that the printer plugged next is bound by it; then the monitor, which finds
  // the printer at its start; then the driver with its printer on FILE: and a second printer of
  // the same driver on the USB port.
  void SetUpChain() {
    Install("lmusb_driver.ini");
    printer::UsbPrinterConfig config;
    config.model = printer::FindUsbModel("VR-1180");
    config.serial = kSerial;
    printer_ = std::make_shared<printer::UsbPrinter>(config);
    plugged_index_ = PlugDevice(printer_, kSerial);
    Install("lmusbp2.ini");
    ASSERT_TRUE(FindPort(kPort).has_value());
    std::string error;
    ASSERT_TRUE(machine_admin::InstallManifest(
        std::filesystem::path(WIN_SOURCE_DIR) / "graphic_ui_source" / "install" / "lmvr11v.manifest", WIN_BIN_DIR,
        &error))
        << error;
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<LPSTR>(kUsbPrinter);
    p.pPortName = const_cast<LPSTR>(kPort);
    p.pDriverName = const_cast<LPSTR>("Corvane VR-1180");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(h, nullptr) << GetLastError();
    // No language monitor stands between the driver and the port: the USB printer's stored
    // default options turn UseMonitor off as the FILE: printer's do, so both get the plain stream.
    BYTE options[40] = {0x28, 0, 0, 0, 0, 0x04};
    EXPECT_EQ(SetPrinterDataA(h, const_cast<LPSTR>("RegDefaultOptions"), REG_BINARY, options, sizeof options),
              static_cast<DWORD>(ERROR_SUCCESS));
    ClosePrinter(h);
  }

  // One label as an application draws it: a frame, a filled box and a line of text.
  static bool PrintLabel(const std::u16string& printerName, const char16_t* output) {
    HDC dc = CreateDCW(u"WINSPOOL", printerName.c_str(), nullptr, nullptr);
    if (!dc) return false;
    const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
    DOCINFOW doc{sizeof doc, u"Label", output, nullptr, 0};
    bool ok = StartDocW(dc, &doc) > 0 && StartPage(dc) > 0;
    ok = ok && PatBlt(dc, 10, 10, width - 20, 4, BLACKNESS) && PatBlt(dc, 10, height - 14, width - 20, 4, BLACKNESS) &&
         PatBlt(dc, 10, 10, 4, height - 20, BLACKNESS) && PatBlt(dc, width - 14, 10, 4, height - 20, BLACKNESS);
    const RECT box{40, 40, 200, 120};
    ok = ok && FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HFONT font = CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    ok = ok && TextOutW(dc, 40, 150, u"USB LABEL", 9);
    SelectObject(dc, old);
    DeleteObject(font);
    ok = ok && EndPage(dc) > 0 && EndDoc(dc) > 0;
    DeleteDC(dc);
    return ok;
  }

  // A raw job through the printing API; returns when the spooler is done with it.
  void PrintRaw(const std::vector<uint8_t>& data, const std::function<void()>& whileSending = {}) {
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(kUsbPrinter), &h, nullptr));
    DOC_INFO_1A doc{const_cast<LPSTR>("raw"), nullptr, const_cast<LPSTR>("RAW")};
    ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<uint8_t*>(data.data()), static_cast<DWORD>(data.size()), &written));
    ASSERT_TRUE(EndDocPrinter(h));
    if (whileSending) whileSending();
    ClosePrinter(h);  // the last handle waits for the job
  }

  // The status of the printer's jobs, as EnumJobs reports them.
  std::vector<JOB_INFO_2A> Jobs(std::vector<BYTE>* storage) {
    HANDLE h = nullptr;
    std::vector<JOB_INFO_2A> out;
    if (!OpenPrinterA(const_cast<LPSTR>(kUsbPrinter), &h, nullptr)) return out;
    DWORD needed = 0, returned = 0;
    EnumJobsA(h, 0, 10, 2, nullptr, 0, &needed, &returned);
    storage->assign(needed + 1, 0);
    if (needed && EnumJobsA(h, 0, 10, 2, storage->data(), needed, &needed, &returned))
      for (DWORD i = 0; i < returned; ++i) out.push_back(reinterpret_cast<JOB_INFO_2A*>(storage->data())[i]);
    ClosePrinter(h);
    return out;
  }

  std::vector<uint8_t> ReadHostBytes(const std::string& windowsPath) {
    std::ifstream in(Host(windowsPath), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::u16string portName_ = platform::Utf8ToUtf16(kPort);
  std::shared_ptr<printer::UsbPrinter> printer_;
  size_t plugged_index_ = 0;
};

TEST_F(UsbPrintTest, ALabelPrintedByAnApplicationReachesThePrinterOverUsb) {
  SetUpChain();
  ASSERT_TRUE(PrintLabel(platform::Utf8ToUtf16(kUsbPrinter), nullptr));
  ASSERT_TRUE(PrintLabel(kFilePrinter, u"C:\\Output\\label.prn"));
  std::vector<uint8_t> viaFile = ReadHostBytes("C:\\Output\\label.prn");
  ASSERT_FALSE(viaFile.empty());
  // The printer's bulk endpoint took the stream the file holds, byte for byte, and decodes it
  // into the same page.
  std::vector<uint8_t> viaUsb = printer_->Received();
  ASSERT_FALSE(viaUsb.empty());
  EXPECT_EQ(testing_support::Hex(viaUsb), testing_support::Hex(viaFile));
  printer::DecodedStream usb, file;
  ASSERT_TRUE(printer::DecodeRasterStream(viaUsb, {}, usb)) << usb.message << " at " << usb.errorOffset;
  ASSERT_TRUE(printer::DecodeRasterStream(viaFile, {}, file)) << file.message;
  ASSERT_EQ(usb.parts.size(), 1u);
  const printer::DecodedPart& page = usb.parts[0];
  size_t dots = 0;
  for (uint8_t b : page.dots) dots += static_cast<size_t>(__builtin_popcount(b));
  EXPECT_GT(dots, 10000u);  // the frame and the box at least
  EXPECT_EQ(page.lines, file.parts[0].lines);
  EXPECT_TRUE(page.dots == file.parts[0].dots);
  std::string error;
  const std::string usbPng = (Root() / "usb.png").string(), filePng = (Root() / "file.png").string();
  ASSERT_TRUE(printer::WritePartPng(page, usbPng, &error)) << error;
  ASSERT_TRUE(printer::WritePartPng(file.parts[0], filePng, &error)) << error;
  std::ifstream a(usbPng, std::ios::binary), b(filePng, std::ios::binary);
  std::string pa((std::istreambuf_iterator<char>(a)), {}), pb((std::istreambuf_iterator<char>(b)), {});
  EXPECT_FALSE(pa.empty());
  EXPECT_TRUE(pa == pb);
}

TEST_F(UsbPrintTest, TheStatusReplyComesBackThroughReadPort) {
  SetUpChain();
  // The same monitor the spooler loaded, as a language monitor calls it. Initialising the module
  // again while a port is open keeps the running monitor, whose record the handle is.
  ASSERT_TRUE(PrintLabel(platform::Utf8ToUtf16(kUsbPrinter), nullptr));
  LPMONITOREX ex = NtTable();
  ASSERT_NE(ex, nullptr);
  std::u16string name = platform::Utf8ToUtf16(kPort);
  HANDLE port = nullptr;
  ASSERT_TRUE(ex->Monitor.pfnOpenPort(reinterpret_cast<LPWSTR>(name.data()), &port));
  ASSERT_EQ(NtTable(), ex);
  ASSERT_TRUE(ex->Monitor.pfnStartDocPort(port, nullptr, 1, 1, nullptr)) << GetLastError();
  BYTE status[4]{};
  DWORD got = 0;
  ASSERT_TRUE(ex->Monitor.pfnGetPrinterDataFromPort(port, pc::kGetPortStatus, nullptr, nullptr, 0,
                                                    reinterpret_cast<LPWSTR>(status), 4, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(status[0], pc::kPortEnabled | pc::kPortConnected);
  BYTE request[] = {0x1B, 'i', 'S'};
  DWORD written = 0;
  ASSERT_TRUE(ex->Monitor.pfnWritePort(port, request, 3, &written));
  EXPECT_EQ(written, 3u);
  // ReadPort never waits: it hands out what the read thread has collected so far.
  std::vector<uint8_t> reply;
  EXPECT_TRUE(WaitFor([&] {
    BYTE buf[64];
    DWORD n = 0;
    if (ex->Monitor.pfnReadPort(port, buf, sizeof buf, &n)) reply.insert(reply.end(), buf, buf + n);
    return reply.size() >= 32;
  }));
  EXPECT_EQ(Hex(reply), Hex(printer_->StatusReply()));
  EXPECT_EQ(printer_->StatusRequests(), 1);
  EXPECT_TRUE(ex->Monitor.pfnEndDocPort(port));
  EXPECT_TRUE(ex->Monitor.pfnClosePort(port));
}

TEST_F(UsbPrintTest, AStalledPrinterMakesWritePortReportWhatReallyWent) {
  SetUpChain();
  LPMONITOREX ex = nullptr;
  HANDLE port = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartPortDocument(&ex, &port));
  std::vector<uint8_t> data = Pattern(20000, 5);
  printer_->CutAfter(1000);  // then the printer takes nothing, longer than a write round waits
  DWORD written = 0;
  EXPECT_FALSE(ex->Monitor.pfnWritePort(port, data.data(), static_cast<DWORD>(data.size()), &written));
  EXPECT_EQ(written, printer_->ReceivedSize());
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, 1000u);
  printer_->CutAfter(SIZE_MAX / 2);
  DWORD rest = 0;
  EXPECT_TRUE(ex->Monitor.pfnWritePort(port, data.data() + written, static_cast<DWORD>(data.size()) - written, &rest));
  EXPECT_EQ(written + rest, data.size());
  EXPECT_EQ(Hex(printer_->Received()), Hex(data));
  EXPECT_TRUE(ex->Monitor.pfnEndDocPort(port));
  EXPECT_TRUE(ex->Monitor.pfnClosePort(port));
}

TEST_F(UsbPrintTest, TheSpoolersRetryAfterAStallLosesAndDoublesNothing) {
  Configure([](platform::MachineSettings& s) { s.spoolerRetrySeconds = 1; });
  SetUpChain();
  std::vector<uint8_t> data = Pattern(3 << 20, 6);  // several megabytes
  printer_->CutAfter(200000);
  PrintRaw(data, [&] {
    // The job goes into error when the printer stops taking data; once the printer takes data
    // again the spooler's retry sends the rest.
    std::vector<BYTE> storage;
    EXPECT_TRUE(WaitFor([&] {
      for (const JOB_INFO_2A& j : Jobs(&storage))
        if (j.Status & JOB_STATUS_ERROR) return true;
      return false;
    }));
    printer_->CutAfter(SIZE_MAX / 2);
  });
  ASSERT_EQ(printer_->ReceivedSize(), data.size());
  EXPECT_TRUE(printer_->Received() == data);
}

TEST_F(UsbPrintTest, APrinterUnpluggedDuringAJobIsAReadFaultToReadPort) {
  SetUpChain();
  LPMONITOREX ex = nullptr;
  HANDLE port = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartPortDocument(&ex, &port));
  BYTE nothing[] = {0};
  DWORD written = 0;
  ASSERT_TRUE(ex->Monitor.pfnWritePort(port, nothing, 1, &written));  // the read thread reads from now on
  Unplug(plugged_index_);
  // The reads the driver refuses once the printer is gone are no error of their own: what
  // ReadPort reports is the read fault of a printer that left.
  DWORD error = 0;
  EXPECT_TRUE(WaitFor([&] {
    BYTE buf[64];
    DWORD n = 0;
    if (ex->Monitor.pfnReadPort(port, buf, sizeof buf, &n)) return false;
    error = GetLastError();
    return true;
  }));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_READ_FAULT));
  EXPECT_TRUE(ex->Monitor.pfnEndDocPort(port));
  EXPECT_TRUE(ex->Monitor.pfnClosePort(port));
}

TEST_F(UsbPrintTest, UnpluggedInTheMiddleOfAJobTheJobEndsWithPortGone) {
  SetUpChain();
  std::vector<uint8_t> data = Pattern(1 << 20, 7);
  printer_->CutAfter(100000);
  PrintRaw(data, [&] {
    ASSERT_TRUE(printer_->WaitForCutPoint(20000));
    Unplug(plugged_index_);
  });
  // The job failed with the port gone and was not retried.
  std::vector<spooler::JobRecord> jobs = spooler::Jobs(kUsbPrinter);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, "failed");
  EXPECT_EQ(jobs[0].lastError, pc::kStatusDeviceGone);
  EXPECT_GT(jobs[0].sent, 0u);
  EXPECT_EQ(jobs[0].sent, printer_->ReceivedSize());
}

}  // namespace
