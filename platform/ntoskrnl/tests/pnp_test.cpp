// The kernel run in the test's process with the USB bus and the test WDM driver: arrival,
// rebalance, orderly and surprise removal, sleep and resume, idle, wait-wake, I/O through file
// objects, and the leak check after each.
#include <windows.h>
#include <ioapiset.h>
#include <wdm.h>
#include <usbioctl.h>
#include <usbspec.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "kernel32/faults.h"
#include "kernel32/text.h"
#include "ntoskrnl/kernel.h"
#include "testing/machine_fixture.h"
#include <initguid.h>
#include "usbbus/usb_function_driver.h"
#include "usbbus/usb_bus.h"

namespace {

using namespace platform::kernel;
using platform::usb::Bytes;
using platform::usb::ScriptedDevice;

// Holds its own copy of the path, so a notice can be checked after the hook call has returned.
struct Notice {
  ULONG event;
  std::string path;
};
// Guards gNotices between the hook and the tests. Hold it only around checks, never across a call
// that could fire the hook on the same thread, since the mutex is not recursive.
std::mutex gNoticeLock;
std::vector<Notice> gNotices;

void RecordNotice(ULONG event, const GUID&, const std::string& path) {
  std::lock_guard<std::mutex> lock(gNoticeLock);
  gNotices.push_back({event, path});
}

// One request's outcome, waited for with a bound.
struct Outcome {
  // Shared between the thread that completes the request and the test that waits for it; lock
  // covers done, status and information together.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  // The callback captures this, so the Outcome must outlive the request it was passed to.
  IoDone Callback() {
    return [this](NTSTATUS s, ULONG_PTR i) {
      std::lock_guard<std::mutex> l(lock);
      status = s;
      information = i;
      done = true;
      // Notifying while the lock is held keeps a waiter from returning, and destroying this
      // object, before notify_all has finished with it.
      changed.notify_all();
    };
  }
  // Testing done as a predicate covers a completion that came before the wait as well as spurious
  // wakeups. Returns false if the time runs out.
  bool Wait(int ms = 10000) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, std::chrono::milliseconds(ms), [this] { return done; });
  }
  // A look without waiting, for tests that must show a request is still pending.
  bool Done() {
    std::lock_guard<std::mutex> l(lock);
    return done;
  }
};

// Runs a whole kernel for each test: start, bind the driver, plug a scripted device, then stop
// everything and compare the census. Helpers act on the current pdo_ and file_, so Plug comes
// first, then Open, then Control or State.
class PnpTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Taken before StartKernel and compared after StopKernel, so objects the kernel makes for
    // itself must be gone too.
    before_ = Outstanding();
    std::filesystem::path drivers = Host("C:\\Windows\\System32\\drivers");
    std::filesystem::create_directories(drivers);
    // The binding below names this path, so the driver image has to be in place before a device
    // arrives.
    std::filesystem::copy_file(testing_support::BuiltFile("testusb.sys"), drivers / "testusb.sys",
                               std::filesystem::copy_options::overwrite_existing);
    StartKernel();
    AddDriverBinding({"USB\\Vid_f0e1&Pid_2001", "testusb", "C:\\Windows\\System32\\drivers\\testusb.sys", nullptr});
    SetInterfaceChangeHook(RecordNotice);
    // gNotices is global and may still hold entries from the previous test.
    std::lock_guard<std::mutex> lock(gNoticeLock);
    gNotices.clear();
  }
  void TearDown() override {
    // The order matters: an open file keeps a removed stack alive, so it closes first. Then the
    // bus removes its devices, queued work finishes, and only then does the kernel stop.
    file_.reset();
    platform::usb::StopBus();
    DrainWork();
    StopKernel();
    ClearDriverBindings();
    SetInterfaceChangeHook(nullptr);
    platform::faults::DisarmAll();
    EXPECT_EQ(Outstanding(), before_) << DescribeOutstanding();
    MachineTest::TearDown();
  }

  // Plugs in a device that must start, and makes it the current one. An empty serial becomes
  // SN0001 so that the instance path is predictable; a test of a device without a serial has to
  // call PlugDevice itself.
  int Plug(platform::usb::DeviceProfile profile = {}) {
    if (profile.serial.empty()) profile.serial = "SN0001";
    device_ = std::make_shared<ScriptedDevice>(profile);
    NTSTATUS status;
    int port = platform::usb::PlugDevice(device_, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    pdo_ = platform::usb::PdoOfPort(port);
    return port;
  }

  // Takes the first record of the test class whether or not it is active. After a removal it still
  // returns the path, which lets tests check that the link no longer opens. Empty when nothing was
  // registered.
  std::string PathOf() {
    for (const InterfaceRecord& r : PublishedInterfaces())
      if (r.classGuid == GUID_DEVINTERFACE_TEST_USB) return r.userPath;
    return {};
  }

  NTSTATUS Open(const std::string& suffix = "") {
    std::string path = PathOf();
    return OpenDeviceFile(path.substr(4) + suffix, false, &file_);
  }

  // Turns an asynchronous request into a synchronous call and returns the completion status, not
  // what DeviceControl returned. Waiting here also keeps the caller's buffers and the local
  // Outcome alive while the driver uses them. Needs an open file_.
  NTSTATUS Control(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength, ULONG_PTR* info = nullptr) {
    Outcome o;
    file_->DeviceControl(code, in, inLength, out, outLength, 1, o.Callback());
    EXPECT_TRUE(o.Wait());
    if (info) *info = o.information;
    return o.status;
  }

  TEST_DRIVER_STATE State() {
    TEST_DRIVER_STATE s{};
    EXPECT_EQ(Control(IOCTL_TEST_GET_STATE, nullptr, 0, &s, sizeof s), STATUS_SUCCESS);
    return s;
  }

  // Lists the minor codes the device received for one major function, in order of arrival. Call
  // ClearEvents first to leave out what came before.
  std::vector<UCHAR> Minors(UCHAR major) {
    std::vector<UCHAR> out;
    for (const PnpEvent& e : EventsOf(pdo_))
      if (e.major == major) out.push_back(e.minor);
    return out;
  }

  Census before_;
  std::shared_ptr<ScriptedDevice> device_;
  // Set by Plug only, so tests that call PlugDevice directly must look up the PDO by port. It is
  // stale once the device is gone from its port.
  PDEVICE_OBJECT pdo_ = nullptr;
  std::unique_ptr<KernelFile> file_;
};

TEST_F(PnpTest, ArrivalStartsTheStackPublishesTheInterfaceAndAnnouncesIt) {
  Plug();
  EXPECT_EQ(StateOf(pdo_), DeviceState::Started);
  EXPECT_EQ(InstancePathOf(pdo_), "USB\\Vid_f0e1&Pid_2001\\SN0001");
  EXPECT_EQ(Minors(IRP_MJ_PNP),
            (std::vector<UCHAR>{IRP_MN_QUERY_ID, IRP_MN_QUERY_ID, IRP_MN_QUERY_ID, IRP_MN_START_DEVICE,
                                IRP_MN_QUERY_CAPABILITIES, IRP_MN_QUERY_PNP_DEVICE_STATE,
                                IRP_MN_QUERY_DEVICE_RELATIONS}));
  std::string path = PathOf();
  // The link is the instance path in lower case with '#' for each backslash, followed by the
  // interface class GUID.
  EXPECT_EQ(path, "\\\\?\\usb#vid_f0e1&pid_2001#sn0001#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}");
  std::lock_guard<std::mutex> lock(gNoticeLock);
  ASSERT_EQ(gNotices.size(), 1u);
  EXPECT_EQ(gNotices[0].event, 0x8000u);
  EXPECT_EQ(gNotices[0].path, path);
}

TEST_F(PnpTest, OpenResolvesTheLongestLinkAndTheSuffixNamesThePipe) {
  Plug();
  EXPECT_EQ(Open("\\PIPE00"), STATUS_SUCCESS);
  // Each handle is closed before the next open, so every open is judged by itself.
  file_.reset();
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  file_.reset();
  EXPECT_EQ(Open("\\PIPE07"), STATUS_OBJECT_NAME_NOT_FOUND);  // the driver refuses the name
  // The text directly extends the last component without a backslash, so it names a different link
  // rather than a file below this one.
  EXPECT_EQ(Open("X"), STATUS_OBJECT_NAME_NOT_FOUND);         // not a component of the link
  EXPECT_EQ(OpenDeviceFile("usb#vid_0000&pid_0000#x#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}", false, &file_),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(PnpTest, WritesGoOutInPacketsAndReadsEndOnAShortPacket) {
  Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  Bytes data(150);
  // Distinct byte values make a lost, repeated or reordered packet visible in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  Outcome w;
  file_->Write(data.data(), 150, 1, w.Callback());
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(w.status, STATUS_SUCCESS);
  EXPECT_EQ(w.information, 150u);
  EXPECT_EQ(testing_support::Hex(device_->OutData()), testing_support::Hex(data));

  device_->QueueIn(Bytes(16, 0x11));
  // The 16-byte packet does not end the read but this 2-byte one does, so the read returns 18
  // bytes although 64 were asked for.
  device_->QueueIn({0x22, 0x23});
  Bytes in(64);
  Outcome r;
  file_->Read(in.data(), 64, 1, r.Callback());
  ASSERT_TRUE(r.Wait());
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.information, 18u);
  EXPECT_EQ(in[15], 0x11);
  EXPECT_EQ(in[17], 0x23);
}

TEST_F(PnpTest, TransferErrorsReachTheCaller) {
  Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  // A packet larger than the room left in the buffer is babble.
  device_->QueueIn(Bytes(16, 1));
  Bytes small(8);
  Outcome overrun;
  file_->Read(small.data(), 8, 1, overrun.Callback());
  ASSERT_TRUE(overrun.Wait());
  EXPECT_EQ(overrun.status, STATUS_DEVICE_DATA_ERROR);
  // A stall halts the pipe until it is reset.
  device_->SetOutStall(true);
  Outcome stalled;
  file_->Write("abc", 3, 1, stalled.Callback());
  ASSERT_TRUE(stalled.Wait());
  EXPECT_EQ(stalled.status, STATUS_UNSUCCESSFUL);
  device_->SetOutStall(false);
  // The device accepts data again, yet the write still fails: the halt belongs to the pipe, and
  // only the reset request below clears it.
  Outcome halted;
  file_->Write("abc", 3, 1, halted.Callback());
  ASSERT_TRUE(halted.Wait());
  EXPECT_EQ(halted.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Control(IOCTL_TEST_RESET_PIPES, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  Outcome again;
  file_->Write("abc", 3, 1, again.Callback());
  ASSERT_TRUE(again.Wait());
  EXPECT_EQ(again.status, STATUS_SUCCESS);
  // A fault of the bus on the next transfer.
  platform::usb::PortKnobs knobs = platform::usb::PortKnobsOf(1);
  // Starts from the port's current knobs, so that only the transfer fault changes.
  knobs.failTransfer = 1;
  platform::usb::SetPortKnobs(1, knobs);
  Outcome failed;
  file_->Write("abc", 3, 1, failed.Callback());
  ASSERT_TRUE(failed.Wait());
  EXPECT_EQ(failed.status, STATUS_UNSUCCESSFUL);
}

TEST_F(PnpTest, ANakedWriteStaysPendingAndCancelReportsTheBytesMoved) {
  Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  device_->SetOutCapacity(64);  // one packet, then NAK
  Bytes data(200, 7);
  Outcome w;
  NTSTATUS returned = file_->Write(data.data(), 200, 42, w.Callback());
  EXPECT_EQ(returned, STATUS_PENDING);
  // Waits until the first 64 bytes are out; cancelling earlier could report fewer bytes.
  ASSERT_TRUE(device_->WaitForOut(64, 10000));
  EXPECT_FALSE(w.Done());
  EXPECT_EQ(file_->PendingCount(), 1u);
  file_->Cancel(7);  // another thread's requests: untouched
  EXPECT_FALSE(w.Done());
  // The tag matches the 42 given to Write, so this time the request is cancelled. 64 of its 200
  // bytes had been moved.
  file_->Cancel(42);
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(w.status, STATUS_CANCELLED);
  EXPECT_EQ(w.information, 64u);
}

TEST_F(PnpTest, ControlCodesCopyBackWhatTheDriverReturns) {
  Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  USB_DEVICE_DESCRIPTOR d{};
  ULONG_PTR info = 0;
  EXPECT_EQ(Control(IOCTL_TEST_GET_DEVICE_DESCRIPTOR, nullptr, 0, &d, sizeof d, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 18u);
  EXPECT_EQ(d.idVendor, 0xF0E1);
  // Four bytes cannot hold the 18-byte descriptor, and this status is an error, unlike the warning
  // tested next.
  EXPECT_EQ(Control(IOCTL_TEST_GET_DEVICE_DESCRIPTOR, nullptr, 0, &d, 4, &info), STATUS_BUFFER_TOO_SMALL);
  UCHAR warn[16] = {};
  EXPECT_EQ(Control(IOCTL_TEST_WARNING, nullptr, 0, warn, 4, &info), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(info, 4u);  // a warning still copies its data back
  // Index 3 is the last of the four bytes that fit, so the whole buffer was copied.
  EXPECT_EQ(warn[3], 0xA3);
  ULONG port = 0;
  EXPECT_EQ(Control(IOCTL_TEST_GET_PORT_STATUS, nullptr, 0, &port, sizeof port, &info), STATUS_SUCCESS);
  EXPECT_EQ(port, ULONG(USBD_PORT_CONNECTED | USBD_PORT_ENABLED));
  platform::usb::PortKnobs knobs;
  knobs.failPortStatus = true;
  platform::usb::SetPortKnobs(1, knobs);
  EXPECT_EQ(Control(IOCTL_TEST_GET_PORT_STATUS, nullptr, 0, &port, sizeof port, &info), STATUS_SUCCESS);
  // The control code itself succeeds even though the port query failed; the missing answer shows
  // only as zero bytes returned.
  EXPECT_EQ(info, 0u);
  device_->SetClassAnswer(0, {0x00, 0x05, 'M', 'F', 'G'});
  UCHAR request = 0;
  UCHAR answer[32] = {};
  EXPECT_EQ(Control(IOCTL_TEST_CLASS_IN, &request, 1, answer, sizeof answer, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 5u);
  // In a USB setup packet 0xA1 combines device-to-host (0x80), class request (0x20) and interface
  // recipient (0x01).
  EXPECT_EQ(device_->ControlLog().back().requestType, 0xA1);
  request = 9;  // unanswered: the device stalls
  EXPECT_EQ(Control(IOCTL_TEST_CLASS_IN, &request, 1, answer, sizeof answer, &info), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Control(0x22FFFC, nullptr, 0, nullptr, 0), STATUS_INVALID_DEVICE_REQUEST);
  // Armed right before the call, so that no earlier allocation uses up the count.
  platform::faults::Arm("pool", 1);
  EXPECT_EQ(Control(IOCTL_TEST_ALLOCATE, nullptr, 0, nullptr, 0), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(PnpTest, PendingControlIsCancelledAtClose) {
  Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  Outcome o;
  EXPECT_EQ(file_->DeviceControl(IOCTL_TEST_PEND, nullptr, 0, nullptr, 0, 1, o.Callback()), STATUS_PENDING);
  EXPECT_FALSE(o.Done());
  // Closing the file has to cancel the request the driver still holds; otherwise the wait below
  // would time out.
  file_->Close();
  ASSERT_TRUE(o.Wait());
  EXPECT_EQ(o.status, STATUS_CANCELLED);
  file_.reset();
  EXPECT_TRUE(DrainWork());
}

TEST_F(PnpTest, RebalanceStopsAndRestartsOrIsVetoedByATransfer) {
  Plug();
  // Drops the arrival events so that the list below holds the rebalance alone.
  ClearEvents(pdo_);
  EXPECT_EQ(Rebalance(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(Minors(IRP_MJ_PNP),
            (std::vector<UCHAR>{IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE, IRP_MN_START_DEVICE}));
  // The restarted device configured itself again.
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  Outcome w;
  file_->Write("x", 1, 1, w.Callback());
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(w.status, STATUS_SUCCESS);

  // With no room at the device the next write cannot finish, which gives the driver a transfer in
  // flight and a reason to refuse the stop.
  device_->SetOutCapacity(0);
  Outcome pending;
  file_->Write("y", 1, 1, pending.Callback());
  ClearEvents(pdo_);
  EXPECT_EQ(Rebalance(pdo_), STATUS_UNSUCCESSFUL);
  // After the refused query the kernel sends a cancel and no stop, so the device stays started.
  EXPECT_EQ(Minors(IRP_MJ_PNP), (std::vector<UCHAR>{IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE}));
  EXPECT_EQ(StateOf(pdo_), DeviceState::Started);
  // Making room lets the held write finish normally, which shows that the refused rebalance did
  // not disturb it.
  device_->SetOutCapacity(SIZE_MAX);
  ASSERT_TRUE(pending.Wait());
  EXPECT_EQ(pending.status, STATUS_SUCCESS);
}

TEST_F(PnpTest, OrderlyRemovalIsRefusedWhileAHandleIsOpen) {
  Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ClearEvents(pdo_);
  EXPECT_EQ(DisableDevice(pdo_), STATUS_ACCESS_DENIED);
  // The open handle is noticed before any IRP is sent, so the driver is not even asked.
  EXPECT_TRUE(Minors(IRP_MJ_PNP).empty());
  file_.reset();
  EXPECT_EQ(DisableDevice(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(Minors(IRP_MJ_PNP), (std::vector<UCHAR>{IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE}));
  EXPECT_EQ(StateOf(pdo_), DeviceState::Removed);
  // The registration stays, inactive; the link no longer opens.
  auto interfaces = PublishedInterfaces();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_FALSE(interfaces[0].active);
  // PathOf still finds the inactive record, so this tests the link and not a missing path.
  EXPECT_EQ(Open(), STATUS_OBJECT_NAME_NOT_FOUND);
  {
    std::lock_guard<std::mutex> lock(gNoticeLock);
    // The first notice is the arrival and the second the removal. The block ends the lock before
    // EnableDevice, which can fire the hook again.
    ASSERT_EQ(gNotices.size(), 2u);
    EXPECT_EQ(gNotices[1].event, 0x8004u);
  }
  EXPECT_EQ(EnableDevice(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(Open(), STATUS_SUCCESS);
}

TEST_F(PnpTest, SurpriseRemovalFailsTheTransferAndRemovesAtTheLastClose) {
  int port = Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  // Only 64 of the 500 bytes fit, so the write is certain to be in progress when the device is
  // unplugged.
  device_->SetOutCapacity(64);
  Bytes data(500, 1);
  Outcome w;
  EXPECT_EQ(file_->Write(data.data(), 500, 1, w.Callback()), STATUS_PENDING);
  ASSERT_TRUE(device_->WaitForOut(64, 10000));
  ClearEvents(pdo_);
  ASSERT_TRUE(platform::usb::UnplugDevice(port));
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(w.status, STATUS_CANCELLED);
  EXPECT_EQ(w.information, 64u);
  EXPECT_EQ(StateOf(pdo_), DeviceState::SurpriseRemoved);
  // No remove IRP yet: the open handle holds the stack in the surprise-removed state.
  EXPECT_EQ(Minors(IRP_MJ_PNP), (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL}));
  {
    std::lock_guard<std::mutex> lock(gNoticeLock);
    ASSERT_EQ(gNotices.size(), 2u);
    EXPECT_EQ(gNotices[1].event, 0x8004u);  // announced at surprise removal already
  }
  // New requests on the open handle fail at once; nothing hangs.
  Outcome late;
  file_->Write("z", 1, 1, late.Callback());
  ASSERT_TRUE(late.Wait());
  EXPECT_EQ(late.status, STATUS_DELETE_PENDING);
  EXPECT_EQ(Open(), STATUS_OBJECT_NAME_NOT_FOUND);
  // The stack goes with the last close.
  file_.reset();
  // The port has no PDO any more, so pdo_ must not be used from here on.
  EXPECT_EQ(platform::usb::PdoOfPort(port), nullptr);
  auto interfaces = PublishedInterfaces();
  ASSERT_EQ(interfaces.size(), 1u);  // registration persists
  EXPECT_FALSE(interfaces[0].active);
}

TEST_F(PnpTest, UnplugWithNoHandleRemovesAtOnceAndReplugReusesTheRegistration) {
  int port = Plug();
  ASSERT_TRUE(platform::usb::UnplugDevice(port));
  EXPECT_EQ(platform::usb::PdoOfPort(port), nullptr);
  Plug();
  // The second device has the same default serial and so the same path; it takes over the old
  // registration instead of adding one.
  EXPECT_EQ(PublishedInterfaces().size(), 1u);
  EXPECT_EQ(Open(), STATUS_SUCCESS);
}

TEST_F(PnpTest, ADeviceWithoutSerialGetsAGeneratedInstance) {
  platform::usb::DeviceProfile profile;
  profile.serial = "";
  // Plugged directly, because Plug would fill in the empty serial.
  device_ = std::make_shared<ScriptedDevice>(profile);
  NTSTATUS status;
  int port = platform::usb::PlugDevice(device_, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  std::string instance = InstancePathOf(platform::usb::PdoOfPort(port));
  // rfind with position 0 is a prefix test. What follows the prefix is generated and therefore not
  // compared.
  EXPECT_EQ(instance.rfind("USB\\Vid_f0e1&Pid_2001\\5&", 0), 0u) << instance;
}

TEST_F(PnpTest, AnUnboundDeviceStaysWithoutADriver) {
  platform::usb::DeviceProfile profile;
  profile.productId = 0x7777;
  device_ = std::make_shared<ScriptedDevice>(profile);
  NTSTATUS status;
  int port = platform::usb::PlugDevice(device_, &status);
  // The binding names product 2001, so 7777 finds no driver. The port keeps its PDO, in the failed
  // state.
  EXPECT_EQ(status, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(StateOf(platform::usb::PdoOfPort(port)), DeviceState::Failed);
  EXPECT_TRUE(PublishedInterfaces().empty());
}

TEST_F(PnpTest, LyingDescriptorsFailTheStart) {
  struct Case {
    const char* name;
    Bytes config;
  };
  platform::usb::DeviceProfile profile;
  Bytes good = platform::usb::BuildConfigurationDescriptor(profile);
  Bytes noEndpoints = good;
  // The configuration and interface descriptors are 9 bytes each, so 18 cuts off just before the
  // first endpoint.
  noEndpoints.resize(18);  // the interface promises two endpoints that never come
  // Byte 2 is the low byte of the total length. Lowering it to match leaves the missing endpoints
  // as the only fault.
  noEndpoints[2] = 18;
  Bytes zeroLength = good;
  // Offset 18 is the first endpoint's own length byte. A parser that steps by that length would
  // stay in place forever.
  zeroLength[18] = 0;  // an endpoint of length 0
  // The first byte promises a 9-byte descriptor, but only four bytes exist.
  Bytes shortHead = {9, 2, 4, 0};
  const Case kCases[] = {{"endpoints missing", noEndpoints}, {"zero-length descriptor", zeroLength},
                         {"short head", shortHead}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    device_ = std::make_shared<ScriptedDevice>(profile);
    device_->SetConfigurationDescriptor(c.config);
    NTSTATUS status;
    int port = platform::usb::PlugDevice(device_, &status);
    EXPECT_EQ(status, STATUS_DEVICE_DATA_ERROR);
    // Clears the failed device away before the next case plugs in its own.
    platform::usb::UnplugDevice(port);
  }
}

TEST_F(PnpTest, SleepAndResumeGoThroughDevicePowerIrps) {
  platform::usb::DeviceProfile profile;
  int port = Plug(profile);
  ClearEvents(pdo_);
  EXPECT_EQ(SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
  auto events = EventsOf(pdo_);
  // QUERY_POWER(S3), then the device IRP the driver asked for (D2 from the capabilities), then
  // the system SET_POWER(S3) it passed down.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].minor, IRP_MN_QUERY_POWER);
  EXPECT_EQ(events[1].minor, IRP_MN_SET_POWER);
  EXPECT_EQ(events[1].powerType, ULONG(DevicePowerState));
  EXPECT_EQ(events[1].powerState, ULONG(PowerDeviceD2));
  EXPECT_EQ(events[2].minor, IRP_MN_SET_POWER);
  EXPECT_EQ(events[2].powerState, ULONG(PowerSystemSleeping3));
  // Checked on both sides: the bus's view of the port here and the kernel's record of the device
  // next.
  EXPECT_EQ(platform::usb::PortPower(port), PowerDeviceD2);
  EXPECT_EQ(DevicePowerOf(pdo_), PowerDeviceD2);
  EXPECT_EQ(SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(platform::usb::PortPower(port), PowerDeviceD0);
  EXPECT_EQ(DevicePowerOf(pdo_), PowerDeviceD0);
  EXPECT_GE(StartNextPowerIrpCalls(), 4);
}

// The driver is expected to take the deepest state listed for S1 to S3, so D1, D3, D2 gives D3,
// and to fall back to D3 when none is specified.
TEST_F(PnpTest, TheDriverPicksItsPowerDownStateFromTheCapabilities) {
  struct Case {
    DEVICE_POWER_STATE s1, s2, s3;
    DEVICE_POWER_STATE expected;
  };
  const Case kCases[] = {
      {PowerDeviceD2, PowerDeviceD2, PowerDeviceD2, PowerDeviceD2},
      {PowerDeviceD1, PowerDeviceD3, PowerDeviceD2, PowerDeviceD3},
      {PowerDeviceUnspecified, PowerDeviceUnspecified, PowerDeviceUnspecified, PowerDeviceD3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    platform::usb::PortKnobs knobs;
    knobs.capabilities = platform::usb::DefaultCapabilities();
    knobs.capabilities.DeviceState[PowerSystemSleeping1] = c.s1;
    knobs.capabilities.DeviceState[PowerSystemSleeping2] = c.s2;
    knobs.capabilities.DeviceState[PowerSystemSleeping3] = c.s3;
    knobs.capabilitiesSet = true;
    device_ = std::make_shared<ScriptedDevice>(platform::usb::DeviceProfile{.serial = "SN0001"});
    NTSTATUS status;
    // The knobs go in with the plug call because the driver reads the capabilities while it
    // starts; setting them afterwards would be too late.
    int port = platform::usb::PlugDevice(device_, &status, &knobs);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    EXPECT_EQ(State().PowerDownState, ULONG(c.expected));
    // Closed before the unplug, so that the stack goes at once and does not linger into the next
    // case.
    file_.reset();
    platform::usb::UnplugDevice(port);
  }
}

TEST_F(PnpTest, IdleDevicesPowerDownAfterTheLastCloseAndUpOnOpen) {
  int port = Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ULONG on = 1;
  EXPECT_EQ(Control(IOCTL_TEST_SET_IDLE, &on, sizeof on, nullptr, 0), STATUS_SUCCESS);
  file_.reset();
  // Powering down happens some time after the close, so the test polls for it.
  ASSERT_TRUE(testing_support::WaitFor([&] { return platform::usb::PortPower(port) == PowerDeviceD2; }));
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  // No polling here: the device must already be at full power when the open returns.
  EXPECT_EQ(platform::usb::PortPower(port), PowerDeviceD0);
  EXPECT_EQ(State().DevicePower, ULONG(PowerDeviceD0));
}

TEST_F(PnpTest, WaitWakePendsUntilTheDeviceWakesOrItIsCancelled) {
  int port = Plug();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  EXPECT_EQ(Control(IOCTL_TEST_ARM_WAKE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  // The arming request has completed, while the wait-wake IRP it started stays pending at the bus.
  EXPECT_TRUE(platform::usb::WaitWakePending(port));
  EXPECT_EQ(State().WakeArmed, 1u);
  EXPECT_TRUE(platform::usb::SignalWake(port));
  EXPECT_EQ(State().Wakes, 1u);
  // A wake uses up the IRP, and the driver does not arm itself again.
  EXPECT_EQ(State().WakeArmed, 0u);
  EXPECT_EQ(Control(IOCTL_TEST_ARM_WAKE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Control(IOCTL_TEST_DISARM_WAKE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_FALSE(platform::usb::WaitWakePending(port));
  TEST_DRIVER_STATE s = State();
  EXPECT_EQ(s.LastWakeStatus, STATUS_CANCELLED);
  // Disarming ends the IRP as cancelled, which must not count as a wake, so the total stays at 1.
  EXPECT_EQ(s.Wakes, 1u);
  // Armed again and left armed: the removal ends it without a leak.
  EXPECT_EQ(Control(IOCTL_TEST_ARM_WAKE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
}

// Fails a different pool allocation in each round, from the first to the twelfth, so that each
// error path taken during arrival has to clean up. The status is not checked, since a round may
// still succeed.
TEST_F(PnpTest, AllocationFailuresDuringArrivalLeaveNothingBehind) {
  for (int nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    Census before = Outstanding();
    device_ = std::make_shared<ScriptedDevice>(platform::usb::DeviceProfile{.serial = "SN0001"});
    platform::faults::Arm("pool", nth);
    NTSTATUS status;
    int port = platform::usb::PlugDevice(device_, &status);
    // Disarmed before the unplug, so that a fault not yet used up cannot hit the removal.
    platform::faults::DisarmAll();
    // Port 0 means that the plug left no device to remove.
    if (port) platform::usb::UnplugDevice(port);
    DrainWork();
    Census after = Outstanding();
    EXPECT_EQ(after.irps, before.irps);
    EXPECT_EQ(after.mdls, before.mdls);
    EXPECT_EQ(after.fileObjects, before.fileObjects);
    EXPECT_EQ(after.poolBlocks, before.poolBlocks) << DescribeOutstanding();
  }
}

}  // namespace

namespace {

// The Win32 entry over the kernel of this process: CreateFile on the interface path.
TEST_F(PnpTest, Win32CallsReachTheKernelOfThisProcess) {
  Plug();
  // The full published path goes in, prefix included, as an application would pass it.
  std::u16string path = platform::Utf8ToUtf16(PathOf() + "\\PIPE00");
  HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED ov{};
  // A manual-reset event, as overlapped I/O expects: an auto-reset one could be consumed by
  // another wait before GetOverlappedResult sees it.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  unsigned char buffer[32];
  DWORD n = 0;
  // Nothing is queued at the device yet, so the read has to pend; queueing the data first could
  // let it finish at once.
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  device_->QueueIn({1, 2, 3});
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(buffer[2], 3);
  // The OVERLAPPED may be used again only because the first read has completed.
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  EXPECT_TRUE(CancelIo(h));
  // Waits for the cancelled read to finish, after which buffer and ov are free for other use.
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
  NTSTATUS fail = STATUS_INVALID_DEVICE_STATE;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_TEST_FAIL, &fail, sizeof fail, nullptr, 0, &n, &ov));
  // STATUS_INVALID_DEVICE_STATE maps to Win32 error 22, which is ERROR_BAD_COMMAND.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
  CloseHandle(ov.hEvent);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(DrainWork());
  // DisableDevice refuses while a file is open, so success proves that CloseHandle released the
  // kernel's file object.
  EXPECT_EQ(DisableDevice(pdo_), STATUS_SUCCESS);  // no file object left open
}

}  // namespace
