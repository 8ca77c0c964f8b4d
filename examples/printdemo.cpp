// printdemo: makes a machine, installs a VR-1180 (or another model) on "FILE:" from its install
// manifest, prints the sample labels of examples/ through the printer's device context as an
// application does, and decodes the printer stream that reached the port into one PNG per
// printed page.
//
//   printdemo [--machine DIR] [--out DIR] [--port usb|ns5000]
//             [--model lmvr11v|lm72pcv|lmvr46v|lmvr3v] [PICTURE.pgm ...]
//
// With --port usb the printer is a VR-1180 emulator plugged into the machine's USB bus: LMUsb
// binds it, the USB port monitor gives it its port, and the stream the emulator received is
// decoded, and its status reply read back through the port. With --port ns5000 the printer
// stands behind an emulated NS-5000 print server, reached by raw TCP through the print-server
// port monitor, and the stream is what the server received.
#include <windows.h>
#include <winsock.h>
#include <winspool.h>
#include <winsplp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "devicehost/client.h"
#include "devicehost/remote_device.h"
#include "page_png.h"
#include "usb_printer.h"
#include "raster_decoder.h"
#include "raw_tcp_receiver.h"
#include "tools/install_manifest.h"
#include "tools/manifest.h"
#include "tools/machine_admin.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kPrinter[] = u"Corvane VR-1180";
constexpr char kJobFile[] = "C:\\Output\\labels.prn";

// The printers the demo prints to on FILE:, by the driver that serves them: the install
// manifest, the printer it installs and the bytes of one line of the printer's head.
struct Model {
  const char* driver;
  const char* manifest;
  const char16_t* printer;
  uint32_t lineBytes;
};
constexpr Model kModels[] = {
    {"lmvr11v", "lmvr11v.manifest", kPrinter, 162},
    {"lm72pcv", "lm72pcv.manifest", u"Corvane LM-7200PC", 48},
    {"lmvr46v", "lmvr46v.manifest", u"Corvane VR-460TK", 90},
    {"lmvr3v", "lmvr3v.manifest", u"Corvane VR-300", 90},
};

struct Picture {
  std::string name;
  LONG width = 0, height = 0;
  std::vector<uint8_t> grey;  // top row first
};

// A PGM picture (P2 text or P5 binary, 8-bit).
bool ReadPgm(const fs::path& path, Picture* out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  auto next = [&](long* v) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    return static_cast<bool>(in >> *v);
  };
  long w = 0, h = 0, max = 0;
  if ((magic != "P2" && magic != "P5") || !next(&w) || !next(&h) || !next(&max) || w <= 0 || h <= 0 ||
      w > 10000 || h > 10000 || max <= 0 || max > 255)
    return false;
  out->name = path.filename().string();
  out->width = w;
  out->height = h;
  out->grey.resize(static_cast<size_t>(w) * h);
  if (magic == "P5") {
    in.get();
    in.read(reinterpret_cast<char*>(out->grey.data()), static_cast<std::streamsize>(out->grey.size()));
    if (!in) return false;
  } else {
    for (uint8_t& g : out->grey) {
      long v = 0;
      if (!next(&v)) return false;
      g = static_cast<uint8_t>(std::clamp<long>(v, 0, max) * 255 / max);
    }
  }
  return true;
}

// One label a picture, as an application prints it: the picture as a DIB stretched as large as
// the page allows, a frame of four black bars, and the picture's name.
bool PrintPictures(const std::vector<Picture>& pictures, const char16_t* printerName = kPrinter,
                   const char16_t* output = u"C:\\Output\\labels.prn") {
  HDC dc = CreateDCW(u"WINSPOOL", printerName, nullptr, nullptr);
  if (!dc) {
    std::fprintf(stderr, "printdemo: no device context for the printer (error %u)\n", GetLastError());
    return false;
  }
  const int width = GetDeviceCaps(dc, HORZRES);
  const int height = GetDeviceCaps(dc, VERTRES);
  std::printf("printer \"%s\": page %d x %d dots at %d dpi\n", platform::Utf16ToUtf8(printerName).c_str(), width,
              height, GetDeviceCaps(dc, LOGPIXELSX));
  DOCINFOW doc{sizeof doc, u"Sample labels", output, nullptr, 0};
  bool ok = StartDocW(dc, &doc) > 0;
  for (const Picture& p : pictures) {
    if (!ok) break;
    ok = StartPage(dc) > 0;
    // An 8-bit grey DIB, top row first, rows padded to four bytes.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[256];
    } info{};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = p.width;
    info.header.biHeight = -p.height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    for (int i = 0; i < 256; ++i)
      info.colors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    const size_t stride = (static_cast<size_t>(p.width) + 3) & ~size_t{3};
    std::vector<uint8_t> dib(stride * static_cast<size_t>(p.height), 255);
    for (LONG y = 0; y < p.height; ++y)
      std::copy_n(p.grey.begin() + static_cast<ptrdiff_t>(y) * p.width, p.width, dib.begin() + y * stride);
    const int margin = 40, caption = 60;
    const double scale = std::min(double(width - 2 * margin) / p.width, double(height - 2 * margin - caption) / p.height);
    const int w = static_cast<int>(p.width * scale), h = static_cast<int>(p.height * scale);
    const int x = (width - w) / 2, y = margin;
    ok = ok && StretchDIBits(dc, x, y, w, h, 0, 0, p.width, p.height, dib.data(),
                             reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY) > 0;
    ok = ok && PatBlt(dc, 10, 10, width - 20, 4, BLACKNESS) && PatBlt(dc, 10, height - 14, width - 20, 4, BLACKNESS) &&
         PatBlt(dc, 10, 10, 4, height - 20, BLACKNESS) && PatBlt(dc, width - 14, 10, 4, height - 20, BLACKNESS);
    // The caption in a font about 3 mm high.
    HFONT font = CreateFontW(-MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    const std::u16string caption16 = platform::Utf8ToUtf16(p.name);
    ok = ok && TextOutW(dc, margin, height - margin - 35, caption16.c_str(), static_cast<int>(caption16.size()));
    SelectObject(dc, oldFont);
    DeleteObject(font);
    ok = ok && EndPage(dc) > 0;
  }
  ok = ok && EndDoc(dc) > 0;
  if (!ok) std::fprintf(stderr, "printdemo: printing failed (error %u)\n", GetLastError());
  DeleteDC(dc);
  return ok;
}


constexpr char kUsbSerial[] = "A11800001";
constexpr char kUsbPort[] = "LMUSB(VR-1180-A11800001):";
constexpr char16_t kUsbPrinter[] = u"Corvane VR-1180 on USB";

// The USB chain: LMUsb, then the emulator plugged in (LMUsb binds it), then the USB port
// monitor (which gives it its port), then a printer of the driver on that port. The stream
// the emulator received comes back in *stream; the status reply read through the port is shown.
bool PrintOverUsb(const std::vector<Picture>& pictures, const fs::path& bin, std::vector<uint8_t>* stream) {
  std::string log, error;
  const fs::path install = fs::path(WIN_SOURCE_DIR) / "usb" / "port" / "install";
  if (!machine_admin::InstallManifest(install / "lmusb_driver.ini", bin, &log, &error)) {
    std::fprintf(stderr, "printdemo: %s\n", error.c_str());
    return false;
  }
  printer::UsbPrinterConfig config;
  config.model = printer::FindUsbModel("VR-1180");
  config.serial = kUsbSerial;
  auto device = std::make_shared<printer::UsbPrinter>(config);
  platform::devicehost::UsbDeviceServer server;
  const std::string socket = "@printdemo-" + platform::MachineTag();
  platform::devicehost::Writer plug(platform::devicehost::kPlugRemote);
  plug.String(socket);
  if (!server.Start(device, socket) || !platform::devicehost::HostCommand(plug).value) {
    std::fprintf(stderr, "printdemo: the machine's USB bus did not take the printer\n");
    return false;
  }
  bool ok = machine_admin::InstallManifest(install / "lmusbp2.ini", bin, &log, &error);
  if (!ok) std::fprintf(stderr, "printdemo: %s\n", error.c_str());
  // The monitor's own table, as a language monitor would reach it.
  LPMONITOREX monitor = nullptr;
  if (HMODULE m = GetModuleHandleA("lmusbp2.dll"))
    if (auto init = reinterpret_cast<PFN_InitializePrintMonitor>(reinterpret_cast<void*>(GetProcAddress(m, "InitializePrintMonitor"))))
      monitor = init(nullptr);
  if (ok) {
    std::u16string port = platform::Utf8ToUtf16(kUsbPort);
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(kUsbPrinter);
    p.pPortName = port.data();
    p.pDriverName = const_cast<LPWSTR>(kPrinter);
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ok = h != nullptr;
    if (!ok) std::fprintf(stderr, "printdemo: no printer on %s (error %u)\n", kUsbPort, GetLastError());
    if (ok) {
      // No language monitor stands between the driver and this port, so the printer's stored
      // default options turn UseMonitor off, as the FILE: printer's do: the printer gets the
      // plain stream. 40 bytes: size 40, flags with bit 10 (UseMonitor), UseMonitor 0.
      BYTE options[40] = {0x28, 0, 0, 0, 0, 0x04};
      ok = SetPrinterDataW(h, const_cast<LPWSTR>(u"RegDefaultOptions"), REG_BINARY, options, sizeof options) ==
           ERROR_SUCCESS;
      ClosePrinter(h);
    }
  }
  if (ok) std::printf("emulated VR-1180 plugged in: port %s\n", kUsbPort);
  ok = ok && PrintPictures(pictures, kUsbPrinter, nullptr);
  // The job's stream, before the status request below joins it.
  *stream = device->Received();
  if (ok && monitor) {
    // The status back channel: ESC i S out, the printer's 32-byte reply in through ReadPort.
    std::u16string port = platform::Utf8ToUtf16(kUsbPort);
    HANDLE h = nullptr;
    std::vector<uint8_t> reply;
    if (monitor->Monitor.pfnOpenPort(port.data(), &h) && monitor->Monitor.pfnStartDocPort(h, nullptr, 0, 1, nullptr)) {
      BYTE request[] = {0x1B, 'i', 'S'};
      DWORD n = 0;
      monitor->Monitor.pfnWritePort(h, request, 3, &n);
      for (int i = 0; i < 100 && reply.size() < 32; ++i) {
        BYTE buf[64];
        if (monitor->Monitor.pfnReadPort(h, buf, sizeof buf, &n)) reply.insert(reply.end(), buf, buf + n);
        if (reply.size() < 32) Sleep(50);
      }
      monitor->Monitor.pfnEndDocPort(h);
    }
    if (h) monitor->Monitor.pfnClosePort(h);
    std::printf("status reply through the port (%zu bytes):", reply.size());
    for (uint8_t b : reply) std::printf(" %02X", b);
    std::printf("\n");
  }
  server.Stop();
  return ok;
}

// The printer the print-server port manifest puts on its port, and its server's address.
constexpr char16_t kServerPrinter[] = u"Corvane VR-1180 (NS-5000)";
constexpr char kServerAddress[] = "192.168.1.50";

// The print-server chain: the port and its printer from the port manifest, the print server's
// raw TCP receiver in this process at the address the port names.
bool PrintOverPrintServer(const std::vector<Picture>& pictures, const fs::path& bin, const fs::path& root,
                          std::vector<uint8_t>* stream) {
  const fs::path port = fs::path(WIN_SOURCE_DIR) / "printserver" / "monitor" / "install" / "ns5000_port.manifest";
  std::string log, error;
  if (!machine_admin::InstallManifest(port, bin, &log, &error)) {
    std::fprintf(stderr, "printdemo: %s\n", error.c_str());
    return false;
  }
  std::printf("machine %s: installed %s\n", root.string().c_str(), port.filename().string().c_str());
  psemu::RawTcpReceiver server(ntohl(inet_addr(kServerAddress)));
  if (!server.Start()) {
    std::fprintf(stderr, "printdemo: the print server cannot listen at %s\n", kServerAddress);
    return false;
  }
  // Deleting the DC waits until the spooler has sent the job.
  const bool printed = PrintPictures(pictures, kServerPrinter, nullptr);
  server.Stop();
  if (!printed) return false;
  auto jobs = server.Jobs();
  if (jobs.size() == 1 && jobs[0].complete && !jobs[0].reset) *stream = jobs[0].bytes;
  std::printf("print server %s: %zu connection(s), %zu bytes by raw TCP\n", kServerAddress, jobs.size(),
              stream->size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path root = bin.parent_path() / "demo" / "machine";
  fs::path out = bin.parent_path() / "demo";
  std::vector<fs::path> files;
  bool usb = false, printServer = false;
  const Model* model = &kModels[0];
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) {
      const std::string name = argv[++i];
      model = nullptr;
      for (const Model& m : kModels)
        if (name == m.driver) model = &m;
      if (!model) {
        std::fprintf(stderr, "printdemo: no model %s (lmvr11v, lm72pcv, lmvr46v or lmvr3v)\n", name.c_str());
        return 2;
      }
    } else if (a == "--machine" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--port" && i + 1 < argc && std::string(argv[i + 1]) == "usb") {
      usb = true;
      ++i;
    } else if (a == "--port" && i + 1 < argc && std::string(argv[i + 1]) == "ns5000") {
      printServer = true;
      ++i;
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: printdemo [--machine DIR] [--out DIR] [--port usb|ns5000] [--model DRIVER] "
                           "[PICTURE.pgm ...]\n");
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if ((usb || printServer) && model != &kModels[0]) {
    std::fprintf(stderr, "printdemo: the printer on a USB or print-server port is a VR-1180 (--model lmvr11v)\n");
    return 2;
  }
  if (files.empty()) {
    for (const auto& e : fs::directory_iterator(fs::path(WIN_SOURCE_DIR) / "examples"))
      if (e.path().extension() == ".pgm") files.push_back(e.path());
    std::sort(files.begin(), files.end());
  }
  std::vector<Picture> pictures;
  for (const fs::path& f : files) {
    Picture p;
    if (!ReadPgm(f, &p)) {
      std::fprintf(stderr, "printdemo: %s is no 8-bit PGM picture\n", f.string().c_str());
      return 1;
    }
    pictures.push_back(std::move(p));
  }

  // A fresh machine each run.
  if (fs::exists(root)) machine_admin::StopMachine(root);
  std::error_code ec;
  fs::remove_all(root, ec);
  std::string error;
  platform::MachineSettings settings;
  if (printServer) {
    settings.raw["network"]["address"] = "192.168.1.10";
    settings.raw["network"]["netmask"] = "255.255.255.0";
    settings.raw["network"]["ns5000a"] = kServerAddress;
  }
  if (!machine_admin::CreateMachine(root, settings, &error)) {
    std::fprintf(stderr, "printdemo: %s\n", error.c_str());
    return 1;
  }
  const fs::path manifest = fs::path(WIN_SOURCE_DIR) / "graphic_ui_source" / "install" / model->manifest;
  if (!machine_admin::InstallManifest(manifest, bin, &error)) {
    std::fprintf(stderr, "printdemo: %s\n", error.c_str());
    return 1;
  }
  std::printf("machine %s: installed %s\n", root.string().c_str(), manifest.filename().string().c_str());
  std::vector<uint8_t> stream;
  const bool printed = usb           ? PrintOverUsb(pictures, bin, &stream)
                       : printServer ? PrintOverPrintServer(pictures, bin, root, &stream)
                                     : PrintPictures(pictures, model->printer);
  machine_admin::StopMachine(root);
  if (!printed) return 1;

  // What reached the port, as a user finds it (or what the emulated printer received), and what
  // the printer makes of it.
  if (!usb && !printServer) {
    const auto job = platform::MapWindowsPath(kJobFile);
    std::ifstream in(job ? *job : fs::path(), std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (stream.empty()) {
    std::fprintf(stderr, "printdemo: nothing reached %s\n", usb ? kUsbPort : printServer ? kServerAddress : kJobFile);
    return 1;
  }
  fs::create_directories(out, ec);
  const fs::path streamCopy = out / "labels.prn";
  std::ofstream(streamCopy, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                     static_cast<std::streamsize>(stream.size()));
  printer::DecoderConfig config;
  config.lineBytes = model->lineBytes;
  printer::DecodedStream decoded;
  if (!printer::DecodeRasterStream(stream, config, decoded)) {
    std::fprintf(stderr, "printdemo: the printer refused the stream at byte %zu: %s\n", decoded.errorOffset,
                 decoded.message.c_str());
    return 1;
  }
  std::printf("printer stream: %s (%zu bytes, %s)\n", streamCopy.string().c_str(), stream.size(),
              usb           ? "received by the emulated printer"
              : printServer ? "received by the print server"
                            : "C:\\Output\\labels.prn on the machine");
  for (size_t i = 0; i < decoded.parts.size(); ++i) {
    const fs::path png = out / ("page-" + std::to_string(i + 1) + ".png");
    if (!printer::WritePartPng(decoded.parts[i], png.string(), &error)) {
      std::fprintf(stderr, "printdemo: %s\n", error.c_str());
      return 1;
    }
    std::printf("printed page %zu: %s (%u lines)\n", i + 1, png.string().c_str(), decoded.parts[i].lines);
  }
  return 0;
}
