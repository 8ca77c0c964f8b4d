// A monitor over the fake bus on a fresh machine, and registry helpers for the checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "fake_device.h"
#include "kernel32/text.h"
#include "machine_fixture.h"
#include "usb/port/port_monitor.h"

namespace usbport_test {

// U8 and U16 convert between the monitor's 16-bit strings and the narrow ones used in the checks.
// W copies nothing: its pointer is good only while the string it was given lives, which for a
// temporary is the end of the full expression.
inline std::string U8(const Text& t) { return platform::WideToUtf8(t.c_str()); }
inline Text U16(const std::string& s) { return platform::Utf8ToUtf16(s); }
inline LPCWSTR W(const Text& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

// Each build has a key for its ports, with one subkey per port named like the port itself, and a
// key for its monitor settings.
inline const Text kNtPorts = u"System\\CurrentControlSet\\control\\Print\\Monitors\\LM/DQ USB Interface";
inline const Text kNtMonitor = u"System\\CurrentControlSet\\control\\Print\\Monitors\\Corvane LM/DQ USB Port";
inline const Text k9xPorts = u"System\\CurrentControlSet\\control\\Print\\Ports";
inline const Text k9xMonitor = u"System\\CurrentControlSet\\control\\Print\\Monitors\\Corvane Lumaro USB Port";

// Creates the key if it is missing, so a test can store a port before any monitor has run.
inline void SetString(const Text& key, const Text& name, const Text& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The registry counts bytes and wants the terminator included: "S" is stored as (1 + 1) * 2 = 4
  // bytes.
  RegSetValueExW(k, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(k);
}

inline void SetDword(const Text& key, const Text& name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(k, W(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

inline bool KeyExists(const Text& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// No value means that the key or the name is missing or the read failed; a stored empty string
// comes back as an empty string, so checks can tell the two apart.
inline std::optional<std::string> GetString(const Text& key, const Text& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  char16_t buf[300]{};
  // Two bytes of the zeroed buffer are held back, so the text stays terminated even if the stored
  // data is not. That leaves room for 299 characters; a longer value reads as none.
  DWORD type = 0, size = sizeof buf - 2;
  LSTATUS st = RegQueryValueExW(k, W(name), nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(k);
  if (st != ERROR_SUCCESS) return std::nullopt;
  return U8(buf);
}

inline std::optional<DWORD> GetDword(const Text& key, const Text& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD v = 0, type = 0, size = sizeof v;
  LSTATUS st = RegQueryValueExW(k, W(name), nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size);
  RegCloseKey(k);
  if (st != ERROR_SUCCESS) return std::nullopt;
  return v;
}

// Base of the port tests. Printers are plugged into bus first, then Make builds a started monitor
// over it; the source and opener share the bus, so later changes to it or to a printer are seen by
// the running monitor. The monitor holds a plain pointer to ui and must therefore be gone before
// the fixture is.
class MonitorTest : public testing_support::MachineTest {
 protected:
  std::unique_ptr<UsbMonitor> Make(const MonitorBuild& build = kNtBuild, MonitorTexts texts = {},
                                   bool resources = true) {
    auto opener = std::make_unique<FakeOpener>(bus);
    // Taken before the move below empties opener. It points to the opener of the latest monitor
    // and is good only while that monitor lives.
    opener_ = opener.get();
    auto m = std::make_unique<UsbMonitor>(build, std::make_unique<FakeSource>(bus), std::move(opener), &ui,
                                          std::move(texts), resources);
    // Printers plugged before this point get their ports here; one plugged later waits for a
    // rescan.
    m->Start();
    return m;
  }
  bool HasPort(UsbMonitor& m, const std::string& name) {
    auto names = m.PortNames();
    return std::find(names.begin(), names.end(), U16(name)) != names.end();
  }
  // Asks twice, as callers of EnumPorts do: first without a buffer to learn the size, then with
  // one. A refused second call gives an empty list.
  std::vector<std::string> Listed(UsbMonitor& m, DWORD level = 1) {
    DWORD needed = 0, returned = 0;
    m.EnumPorts(level, true, nullptr, 0, &needed, &returned);
    // The spare byte keeps the buffer from being empty when nothing is needed; the size passed on
    // is still the exact one.
    std::vector<BYTE> buf(needed + 1);
    std::vector<std::string> out;
    if (!m.EnumPorts(level, true, buf.data(), needed, &needed, &returned)) return out;
    for (DWORD i = 0; i < returned; ++i) {
      LPWSTR name;
      if (level == 1) {
        PORT_INFO_1W p;
        // Copied out because a byte buffer promises no alignment for the structure. The name
        // pointers lead into buf, so the text is converted while buf is alive.
        std::memcpy(&p, buf.data() + i * sizeof p, sizeof p);
        name = p.pName;
      } else {
        PORT_INFO_2W p;
        std::memcpy(&p, buf.data() + i * sizeof p, sizeof p);
        name = p.pPortName;
      }
      out.push_back(U8(reinterpret_cast<const char16_t*>(name)));
    }
    return out;
  }
  // Controls through the channel, as the language monitor asks them.
  BOOL SetPoll(UsbMonitor& m, HANDLE h, DWORD n) {
    BYTE in[4];
    byte_io::StoreLE<uint32_t>(in, n);
    DWORD got = 0;
    return m.GetPrinterDataFromPort(h, port_control::kSetPollInterval, false, in, 4, nullptr, 0, &got);
  }
  DWORD Buffered(UsbMonitor& m, HANDLE h) {
    BYTE out[4]{};
    DWORD got = 0;
    // The failure value cannot be taken for a count, as the read buffer holds at most 1024 bytes.
    if (!m.GetPrinterDataFromPort(h, port_control::kBytesBuffered, false, nullptr, 0, out, 4, &got)) return 0xFFFFFFFF;
    return byte_io::LoadLE<uint32_t>(out);
  }

  std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
  ScriptedUi ui;
  FakeOpener* opener_ = nullptr;
};

inline const Text kPath1 = DevicePath(u"2001", u"a12345678");
inline const Text kPath2 = DevicePath(u"2003", u"b12345678");
// Made from the product and serial given to Plug, not from the path: the path has the instance in
// lower case, the port name the serial as the printer reports it.
inline const std::string kPort1 = "LMUSB(VR-1180-A12345678):";
inline const std::string kPort2 = "LMUSB(VR-300-B12345678):";

}  // namespace usbport_test
