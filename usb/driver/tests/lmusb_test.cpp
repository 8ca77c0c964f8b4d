// LMUsb.sys loaded by the kernel running in this process, bound to the USB printer emulator on
// the simulated bus: PnP and power sequences, pipes and transfers, every control code, bad
// device data, and the kernel's leak check after each test.
#include <wdm.h>
#include <usbioctl.h>
#include <usbspec.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "kernel32/faults.h"
#include "ntoskrnl/kernel.h"
#include "testing/machine_fixture.h"
#include "testing/test_bytes.h"
#include "usbbus/usb_bus.h"
#include <initguid.h>
#include "lmusb_ioctl.h"
#include "usb_printer.h"

namespace {

using namespace platform::kernel;
using printer::UsbLie;
using printer::UsbPrinter;
using printer::UsbPrinterConfig;
using testing_support::Hex;

// The bound on waits for things that should happen. It is long because a passing test does not use
// it up; only a request that hangs does.
constexpr int kWaitMs = 20000;
// Every pool block starts out filled with this, as memory left by others would be: what the
// driver hands out without writing it shows as runs of it.
constexpr int kPoolPattern = 0xA7;

// One request's outcome, waited for with a bound.
struct Outcome {
  // Guards the three results below, which the completion writes, possibly on another thread. The
  // Outcome must stay in place until its callback has run, since the callback keeps a pointer to
  // it.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  IoDone Callback() {
    return [this](NTSTATUS s, ULONG_PTR i) {
      std::lock_guard<std::mutex> l(lock);
      status = s;
      information = i;
      done = true;
      // Notified with the lock held: the waiter cannot return before this call has ended, so a
      // local Outcome is not destroyed while it is being notified.
      changed.notify_all();
    };
  }
  // Returns false when the time runs out. The predicate also covers a request that completed
  // before the wait began, where no notification would come any more.
  bool Wait(int ms = kWaitMs) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, std::chrono::milliseconds(ms), [this] { return done; });
  }
  bool Done() {
    std::lock_guard<std::mutex> l(lock);
    return done;
  }
};

// The hardware ids the install manifest lists, read from the manifest itself.
std::vector<std::string> ManifestHardwareIds() {
  std::ifstream in(testing_support::BuiltFile("lmusb.ini"));
  std::vector<std::string> ids;
  std::string line;
  bool inIds = false;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Trailing carriage returns and blanks are already gone here, so a line with nothing else
    // counts as empty; lines starting with ";" are comments.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // A section header switches the collecting on or off: lines count from [HardwareIds] until
      // the next header, whatever that is.
      inIds = line == "[HardwareIds]";
      continue;
    }
    if (inIds) ids.push_back(line);
  }
  return ids;
}

// Runs the driver in a kernel started afresh for each test. Plug puts an emulator on the bus and
// records its port and physical device object; Open fills numbered slots with files; Control,
// Write and Read send one request on a slot and wait for its end. TearDown takes everything down
// and compares the kernel's outstanding objects with the count from before the start.
class LmUsbTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Taken before the kernel starts, so that whatever the driver, the bus or a test leaves behind
    // shows as a difference at the end.
    before_ = Outstanding();
    // Set before the driver is loaded, so that blocks it allocates while loading and adding the
    // device are filled too.
    SetPoolFill(kPoolPattern);
    std::filesystem::path drivers = Host("C:\\Windows\\System32\\drivers");
    std::filesystem::create_directories(drivers);
    std::filesystem::copy_file(testing_support::BuiltFile("LMUsb.sys"), drivers / "LMUsb.sys",
                               std::filesystem::copy_options::overwrite_existing);
    StartKernel();
    // Binding the ids from the manifest itself means that a model missing there fails to get its
    // driver in these tests too.
    for (const std::string& id : ManifestHardwareIds())
      AddDriverBinding({id, "LMUsb", "C:\\Windows\\System32\\drivers\\LMUsb.sys", nullptr});
  }
  void TearDown() override {
    // The order matters: closing the files lets the driver finish its closes while the bus still
    // runs, then the bus stops, queued work runs out, and only then does the kernel stop. The
    // census comes after all of that, or it would count objects still on their way out.
    files_.clear();
    platform::usb::StopBus();
    DrainWork();
    StopKernel();
    ClearDriverBindings();
    platform::faults::DisarmAll();
    SetPoolFill(-1);
    EXPECT_EQ(Outstanding(), before_) << DescribeOutstanding();
    MachineTest::TearDown();
  }

  NTSTATUS Plug(UsbPrinterConfig config = {}, const platform::usb::PortKnobs* knobs = nullptr) {
    printer_ = std::make_shared<UsbPrinter>(config);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    port_ = platform::usb::PlugDevice(printer_, &status, knobs);
    // Looked up even when the start failed, because the tests of failed starts go on to examine
    // the device's state.
    pdo_ = platform::usb::PdoOfPort(port_);
    return status;
  }
  NTSTATUS PlugLying(UsbLie lie) {
    printer_ = std::make_shared<UsbPrinter>();
    // The lie is set before the plug, as the driver reads the descriptors while the device starts.
    printer_->SetLie(lie);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    port_ = platform::usb::PlugDevice(printer_, &status);
    pdo_ = platform::usb::PdoOfPort(port_);
    return status;
  }

  // Inactive interfaces are skipped, so a removed or disabled printer gives the empty string, and
  // Open then reports that the name was not found.
  std::string PathOf() {
    for (const InterfaceRecord& r : PublishedInterfaces())
      if (r.classGuid == GUID_CLASS_LUMARO && r.active) return r.userPath;
    return {};
  }

  // Opens `suffix` under the interface path; the file is kept in slot `slot`.
  NTSTATUS Open(const std::string& suffix = "", size_t slot = 0) {
    // The slots grow on demand, so a test may use slot 1 without having opened slot 0.
    if (files_.size() <= slot) files_.resize(slot + 1);
    std::string path = PathOf();
    if (path.size() < 4) return STATUS_OBJECT_NAME_NOT_FOUND;
    return OpenDeviceFile(path.substr(4) + suffix, true, &files_[slot]);
  }
  KernelFile& File(size_t slot = 0) { return *files_[slot]; }
  // Frees the file but keeps its slot, so the numbers of the other slots stay valid.
  void CloseFile(size_t slot) { files_[slot].reset(); }

  // The status comes from the completion and not from the call's return value, so requests that
  // end at once and requests that pend are treated alike. `info` receives the number of bytes the
  // driver reports.
  NTSTATUS Control(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                   ULONG_PTR* info = nullptr, size_t slot = 0) {
    Outcome o;
    File(slot).DeviceControl(code, in, inLength, out, outLength, 1, o.Callback());
    EXPECT_TRUE(o.Wait());
    if (info) *info = o.information;
    return o.status;
  }

  // The default slots here and in Read are the ones OpenAll fills: 1 for the write pipe, 2 for the
  // read pipe.
  NTSTATUS Write(const std::vector<uint8_t>& data, ULONG_PTR* info = nullptr, size_t slot = 1) {
    Outcome o;
    File(slot).Write(data.data(), static_cast<ULONG>(data.size()), 1, o.Callback());
    EXPECT_TRUE(o.Wait());
    if (info) *info = o.information;
    return o.status;
  }

  NTSTATUS Read(std::vector<uint8_t>* data, ULONG_PTR* info = nullptr, size_t slot = 2) {
    Outcome o;
    File(slot).Read(data->data(), static_cast<ULONG>(data->size()), 1, o.Callback());
    EXPECT_TRUE(o.Wait());
    if (info) *info = o.information;
    return o.status;
  }

  // Device handle in slot 0, the write pipe in 1, the read pipe in 2.
  void OpenAll() {
    ASSERT_EQ(Open("", 0), STATUS_SUCCESS);
    ASSERT_EQ(Open("\\PIPE01", 1), STATUS_SUCCESS);
    ASSERT_EQ(Open("\\PIPE00", 2), STATUS_SUCCESS);
  }

  // The minor codes of one major code, in the order they were sent. Comparing the whole list shows
  // a missing request, an extra one and a wrong order alike.
  std::vector<UCHAR> Minors(UCHAR major) {
    std::vector<UCHAR> out;
    for (const PnpEvent& e : EventsOf(pdo_))
      if (e.major == major) out.push_back(e.minor);
    return out;
  }

  Census before_;
  std::shared_ptr<UsbPrinter> printer_;
  int port_ = 0;
  PDEVICE_OBJECT pdo_ = nullptr;
  std::vector<std::unique_ptr<KernelFile>> files_;
};

// Job data with no ESC in it, so that no status request hides in the data.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) { return testing_support::PatternBytes(size, seed, 0x1B); }

// Skips the two head bytes and keeps the low byte of each UTF-16 unit, which is enough for ASCII:
// 06 03 53 00 4E 00 becomes "SN". An odd byte at the end is dropped.
std::string Narrow(const std::vector<uint8_t>& descriptor) {
  std::string s;
  for (size_t i = 2; i + 1 < descriptor.size(); i += 2) s.push_back(static_cast<char>(descriptor[i]));
  return s;
}

// ---- PnP ----

TEST_F(LmUsbTest, EveryModelArrivesWithItsInterfaceAndDescriptors) {
  for (const printer::UsbModel& model : printer::kUsbModels) {
    SCOPED_TRACE(model.name);
    UsbPrinterConfig config;
    config.model = &model;
    config.serial = "SN" + std::to_string(model.productId);
    ASSERT_EQ(Plug(config), STATUS_SUCCESS);
    EXPECT_EQ(StateOf(pdo_), DeviceState::Started);
    char expected[128];
    // The product id appears in hex, but in the serial number in decimal: product 0x2004 gives
    // "pid_2004" and "sn8196". The path holds the serial in lower case although the device sends
    // "SN".
    snprintf(expected, sizeof expected, "\\\\?\\usb#vid_f0e1&pid_%04x#sn%u#{3ae89dc1-d2e6-11d2-8541-00e0290c0d32}",
             model.productId, model.productId);
    EXPECT_EQ(PathOf(), expected);
    ASSERT_EQ(Open(), STATUS_SUCCESS);

    std::vector<uint8_t> device(18);
    ULONG_PTR info = 0;
    ASSERT_EQ(Control(IOCTL_LMUSB_GET_DEVICE_DESCRIPTOR, nullptr, 0, device.data(), 18, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 18u);
    // Descriptor fields are little-endian: the vendor id 0xF0E1 arrives as E1 F0 at offset 8, and
    // the product id follows at offset 10.
    EXPECT_EQ(device[8] | (device[9] << 8), 0xF0E1);
    EXPECT_EQ(device[10] | (device[11] << 8), model.productId);

    ULONG index = LMUSB_STRING_PRODUCT;
    std::vector<uint8_t> product(64);
    ASSERT_EQ(Control(IOCTL_LMUSB_GET_STRING_DESCRIPTOR, &index, 4, product.data(), 64, &info), STATUS_SUCCESS);
    // Cut to the reported length first; otherwise Narrow would turn the unused rest of the buffer
    // into characters.
    product.resize(info);
    EXPECT_EQ(Narrow(product), model.name);
    index = LMUSB_STRING_SERIAL_NUMBER;
    std::vector<uint8_t> serial(64);
    ASSERT_EQ(Control(IOCTL_LMUSB_GET_STRING_DESCRIPTOR, &index, 4, serial.data(), 64, &info), STATUS_SUCCESS);
    serial.resize(info);
    EXPECT_EQ(Narrow(serial), config.serial);
    // The handle is closed before the unplug, so the device goes completely and the next model
    // starts with an empty bus.
    CloseFile(0);
    ASSERT_TRUE(platform::usb::UnplugDevice(port_));
  }
}

TEST_F(LmUsbTest, CapabilitiesAreAnsweredFromTheCopyMadeAtAdd) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof caps;
  caps.Version = 1;
  IO_STACK_LOCATION parameters{};
  parameters.Parameters.DeviceCapabilities.Capabilities = &caps;
  ASSERT_EQ(SendPnpIrp(pdo_, IRP_MN_QUERY_CAPABILITIES, &parameters, nullptr), STATUS_SUCCESS);
  // Size and Version were filled in by the caller and have to survive the driver's copy over the
  // structure.
  EXPECT_EQ(caps.Size, 64);
  EXPECT_EQ(caps.Version, 1);
  EXPECT_TRUE(caps.Removable);
  EXPECT_TRUE(caps.SurpriseRemovalOK);
  // All ones is the Windows convention for a device without a known slot number.
  EXPECT_EQ(caps.UINumber, 0xFFFFFFFFu);
  EXPECT_EQ(caps.DeviceState[PowerSystemSleeping3], platform::usb::DefaultCapabilities().DeviceState[PowerSystemSleeping3]);
}

TEST_F(LmUsbTest, RebalanceIsRefusedWhilePiecesAreOutAndRestartsTheDeviceAfter) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  // The emulator takes nothing while held, so the write's pieces stay with the bus and the driver
  // has to refuse the stop.
  printer_->HoldOut(true);
  std::vector<uint8_t> data = Pattern(300, 1);
  Outcome w;
  EXPECT_EQ(File(1).Write(data.data(), 300, 1, w.Callback()), STATUS_PENDING);
  ClearEvents(pdo_);
  EXPECT_EQ(Rebalance(pdo_), STATUS_UNSUCCESSFUL);
  // After the refused query comes a cancel, with no stop in between; the device goes on as if
  // nothing had been asked.
  EXPECT_EQ(Minors(IRP_MJ_PNP), (std::vector<UCHAR>{IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE}));
  printer_->HoldOut(false);
  platform::usb::Kick();
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(w.status, STATUS_SUCCESS);
  EXPECT_EQ(w.information, 300u);

  ClearEvents(pdo_);
  EXPECT_EQ(Rebalance(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(Minors(IRP_MJ_PNP), (std::vector<UCHAR>{IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE, IRP_MN_START_DEVICE}));
  // The restarted device configured itself again; the pipes opened before still work.
  ULONG_PTR info = 0;
  EXPECT_EQ(Write({1, 2, 3}, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 3u);
  // The 300 bytes from before the restart and the 3 after it.
  ASSERT_TRUE(printer_->WaitForReceived(303, kWaitMs));
}

TEST_F(LmUsbTest, OrderlyRemovalIsRefusedWhileAHandleIsOpenAndAllowedAfter) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  ASSERT_EQ(Open("\\PIPE01", 1), STATUS_SUCCESS);
  ClearEvents(pdo_);
  EXPECT_EQ(DisableDevice(pdo_), STATUS_ACCESS_DENIED);
  // The refusal comes from the kernel, which sees the open file; the driver is not even asked, so
  // no PnP request was recorded.
  EXPECT_TRUE(Minors(IRP_MJ_PNP).empty());
  CloseFile(1);
  EXPECT_EQ(DisableDevice(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(Minors(IRP_MJ_PNP), (std::vector<UCHAR>{IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE}));
  EXPECT_EQ(StateOf(pdo_), DeviceState::Removed);
  EXPECT_EQ(PathOf(), "");
  // The physical device object belongs to the bus and outlives the driver's removal, which is why
  // the same pdo_ can be enabled again.
  EXPECT_EQ(EnableDevice(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(Open("\\PIPE01", 1), STATUS_SUCCESS);
}

TEST_F(LmUsbTest, SurpriseRemovalMidTransferFailsItAndRemovesAtTheLastClose) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  // Ten whole pieces of 64 bytes, so the count at the unplug does not depend on timing.
  printer_->CutAfter(640);
  std::vector<uint8_t> data = Pattern(4096, 2);
  Outcome w;
  EXPECT_EQ(File(1).Write(data.data(), 4096, 1, w.Callback()), STATUS_PENDING);
  ASSERT_TRUE(printer_->WaitForCutPoint(kWaitMs));
  ClearEvents(pdo_);
  ASSERT_TRUE(platform::usb::UnplugDevice(port_));
  ASSERT_TRUE(w.Wait());
  // The write ends short, with exactly the bytes the printer took, and nothing after a gap.
  EXPECT_EQ(w.status, STATUS_SUCCESS);
  EXPECT_EQ(w.information, 640u);
  EXPECT_EQ(Hex(printer_->Received()), Hex(std::vector<uint8_t>(data.begin(), data.begin() + 640)));
  // No remove request yet: it has to wait until the three open files are closed, which happens at
  // the end of the test.
  EXPECT_EQ(Minors(IRP_MJ_PNP), (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL}));
  EXPECT_EQ(PathOf(), "");  // the interface went inactive at once
  // Requests on the open handles fail at once; nothing hangs.
  ULONG_PTR info = 7;
  // `info` starts at 7 so that the 0 checked next must have been written by the request.
  EXPECT_EQ(Write({1}, &info), STATUS_DELETE_PENDING);
  EXPECT_EQ(info, 0u);
  ULONG status = 0;
  EXPECT_EQ(Control(IOCTL_LMUSB_GET_PORT_STATUS, nullptr, 0, &status, 4), STATUS_DELETE_PENDING);
  files_.clear();
  // With the last file gone the removal completes, and the port no longer has a device object.
  EXPECT_EQ(platform::usb::PdoOfPort(port_), nullptr);
}

TEST_F(LmUsbTest, AFailedStartLeavesADeviceThatRefusesEverything) {
  struct Case {
    const char* name;
    UsbLie lie;
  };
  const Case kCases[] = {
      {"short device descriptor", UsbLie::kShortDeviceDescriptor},
      {"device descriptor length wrong", UsbLie::kDeviceLengthWrong},
      {"configuration longer than sent", UsbLie::kConfigTotalTooLong},
      {"configuration shorter than its head", UsbLie::kConfigTotalTooShort},
      {"endpoint past the end", UsbLie::kConfigEndpointOverrun},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(NT_SUCCESS(PlugLying(c.lie)));
    // A failed start must also leave no interface that can be opened, since a client would
    // otherwise reach a device without pipes.
    EXPECT_NE(StateOf(pdo_), DeviceState::Started);
    EXPECT_NE(Open(), STATUS_SUCCESS);
    ASSERT_TRUE(platform::usb::UnplugDevice(port_));
  }
}

// ---- Power ----

TEST_F(LmUsbTest, SleepGoesToD3UnarmedAndResumeToD0) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  ClearEvents(pdo_);
  EXPECT_EQ(SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
  auto events = EventsOf(pdo_);
  // Three events: the query, the device request and the system request. The driver holds the
  // system request back until its own device request has completed, so D3 comes before S3 is
  // reported.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].minor, IRP_MN_QUERY_POWER);
  EXPECT_EQ(events[1].powerType, ULONG(DevicePowerState));
  // No wait-wake was sent, so the driver goes to D3 without looking at the device state the
  // capabilities give for this sleep state.
  EXPECT_EQ(events[1].powerState, ULONG(PowerDeviceD3));
  EXPECT_EQ(events[2].powerState, ULONG(PowerSystemSleeping3));
  EXPECT_EQ(platform::usb::PortPower(port_), PowerDeviceD3);
  EXPECT_EQ(DevicePowerOf(pdo_), PowerDeviceD3);
  EXPECT_EQ(SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
  // On the way up the driver records D0 only once the bus has completed the request, so the port
  // and the kernel's record must agree here.
  EXPECT_EQ(platform::usb::PortPower(port_), PowerDeviceD0);
  EXPECT_EQ(DevicePowerOf(pdo_), PowerDeviceD0);
}

TEST_F(LmUsbTest, IdlePrinterPowersDownAfterTheLastCloseAndUpOnOpen) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  ASSERT_EQ(Open("\\PIPE01", 1), STATUS_SUCCESS);
  ASSERT_EQ(Open("\\PIPE00", 2), STATUS_SUCCESS);
  CloseFile(1);
  EXPECT_EQ(platform::usb::PortPower(port_), PowerDeviceD0);  // a pipe is still open
  CloseFile(2);
  // Polled, because the driver does not wait for a power-down it asks for itself. The level is D2
  // and not the D3 of a system sleep.
  ASSERT_TRUE(testing_support::WaitFor([&] { return platform::usb::PortPower(port_) == PowerDeviceD2; }));
  // The device handle alone does not wake the printer; a pipe does, before the open returns.
  ASSERT_EQ(Open("", 0), STATUS_SUCCESS);
  // Opening the device handle does not count as an open pipe, so the driver sees no reason to
  // power up.
  EXPECT_EQ(platform::usb::PortPower(port_), PowerDeviceD2);
  ASSERT_EQ(Open("\\PIPE01", 1), STATUS_SUCCESS);
  EXPECT_EQ(platform::usb::PortPower(port_), PowerDeviceD0);
  ULONG_PTR info = 0;
  EXPECT_EQ(Write({9, 9}, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 2u);
}

// Asks the stack of `pdo` to arm for a wake; the outcome arrives when the request ends.
struct WakeRequest {
  // Has to stay in place until the request ends, as Done is given a pointer to it and writes the
  // result here.
  Outcome outcome;
  static VOID Done(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status) {
    static_cast<WakeRequest*>(context)->outcome.Callback()(status->Status, 0);
  }
  NTSTATUS Send(PDEVICE_OBJECT pdo) {
    POWER_STATE state;
    // For a wait-wake, the state names the deepest system sleep from which the device may wake the
    // machine.
    state.SystemState = PowerSystemSleeping3;
    return PoRequestPowerIrp(pdo, IRP_MN_WAIT_WAKE, state, Done, this, nullptr);
  }
};

TEST_F(LmUsbTest, AWakeIsArmedOnlyBelowFullPowerAndBringsAnOpenPrinterBackToD0) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  ASSERT_EQ(Open("\\PIPE01", 1), STATUS_SUCCESS);
  // At full power there is nothing to wake from.
  WakeRequest refused;
  // PoRequestPowerIrp reports STATUS_PENDING even when the driver refuses the request; the refusal
  // arrives through Done.
  ASSERT_EQ(refused.Send(pdo_), STATUS_PENDING);
  ASSERT_TRUE(refused.outcome.Wait());
  EXPECT_EQ(refused.outcome.status, STATUS_INVALID_DEVICE_STATE);
  EXPECT_FALSE(platform::usb::WaitWakePending(port_));
  // Asleep, the wait is armed and handed to the bus; the wake brings the printer up again,
  // since a pipe is open.
  EXPECT_EQ(SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
  // The driver arms a wake only if the device is below D0 and at least as deep as the
  // capabilities' wake level; D3 meets both.
  ASSERT_EQ(platform::usb::PortPower(port_), PowerDeviceD3);
  WakeRequest armed;
  ASSERT_EQ(armed.Send(pdo_), STATUS_PENDING);
  ASSERT_TRUE(testing_support::WaitFor([&] { return platform::usb::WaitWakePending(port_); }));
  EXPECT_FALSE(armed.outcome.Done());
  ASSERT_TRUE(platform::usb::SignalWake(port_));
  ASSERT_TRUE(armed.outcome.Wait());
  EXPECT_EQ(armed.outcome.status, STATUS_SUCCESS);
  // Polled, since the driver asks for D0 from the completion of the wait-wake and must not wait
  // there. It asks only because a pipe is open.
  ASSERT_TRUE(testing_support::WaitFor([&] { return platform::usb::PortPower(port_) == PowerDeviceD0; }));
  // The device is back at full power before the system is. The later system request must not
  // disturb it, which the write then confirms.
  EXPECT_EQ(SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
  ULONG_PTR info = 0;
  EXPECT_EQ(Write({7}, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 1u);
}

// ---- Pipes and transfers ----

TEST_F(LmUsbTest, PipeNamesTable) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  struct Case {
    const char* name;
    NTSTATUS status;
  };
  const Case kCases[] = {
      {"\\PIPE01", STATUS_SUCCESS},
      {"\\PIPE01", STATUS_INSUFFICIENT_RESOURCES},  // already open
      {"\\x1y", STATUS_INSUFFICIENT_RESOURCES},      // "1" is pipe 1, open already
      {"\\PIPE07", STATUS_INSUFFICIENT_RESOURCES},
      {"\\PIPE99999999999999999999", STATUS_INSUFFICIENT_RESOURCES},
      {"\\PIPE", STATUS_INVALID_PARAMETER},
      {"\\abc0def", STATUS_SUCCESS},  // the last run of digits counts: pipe 0
      {"", STATUS_SUCCESS},
  };
  size_t slot = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The slot advances only after a success, so a refused name is followed by another try in the
    // same slot. At the end slot 0 holds pipe 1, slot 1 holds pipe 0 and slot 2 the device.
    EXPECT_EQ(Open(c.name, slot), c.status);
    if (c.status == STATUS_SUCCESS) ++slot;
  }
  // Closing the device handle leaves the pipe count alone; closing pipe 1 frees it.
  CloseFile(2);
  CloseFile(0);
  EXPECT_EQ(Open("\\PIPE01", 0), STATUS_SUCCESS);
}

TEST_F(LmUsbTest, TransfersAreCutIntoPiecesOf64ForWritesAnd16ForReads) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  // Holding the third transfer shows where the pieces end: 64 + 64 arrive, the 2 wait.
  platform::usb::PortKnobs knobs = platform::usb::PortKnobsOf(port_);
  // The current knobs are read first and one field is changed, so the port's other settings stay
  // as they are. 130 bytes make pieces of 64, 64 and 2, and the third is the one held.
  knobs.holdTransfer = 3;
  platform::usb::SetPortKnobs(port_, knobs);
  std::vector<uint8_t> data = Pattern(130, 3);
  Outcome w;
  EXPECT_EQ(File(1).Write(data.data(), 130, 1, w.Callback()), STATUS_PENDING);
  ASSERT_TRUE(printer_->WaitForReceived(128, kWaitMs));
  EXPECT_FALSE(w.Done());
  EXPECT_EQ(printer_->ReceivedSize(), 128u);
  platform::usb::ReleaseHeld(port_);
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(w.information, 130u);
  EXPECT_EQ(Hex(printer_->Received()), Hex(data));

  std::vector<uint8_t> reply = Pattern(40, 4);
  knobs = platform::usb::PortKnobsOf(port_);
  // Set anew for the read, whose 40 bytes make pieces of 16, 16 and 8. With the third held, 8
  // bytes remain queued in the printer.
  knobs.holdTransfer = 3;
  platform::usb::SetPortKnobs(port_, knobs);
  printer_->QueueIn(reply);
  std::vector<uint8_t> in(40);
  Outcome r;
  EXPECT_EQ(File(2).Read(in.data(), 40, 1, r.Callback()), STATUS_PENDING);
  ASSERT_TRUE(testing_support::WaitFor([&] { return printer_->QueuedIn() == 8; }));
  EXPECT_FALSE(r.Done());
  platform::usb::ReleaseHeld(port_);
  ASSERT_TRUE(r.Wait());
  EXPECT_EQ(r.information, 40u);
  EXPECT_EQ(Hex(in), Hex(reply));
}

TEST_F(LmUsbTest, RequestLimitsAndTheDeviceHandle) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  ULONG_PTR info = 7;
  // An empty write succeeds with a count of 0 and does not count as an error.
  EXPECT_EQ(Write({}, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 0u);
  // One byte over the limit of 65536. The write of exactly 65536 at the end of the test must pass.
  EXPECT_EQ(Write(std::vector<uint8_t>(65537), &info), STATUS_INVALID_PARAMETER);
  std::vector<uint8_t> buffer(16);
  // Slot 0 is the device handle, which has no pipe; both directions are refused in the same way.
  EXPECT_EQ(Read(&buffer, &info, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(Write({1}, &info, 0), STATUS_INVALID_HANDLE);
  // None of the refusals left the staged transfer claimed.
  EXPECT_EQ(Write(Pattern(65536, 5), &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 65536u);
}

TEST_F(LmUsbTest, AJobOfSeveralMegabytesArrivesWholeAndInOrderAndTheStatusComesBack) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  // 3 << 20 is 3,145,728 bytes, which makes 48 writes of 65536. The data holds no 0x1B, so the
  // emulator queues no reply before the request below.
  std::vector<uint8_t> job = Pattern(3 << 20, 6);
  for (size_t offset = 0; offset < job.size(); offset += 65536) {
    std::vector<uint8_t> chunk(job.begin() + offset, job.begin() + std::min(job.size(), offset + 65536));
    ULONG_PTR info = 0;
    ASSERT_EQ(Write(chunk, &info), STATUS_SUCCESS);
    ASSERT_EQ(info, chunk.size());
  }
  ASSERT_EQ(printer_->ReceivedSize(), job.size());
  // Compared as one truth value, so that a mismatch does not print both vectors.
  EXPECT_TRUE(printer_->Received() == job);

  ULONG_PTR info = 0;
  ASSERT_EQ(Write({0x1B, 0x69, 0x53}, &info), STATUS_SUCCESS);
  std::vector<uint8_t> reply(32);
  ASSERT_EQ(Read(&reply, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 32u);
  EXPECT_EQ(Hex(reply), Hex(printer_->StatusReply()));
  EXPECT_EQ(reply[3], 0x30);
  EXPECT_EQ(reply[4], 0x4A);
}

TEST_F(LmUsbTest, AbortIoCancelsAStuckWriteWithTheFinishedCount) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  printer_->CutAfter(192);  // three pieces, then the printer answers nothing
  std::vector<uint8_t> data = Pattern(4096, 7);
  Outcome w;
  EXPECT_EQ(File(1).Write(data.data(), 4096, 1, w.Callback()), STATUS_PENDING);
  ASSERT_TRUE(printer_->WaitForCutPoint(kWaitMs));
  EXPECT_FALSE(w.Done());
  EXPECT_EQ(Control(IOCTL_LMUSB_ABORT_IO, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  ASSERT_TRUE(w.Wait());
  // A cancelled write counts as successful with a short count. The client needs that count to know
  // where to go on.
  EXPECT_EQ(w.status, STATUS_SUCCESS);
  EXPECT_EQ(w.information, 192u);
  // The device takes new transfers afterwards.
  printer_->CutAfter(SIZE_MAX / 2);
  ULONG_PTR info = 0;
  // Shows that the abort also freed the staged transfer; were it still claimed, this write would
  // not get through.
  EXPECT_EQ(Write({5}, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 1u);
}

TEST_F(LmUsbTest, AReadAndAWriteTakeTurnsOnTheOneStagedTransfer) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  std::vector<uint8_t> in(16);
  // With nothing queued in the printer, the read stays pending and holds the staged transfer for
  // as long as the test needs.
  Outcome r;
  EXPECT_EQ(File(2).Read(in.data(), 16, 1, r.Callback()), STATUS_PENDING);  // the printer has nothing
  Outcome w;
  std::vector<uint8_t> data = {1, 2, 3};
  // On a thread of its own, because the driver may hold the caller until the staged transfer is
  // free, and this thread still has to send the abort.
  std::thread writer([&] { File(1).Write(data.data(), 3, 2, w.Callback()); });
  // The write waits for the read: nothing reaches the printer.
  EXPECT_FALSE(printer_->WaitForReceived(1, 300));
  EXPECT_FALSE(w.Done());
  // The abort ends the read, which moved nothing, and so hands the staged transfer to the waiting
  // write. The write itself must not be cancelled.
  EXPECT_EQ(Control(IOCTL_LMUSB_ABORT_IO, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  ASSERT_TRUE(r.Wait());
  EXPECT_EQ(r.information, 0u);
  ASSERT_TRUE(w.Wait());
  // The thread uses `data` and `w` by reference, so it must have ended before they go out of
  // scope.
  writer.join();
  EXPECT_EQ(w.information, 3u);
  EXPECT_EQ(Hex(printer_->Received()), Hex(data));
}

TEST_F(LmUsbTest, AStalledPipeFailsTheTransferAndIsResetForTheNext) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  // Whether the halt is met while later pieces are still being submitted (a submit error: the
  // driver resets the pipe at once) or after all went out depends on the bus worker's pace, so
  // the printer holds the endpoint until every piece is queued, then stalls.
  printer_->HoldOut(true);
  Outcome first;
  std::vector<uint8_t> data = Pattern(200, 8);
  File(1).Write(data.data(), static_cast<ULONG>(data.size()), 1, first.Callback());  // back once all are sent
  // The stall is set before the hold is lifted, so that none of the four pieces (64, 64, 64 and 8
  // bytes) can slip through in between.
  printer_->SetOutStall(true);
  printer_->HoldOut(false);
  ASSERT_TRUE(first.Wait());
  // The stall comes after the pieces were sent: the client sees a short count (none moved).
  EXPECT_EQ(first.status, STATUS_SUCCESS);
  EXPECT_EQ(first.information, 0u);
  // The printer is willing again, but the halt remains on the pipe until the driver resets it;
  // that is why one more write fails.
  printer_->SetOutStall(false);
  ULONG_PTR info = 7;
  // The halted pipe refuses the next transfer at once; the driver resets the pipe.
  EXPECT_FALSE(NT_SUCCESS(Write({1, 2}, &info)));
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(Write({3, 4}, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 2u);
  // Neither the first 200 bytes nor the refused 01 02 reached the printer, so a failed write
  // leaves no fragment in the job.
  EXPECT_EQ(Hex(printer_->Received()), "03 04");
}

TEST_F(LmUsbTest, ASlowReplyAndANakingPrinterOnlyDelay) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  OpenAll();
  // The delays are far below kWaitMs. The driver must neither give up nor report a short count
  // while the printer merely takes its time.
  printer_->NakOut(std::chrono::milliseconds(200));
  ULONG_PTR info = 0;
  std::vector<uint8_t> data = Pattern(1000, 9);
  EXPECT_EQ(Write(data, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 1000u);
  printer_->SetReplyDelay(std::chrono::milliseconds(200));
  // The read below is sent before the reply is ready, so it has to stay pending until the data
  // comes rather than end with nothing.
  EXPECT_EQ(Write({0x1B, 0x69, 0x53}, &info), STATUS_SUCCESS);
  std::vector<uint8_t> reply(32);
  EXPECT_EQ(Read(&reply, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 32u);
  EXPECT_EQ(Hex(reply), Hex(printer_->StatusReply()));
}

// ---- Control codes ----

TEST_F(LmUsbTest, ControlCodesAnswerAsSpecified) {
  UsbPrinterConfig config;
  // Without media the two status codes carry their paper-empty bits: 0x38 from the printer is 0x18
  // plus 0x20, and the parallel port form 0x84 is selected (0x80) plus paper empty (0x04).
  config.mediaWidth = 0;
  config.mediaType = 0;  // no media: paper empty
  ASSERT_EQ(Plug(config), STATUS_SUCCESS);
  OpenAll();
  std::string id = printer_->DeviceIdText();
  ULONG idLength = static_cast<ULONG>(id.size());
  ULONG one = LMUSB_STRING_MANUFACTURER;
  ULONG four = 4;
  UCHAR init = PARALLEL_INIT;
  UCHAR other = 2;
  struct Case {
    const char* name;
    ULONG code;
    std::vector<uint8_t> in;
    ULONG outLength;
    NTSTATUS status;
    std::vector<uint8_t> out;  // expected output (Information bytes)
  };
  // Lays a number out as the driver returns it, low byte first: 32 becomes 20 00 00 00.
  auto u32 = [](ULONG v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  auto bytesOf = [](const void* p, size_t n) {
    return std::vector<uint8_t>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  std::vector<uint8_t> idBytes(id.begin(), id.end());
  // Two head bytes plus two for each of the seven letters give 16 bytes, which is also the answer
  // expected for "string length 1".
  std::vector<uint8_t> manufacturer = platform::usb::BuildStringDescriptor("Corvane");
  // Each row is one request on the device handle. The size of the last column is also the expected
  // byte count, so a row with an error and an empty column demands that the count be 0.
  const Case kCases[] = {
      {"query information", IOCTL_PAR_QUERY_INFORMATION, {}, 1, STATUS_SUCCESS, {0x84}},
      {"query information, no room", IOCTL_PAR_QUERY_INFORMATION, {}, 0, STATUS_BUFFER_TOO_SMALL, {}},
      {"set information init", IOCTL_PAR_SET_INFORMATION, bytesOf(&init, 1), 0, STATUS_SUCCESS, {}},
      {"set information other", IOCTL_PAR_SET_INFORMATION, bytesOf(&other, 1), 0, STATUS_INVALID_PARAMETER, {}},
      {"set information empty", IOCTL_PAR_SET_INFORMATION, {}, 0, STATUS_INVALID_PARAMETER, {}},
      {"device id", IOCTL_PAR_QUERY_DEVICE_ID, {}, 512, STATUS_SUCCESS, idBytes},
      {"device id, small", IOCTL_PAR_QUERY_DEVICE_ID, {}, idLength - 1, STATUS_BUFFER_TOO_SMALL, {}},
      {"device id size", IOCTL_PAR_QUERY_DEVICE_ID_SIZE, {}, 4, STATUS_SUCCESS, u32(idLength)},
      {"device id size, small", IOCTL_PAR_QUERY_DEVICE_ID_SIZE, {}, 3, STATUS_IO_DEVICE_ERROR, {}},
      {"config size", IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR_SIZE, {}, 4, STATUS_SUCCESS, u32(32)},
      {"config size, small", IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR_SIZE, {}, 3, STATUS_IO_DEVICE_ERROR, {}},
      {"config, small", IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR, {}, 31, STATUS_IO_DEVICE_ERROR, {}},
      {"device descriptor, small", IOCTL_LMUSB_GET_DEVICE_DESCRIPTOR, {}, 17, STATUS_IO_DEVICE_ERROR, {}},
      {"port status", IOCTL_LMUSB_GET_PORT_STATUS, {}, 4, STATUS_SUCCESS, u32(USBD_PORT_ENABLED | USBD_PORT_CONNECTED)},
      {"port status, small", IOCTL_LMUSB_GET_PORT_STATUS, {}, 3, STATUS_BUFFER_TOO_SMALL, {}},
      {"string 1", IOCTL_LMUSB_GET_STRING_DESCRIPTOR, bytesOf(&one, 4), 64, STATUS_SUCCESS, manufacturer},
      {"string 1, small", IOCTL_LMUSB_GET_STRING_DESCRIPTOR, bytesOf(&one, 4), 3, STATUS_BUFFER_TOO_SMALL, {}},
      {"string 4", IOCTL_LMUSB_GET_STRING_DESCRIPTOR, bytesOf(&four, 4), 64, STATUS_BUFFER_TOO_SMALL, {}},
      {"string, 3 input bytes", IOCTL_LMUSB_GET_STRING_DESCRIPTOR, bytesOf(&one, 3), 64, STATUS_BUFFER_TOO_SMALL, {}},
      {"string length 1", IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH, bytesOf(&one, 4), 4, STATUS_SUCCESS,
       u32(static_cast<ULONG>(manufacturer.size()))},
      {"string length, small", IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH, bytesOf(&one, 4), 3, STATUS_BUFFER_TOO_SMALL, {}},
      {"reserved", IOCTL_LMUSB_RESERVED, {1, 2}, 0, STATUS_SUCCESS, {}},
      {"timeouts", IOCTL_LMUSB_SET_TIMEOUTS, std::vector<uint8_t>(sizeof(UsbDriverTimeouts)), 0, STATUS_SUCCESS, {}},
      {"printer status", IOCTL_LMUSB_GET_PRINTER_STATUS, {}, 1, STATUS_SUCCESS, {0x38}},
      {"printer status, no room", IOCTL_LMUSB_GET_PRINTER_STATUS, {}, 0, STATUS_BUFFER_TOO_SMALL, {}},
      {"abort with nothing running", IOCTL_LMUSB_ABORT_IO, {}, 0, STATUS_SUCCESS, {}},
      {"reset device (port enabled: no reset)", IOCTL_LMUSB_RESET_DEVICE, {}, 0, STATUS_SUCCESS, {}},
      {"reset pipe on the device handle", IOCTL_LMUSB_RESET_PIPE, {}, 0, STATUS_INVALID_PARAMETER, {}},
      {"unknown", CTL_CODE(FILE_DEVICE_UNKNOWN, 12, METHOD_BUFFERED, FILE_ANY_ACCESS), {}, 0, STATUS_INVALID_PARAMETER, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Eight bytes more than the driver is told about, filled with a value of the test's own.
    std::vector<uint8_t> out(c.outLength + 8, 0xEE);
    // A start value that no row expects, so the count must come from the request.
    ULONG_PTR info = 99;
    EXPECT_EQ(Control(c.code, c.in.data(), static_cast<ULONG>(c.in.size()), out.data(), c.outLength, &info), c.status);
    EXPECT_EQ(info, c.out.size());
    // Bounded by the buffer, so that a count that is too large cannot stretch the vector with
    // zeros; the check above has already reported it.
    out.resize(std::min<size_t>(info, out.size()));
    EXPECT_EQ(Hex(out), Hex(c.out));
  }
  // One reset from the "init" row alone: the rows with another value and with no input must not
  // have sent one.
  EXPECT_EQ(printer_->SoftResets(), 1);
  // The reset code succeeded in the table, but with the port enabled it must leave the port alone.
  EXPECT_EQ(printer_->PortResets(), 0);

  std::vector<uint8_t> descriptor(64);
  ULONG_PTR info = 0;
  // Not in the table because the answer is compared with the emulator's own descriptor. Its 32
  // bytes are a configuration (9), an interface (9) and two endpoints (7 each).
  ASSERT_EQ(Control(IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR, nullptr, 0, descriptor.data(), 64, &info), STATUS_SUCCESS);
  descriptor.resize(info);
  platform::usb::Bytes sent;
  printer_->ConfigurationDescriptor(0, &sent);
  EXPECT_EQ(Hex(descriptor), Hex(sent));
  // Sent on slot 1, the write pipe. The same code on the device handle is refused in the table, as
  // there is no pipe to reset.
  EXPECT_EQ(Control(IOCTL_LMUSB_RESET_PIPE, nullptr, 0, nullptr, 0, nullptr, 1), STATUS_SUCCESS);
}

TEST_F(LmUsbTest, PortStatusQueriesAtTheSameTimeAllAnswer) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  ASSERT_EQ(Open("", 0), STATUS_SUCCESS);
  ASSERT_EQ(Open("", 1), STATUS_SUCCESS);
  // Two clients asking at once: neither may read "not connected" because the other was asking.
  auto ask = [&](size_t slot, int* answered) {
    for (int i = 0; i < 300; ++i) {
      // Cleared in each round, so that an answer left from the round before cannot be counted
      // again.
      ULONG status = 0;
      ULONG_PTR info = 0;
      if (Control(IOCTL_LMUSB_GET_PORT_STATUS, nullptr, 0, &status, 4, &info, slot) == STATUS_SUCCESS &&
          info == 4 && status == (USBD_PORT_ENABLED | USBD_PORT_CONNECTED))
        ++*answered;
    }
  };
  int first = 0, second = 0;
  std::thread other(ask, 1, &second);
  ask(0, &first);
  // The second counter may be read only after the thread has ended.
  other.join();
  EXPECT_EQ(first, 300);
  EXPECT_EQ(second, 300);
}

TEST_F(LmUsbTest, ControlCodesWhenThePrinterOrTheHubCannotAnswer) {
  UsbPrinterConfig config;
  config.serial.clear();  // no serial string
  platform::usb::PortKnobs knobs;
  // Passed with the plug, so the hub refuses the port status from the beginning; the device must
  // start all the same.
  knobs.failPortStatus = true;
  ASSERT_EQ(Plug(config, &knobs), STATUS_SUCCESS);
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  // Set after the start, so that only the control codes under test meet the failing printer.
  printer_->FailClassRequests(true);
  ULONG three = LMUSB_STRING_SERIAL_NUMBER;
  std::vector<uint8_t> out(300);
  ULONG_PTR info = 99;
  struct Case {
    const char* name;
    ULONG code;
    const void* in;
    ULONG inLength;
    ULONG outLength;
    NTSTATUS status;
  };
  // The status differs by code: the two status queries end as cancelled, the device id and the
  // soft reset as device errors, and the port status as a success without data. The count must be
  // 0 in all of them.
  const Case kCases[] = {
      {"port status: success with nothing", IOCTL_LMUSB_GET_PORT_STATUS, nullptr, 0, 4, STATUS_SUCCESS},
      {"no serial string", IOCTL_LMUSB_GET_STRING_DESCRIPTOR, &three, 4, 64, STATUS_IO_DEVICE_ERROR},
      {"no serial string length", IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH, &three, 4, 4, STATUS_IO_DEVICE_ERROR},
      {"query information", IOCTL_PAR_QUERY_INFORMATION, nullptr, 0, 1, STATUS_CANCELLED},
      {"printer status", IOCTL_LMUSB_GET_PRINTER_STATUS, nullptr, 0, 1, STATUS_CANCELLED},
      {"soft reset", IOCTL_PAR_SET_INFORMATION, "\x01", 1, 0, STATUS_IO_DEVICE_ERROR},
      {"device id", IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, 300, STATUS_IO_DEVICE_ERROR},
      {"device id size", IOCTL_PAR_QUERY_DEVICE_ID_SIZE, nullptr, 0, 4, STATUS_IO_DEVICE_ERROR},
      {"reset device", IOCTL_LMUSB_RESET_DEVICE, nullptr, 0, 0, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    info = 99;
    EXPECT_EQ(Control(c.code, c.in, c.inLength, out.data(), c.outLength, &info), c.status);
    EXPECT_EQ(info, 0u);
  }
  // Once the printer answers, the device id is read after all.
  printer_->FailClassRequests(false);
  // The earlier failure must not have been remembered as the answer: the driver has to ask the
  // printer again.
  EXPECT_EQ(Control(IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, out.data(), 300, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, printer_->DeviceIdText().size());
}

TEST_F(LmUsbTest, EveryControlCodeIsRefusedOnceTheDeviceIsGone) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  // The file stays open across the unplug, so the requests below still reach the driver.
  ASSERT_TRUE(platform::usb::UnplugDevice(port_));
  std::vector<uint8_t> out(300);
  ULONG one = 1;
  // All codes get four input bytes and 300 bytes of room, so that the refusal comes from the
  // missing device and not from a size check; STATUS_DELETE_PENDING for each one confirms that.
  for (ULONG code : {IOCTL_PAR_QUERY_INFORMATION, IOCTL_PAR_SET_INFORMATION, IOCTL_PAR_QUERY_DEVICE_ID,
                     IOCTL_PAR_QUERY_DEVICE_ID_SIZE, IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR, IOCTL_LMUSB_RESET_DEVICE,
                     IOCTL_LMUSB_RESET_PIPE, IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR_SIZE,
                     IOCTL_LMUSB_GET_DEVICE_DESCRIPTOR, IOCTL_LMUSB_GET_PORT_STATUS,
                     IOCTL_LMUSB_GET_STRING_DESCRIPTOR, IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH,
                     IOCTL_LMUSB_RESERVED, IOCTL_LMUSB_SET_TIMEOUTS, IOCTL_LMUSB_GET_PRINTER_STATUS,
                     IOCTL_LMUSB_ABORT_IO}) {
    SCOPED_TRACE(code);
    ULONG_PTR info = 99;
    EXPECT_EQ(Control(code, &one, 4, out.data(), 300, &info), STATUS_DELETE_PENDING);
    EXPECT_EQ(info, 0u);
  }
}

// ---- Bad device data ----

TEST_F(LmUsbTest, StringsShorterThanTheyClaimAreKeptAsSent) {
  printer_ = std::make_shared<UsbPrinter>();
  printer_->SetLie(UsbLie::kShortStrings);
  NTSTATUS status;
  port_ = platform::usb::PlugDevice(printer_, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  for (ULONG index = 1; index <= 3; ++index) {
    SCOPED_TRACE(index);
    platform::usb::Bytes sent;
    printer_->StringDescriptor(static_cast<UCHAR>(index), 0, &sent);
    // Byte 0 of a descriptor is the length it claims. The test proves something only if that is
    // more than what was sent.
    ASSERT_LT(sent.size(), sent[0]);  // the printer lies
    ULONG length = 0;
    ULONG_PTR info = 0;
    ASSERT_EQ(Control(IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH, &index, 4, &length, 4, &info), STATUS_SUCCESS);
    // The driver must report the bytes that arrived, not the length claimed. Room for 255 bytes
    // below would show any surplus.
    EXPECT_EQ(length, sent.size());
    std::vector<uint8_t> out(255, 0xEE);
    ASSERT_EQ(Control(IOCTL_LMUSB_GET_STRING_DESCRIPTOR, &index, 4, out.data(), 255, &info), STATUS_SUCCESS);
    ASSERT_EQ(info, sent.size());
    out.resize(info);
    sent[0] = static_cast<uint8_t>(sent.size());  // the head tells what is really there
    EXPECT_EQ(Hex(out), Hex(sent));
  }
}

// Whether `bytes` holds a run of the pool's fill (three in a row: no device data here has that).
bool HoldsPoolFill(const std::vector<uint8_t>& bytes) {
  int run = 0;
  for (uint8_t b : bytes) {
    // Another byte sets the run back to 0: A7 A7 00 A7 is no match, A7 A7 A7 is. One or two such
    // bytes may be real data.
    run = b == kPoolPattern ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

TEST_F(LmUsbTest, NoUninitialisedMemoryReachesUserMode) {
  // Without the fill the test would pass whatever the driver did, so it stops here if the fill is
  // not active.
  ASSERT_EQ(PoolFill(), kPoolPattern);
  struct Device {
    const char* name;
    UsbLie lie;
    bool serial;
  };
  const Device kDevices[] = {
      {"an honest printer", UsbLie::kNone, true},
      {"strings shorter than they claim", UsbLie::kShortStrings, true},
      {"a device id longer than sent", UsbLie::kDeviceIdTooLong, true},
      {"a device id low byte first", UsbLie::kDeviceIdLittleEndian, true},
      {"no serial number", UsbLie::kNone, false},
  };
  struct Query {
    const char* name;
    ULONG code;
    // Sent as the four input bytes with all the codes; the ones that do not ask for a string get
    // 0.
    ULONG in;  // a string index, for the string codes
  };
  const Query kQueries[] = {
      {"query information", IOCTL_PAR_QUERY_INFORMATION, 0},
      {"device id", IOCTL_PAR_QUERY_DEVICE_ID, 0},
      {"device id size", IOCTL_PAR_QUERY_DEVICE_ID_SIZE, 0},
      {"config descriptor", IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR, 0},
      {"config descriptor size", IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR_SIZE, 0},
      {"device descriptor", IOCTL_LMUSB_GET_DEVICE_DESCRIPTOR, 0},
      {"port status", IOCTL_LMUSB_GET_PORT_STATUS, 0},
      {"manufacturer", IOCTL_LMUSB_GET_STRING_DESCRIPTOR, LMUSB_STRING_MANUFACTURER},
      {"product", IOCTL_LMUSB_GET_STRING_DESCRIPTOR, LMUSB_STRING_PRODUCT},
      {"serial number", IOCTL_LMUSB_GET_STRING_DESCRIPTOR, LMUSB_STRING_SERIAL_NUMBER},
      {"serial number length", IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH, LMUSB_STRING_SERIAL_NUMBER},
      {"printer status", IOCTL_LMUSB_GET_PRINTER_STATUS, 0},
  };
  // Each device is plugged, asked everything, and unplugged again, so the driver builds its copies
  // of the descriptors anew from that device's data.
  for (const Device& d : kDevices) {
    SCOPED_TRACE(d.name);
    UsbPrinterConfig config;
    if (!d.serial) config.serial.clear();
    printer_ = std::make_shared<UsbPrinter>(config);
    printer_->SetLie(d.lie);
    NTSTATUS status;
    port_ = platform::usb::PlugDevice(printer_, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    OpenAll();
    for (const Query& q : kQueries) {
      SCOPED_TRACE(q.name);
      // More room than any answer needs: a driver that reports more than it wrote shows here.
      std::vector<uint8_t> out(1024, 0xEE);
      ULONG_PTR info = 0;
      NTSTATUS s = Control(q.code, &q.in, sizeof q.in, out.data(), static_cast<ULONG>(out.size()), &info);
      // Checked before the buffer is cut to `info`; with a larger count, resize would add zeros
      // and hide the error.
      ASSERT_LE(info, out.size());
      if (!NT_SUCCESS(s)) {
        // A failed request must not report bytes, as the caller would take them for data.
        EXPECT_EQ(info, 0u);
      }
      out.resize(info);
      // The caller's own filler is 0xEE and the pool's is 0xA7, so a run found here came out of
      // the driver's memory and not from the untouched buffer.
      EXPECT_FALSE(HoldsPoolFill(out)) << Hex(out);
    }
    // The status reply read back through the read pipe.
    ULONG_PTR info = 0;
    ASSERT_EQ(Write({0x1B, 0x69, 0x53}, &info), STATUS_SUCCESS);
    std::vector<uint8_t> reply(32, 0xEE);
    ASSERT_EQ(Read(&reply, &info), STATUS_SUCCESS);
    reply.resize(info);
    // The read path is compared byte for byte, which is stricter than the search for the fill.
    EXPECT_EQ(Hex(reply), Hex(printer_->StatusReply()));
    // The files are closed first, so that the removal completes at the unplug and the next device
    // finds the bus empty.
    files_.clear();
    ASSERT_TRUE(platform::usb::UnplugDevice(port_));
  }
}

TEST_F(LmUsbTest, DeviceIdLengthsAreBoundedByWhatArrived) {
  struct Case {
    const char* name;
    UsbLie lie;
    std::string text;
  };
  // The last row's text is 16 + 400 + 1 = 417 characters, long enough that the driver has to ask a
  // second time with a larger buffer.
  const Case kCases[] = {
      {"class-specification form", UsbLie::kNone, ""},
      {"low byte first, head not counted", UsbLie::kDeviceIdLittleEndian, ""},
      {"length beyond what was sent", UsbLie::kDeviceIdTooLong, ""},
      {"a long id, asked again with room", UsbLie::kNone, std::string("MFG:Corvane;MDL:") + std::string(400, 'X') + ";"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UsbPrinterConfig config;
    config.deviceIdOverride = c.text;
    printer_ = std::make_shared<UsbPrinter>(config);
    printer_->SetLie(c.lie);
    NTSTATUS status;
    port_ = platform::usb::PlugDevice(printer_, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    // The text the emulator means to send is the measure in all rows, however the length in front
    // of it is encoded or exaggerated.
    std::string id = printer_->DeviceIdText();
    ULONG size = 0;
    ULONG_PTR info = 0;
    ASSERT_EQ(Control(IOCTL_PAR_QUERY_DEVICE_ID_SIZE, nullptr, 0, &size, 4, &info), STATUS_SUCCESS);
    // The size query and the id itself must agree with that text, since a client allocates by the
    // first and reads by the second.
    EXPECT_EQ(size, id.size());
    std::vector<uint8_t> out(1024, 0xEE);
    ASSERT_EQ(Control(IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, out.data(), 1024, &info), STATUS_SUCCESS);
    // Checked with ASSERT because the next line builds a string from the first `info` bytes of the
    // buffer.
    ASSERT_EQ(info, id.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + info), id);
    CloseFile(0);
    ASSERT_TRUE(platform::usb::UnplugDevice(port_));
  }
}

}  // namespace
