// The I/O manager's mechanics on a two-device stack of drivers written in the test: stack
// locations, completion routines, pending, cancel, threaded IRPs, MDLs, events, pool, strings.
#include <wdm.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel32/faults.h"
#include "ntoskrnl/kernel.h"

namespace {

using namespace platform::kernel;

// What the lower driver does with an IRP, set per test.
enum class Lower { Complete, Pend, PendCancellable };

// Dispatch functions get no fixture pointer, so a test shares this state with them through gWorld.
// A test picks lowerMode before sending an IRP, reads the call order from log afterwards, and
// takes a pended IRP back from pended to complete it.
struct World {
  std::vector<std::string> log;
  Lower lowerMode = Lower::Complete;
  // Used in Complete mode both for IoStatus and as the dispatch return value, so the two agree.
  NTSTATUS lowerStatus = STATUS_SUCCESS;
  PIRP pended = nullptr;
};
// SetUp points this at the fixture's own World, so each test starts with an empty log and
// Lower::Complete.
World* gWorld = nullptr;

// Logs first, then either keeps the IRP or completes it. It must not touch the IRP after
// IoCompleteRequest, which may lead to its being freed.
NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  gWorld->log.push_back("lower " + std::to_string(sp->MajorFunction));
  // Parameters is a union, so the control code is read only once the major function is known.
  // SystemBuffer holds the data only for METHOD_BUFFERED, so other methods must stay out of this
  // branch.
  if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
      METHOD_FROM_CTL_CODE(sp->Parameters.DeviceIoControl.IoControlCode) == METHOD_BUFFERED) {
    auto* b = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    for (ULONG i = 0; i < sp->Parameters.DeviceIoControl.OutputBufferLength; ++i) b[i] = UCHAR(b[i] + 1);
    // For a 4-byte output this claims 104 bytes, so a copy back that trusted Information would run
    // past the caller's array.
    irp->IoStatus.Information = sp->Parameters.DeviceIoControl.OutputBufferLength + 100;  // lies
  }
  if (gWorld->lowerMode != Lower::Complete) {
    // Returning STATUS_PENDING requires this mark in the driver's own stack location. It is also
    // what shows up as PendingReturned in UpperRoutine.
    IoMarkIrpPending(irp);
    gWorld->pended = irp;
    if (gWorld->lowerMode == Lower::PendCancellable) {
      // The lambda captures nothing so that it converts to a plain cancel routine, and therefore
      // goes through gWorld. It is entered with the cancel spin lock held and must release it, at
      // the level saved in the IRP, before completion runs other drivers' routines.
      IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
        IoReleaseCancelSpinLock(cancelled->CancelIrql);
        gWorld->log.push_back("cancel routine");
        gWorld->pended = nullptr;
        cancelled->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(cancelled, IO_NO_INCREMENT);
      });
    }
    return STATUS_PENDING;
  }
  irp->IoStatus.Status = gWorld->lowerStatus;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The status comes from gWorld rather than the IRP, which may no longer exist here.
  return gWorld->lowerStatus;
}

// Fills the whole dispatch table, so a request of any major function reaches the log.
NTSTATUS LowerEntry(PDRIVER_OBJECT d, PUNICODE_STRING) {
  for (auto& f : d->MajorFunction) f = LowerDispatch;
  return STATUS_SUCCESS;
}

// Builds entries such as "upper routine pass pending dev": the context text, then whether the
// lower driver pended, then whether a device object was handed in. The context also decides
// whether completion goes on or stops here.
NTSTATUS UpperRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  gWorld->log.push_back(std::string("upper routine ") + static_cast<const char*>(context) +
                        (irp->PendingReturned ? " pending" : "") + (device ? " dev" : ""));
  // A routine that lets completion continue must carry the pending mark up to its own location, or
  // the level above would not learn that the IRP was pended.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  // Wrapping the context in std::string compares the text; comparing the raw pointers would depend
  // on where the literals are stored.
  return std::string(static_cast<const char*>(context)) == "claim" ? STATUS_MORE_PROCESSING_REQUIRED
                                                                   : STATUS_SUCCESS;
}

// UpperDispatch reads this when the IRP is sent, so a test must change it before IoCallDriver.
// TearDown restores "pass" for the next test.
const char* gUpperContext = "pass";

NTSTATUS UpperDispatch(PDEVICE_OBJECT device, PIRP irp) {
  gWorld->log.push_back("upper");
  PDEVICE_OBJECT lower = *static_cast<PDEVICE_OBJECT*>(device->DeviceExtension);
  // The completion routine is stored in the next location, so that location needs its own copy of
  // the parameters. The copy also clears the control flags there, so it has to come before
  // IoSetCompletionRoutine.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, UpperRoutine, const_cast<char*>(gUpperContext), TRUE, TRUE, TRUE);
  return IoCallDriver(lower, irp);
}

NTSTATUS UpperEntry(PDRIVER_OBJECT d, PUNICODE_STRING) {
  for (auto& f : d->MajorFunction) f = UpperDispatch;
  return STATUS_SUCCESS;
}

// Builds a fresh two-device stack for each test and tears it down again, requiring the kernel's
// count of outstanding objects to return to where it started.
class IrpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWorld = &world_;
    before_ = Outstanding();
    NTSTATUS s;
    lowerDriver_ = CreateDriver("irplower", LowerEntry, &s);
    upperDriver_ = CreateDriver("irpupper", UpperEntry, &s);
    ASSERT_TRUE(lowerDriver_ && upperDriver_);
    ASSERT_EQ(IoCreateDevice(lowerDriver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower_), STATUS_SUCCESS);
    // The extension has room for exactly one pointer, the device below, which UpperDispatch reads
    // to forward each IRP.
    ASSERT_EQ(IoCreateDevice(upperDriver_, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &upper_),
              STATUS_SUCCESS);
    // Attaching returns the device that was on top before. Nothing else is attached, so that must
    // be lower_.
    PDEVICE_OBJECT below = IoAttachDeviceToDeviceStack(upper_, lower_);
    ASSERT_EQ(below, lower_);
    *static_cast<PDEVICE_OBJECT*>(upper_->DeviceExtension) = below;
  }
  void TearDown() override {
    // IoDetachDevice takes the lower device and releases the one attached above it. Detaching
    // comes before deleting the devices, and the devices go before their drivers.
    IoDetachDevice(lower_);
    IoDeleteDevice(upper_);
    IoDeleteDevice(lower_);
    UnloadDriver(upperDriver_);
    UnloadDriver(lowerDriver_);
    gUpperContext = "pass";
    platform::faults::DisarmAll();
    EXPECT_EQ(Outstanding(), before_) << DescribeOutstanding();
  }

  World world_;
  Census before_;
  PDRIVER_OBJECT lowerDriver_ = nullptr, upperDriver_ = nullptr;
  PDEVICE_OBJECT lower_ = nullptr, upper_ = nullptr;
};

TEST_F(IrpTest, AttachingSetsTheStackSizeAndLinks) {
  // The lower device needs one stack location and the attached one needs one more, giving 2.
  EXPECT_EQ(upper_->StackSize, 2);
  EXPECT_EQ(lower_->AttachedDevice, upper_);
  EXPECT_EQ(TopOfStack(lower_), upper_);
  EXPECT_EQ(LowerDevice(upper_), lower_);
  // IoCreateDevice sets this flag and SetUp does not clear it.
  EXPECT_TRUE(upper_->Flags & DO_DEVICE_INITIALIZING);
}

TEST_F(IrpTest, CompletionRoutinesRunBottomUpWithTheUpperDevice) {
  KEVENT event;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  UCHAR in[4] = {1, 2, 3, 4}, out[4] = {};
  // An IRP from this builder belongs to the I/O manager, which frees it after completion, so the
  // test makes no IoFreeIrp call.
  PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, 0), upper_, in,
                                           4, out, 4, FALSE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // IRP_MJ_DEVICE_CONTROL is 14. There is no " pending" in the last entry because the lower driver
  // completed the IRP inside its dispatch call.
  EXPECT_EQ(world_.log, (std::vector<std::string>{"upper", "lower 14", "upper routine pass dev"}));
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  // The copy back is bounded by the caller's buffer, whatever Information says.
  EXPECT_EQ(std::vector<UCHAR>(out, out + 4), (std::vector<UCHAR>{2, 3, 4, 5}));
}

TEST_F(IrpTest, MoreProcessingRequiredHandsTheIrpBack) {
  gUpperContext = "claim";
  // With two locations CurrentLocation starts at 3, drops to 2 at the upper driver and 1 at the
  // lower, then climbs back to 2 during completion, where the claim stops it.
  PIRP irp = IoAllocateIrp(upper_->StackSize, FALSE);
  ASSERT_NE(irp, nullptr);
  // The caller has no location of its own and fills in the one the first driver will see. A read
  // also keeps LowerDispatch away from SystemBuffer, which is not set here.
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  IoCallDriver(upper_, irp);
  ASSERT_EQ(world_.log.back(), "upper routine claim dev");
  // The walk stopped: the IRP is the caller's again, at the upper driver's location.
  EXPECT_EQ(irp->CurrentLocation, 2);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  // The claim made the test the owner again; without this call the census in TearDown would
  // differ.
  IoFreeIrp(irp);
}

TEST_F(IrpTest, PendingIsPropagatedAndCompletionComesLater) {
  world_.lowerMode = Lower::Pend;
  KEVENT event;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // The TRUE argument makes this an internal device control, a different major function, so
  // LowerDispatch skips its buffer work.
  PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_NEITHER, 0), upper_,
                                           nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
  LARGE_INTEGER shortWait;
  // A negative timeout is relative and counts 100 ns units: 200,000 of them make 20 ms.
  shortWait.QuadPart = -10 * 1000 * 20;  // 20 ms
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
  std::thread completer([&] {
    // Completes the IRP on a thread other than the sender's, as a driver's interrupt-side work
    // might. The pointer is not used again after IoCompleteRequest.
    PIRP p = world_.pended;
    p->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
    IoCompleteRequest(p, IO_NO_INCREMENT);
  });
  completer.join();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(iosb.Status, STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(world_.log.back(), "upper routine pass pending dev");
}

TEST_F(IrpTest, CancelCallsTheRoutineOnceAndOnlyWhenThereIsOne) {
  world_.lowerMode = Lower::Pend;
  KEVENT event;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(0x220013, upper_, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  ASSERT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
  // With no cancel routine the IRP stays pended and still has to be completed by its holder, which
  // the test does by hand below.
  EXPECT_FALSE(IoCancelIrp(irp));  // no routine: only the flag is set
  EXPECT_TRUE(irp->Cancel);
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_EQ(iosb.Status, STATUS_CANCELLED);

  world_.lowerMode = Lower::PendCancellable;
  // The first completion left this notification event set, so without clearing it the wait below
  // would succeed without proving anything.
  KeClearEvent(&event);
  irp = IoBuildDeviceIoControlRequest(0x220013, upper_, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  ASSERT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
  // The cancel routine completes the IRP during this call, so irp must not be used afterwards.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
  // The cancel routine completes the IRP, which runs the upper routine and logs one more entry,
  // leaving this one second to last.
  EXPECT_EQ(world_.log[world_.log.size() - 2], "cancel routine");
}

TEST_F(IrpTest, UnsetMajorFunctionsCompleteAsInvalidRequests) {
  NTSTATUS s;
  // The entry point fills in no dispatch functions, so the request below meets whatever the kernel
  // put in the table.
  PDRIVER_OBJECT bare = CreateDriver("bare", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, &s);
  ASSERT_NE(bare, nullptr);
  PDEVICE_OBJECT d;
  ASSERT_EQ(IoCreateDevice(bare, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &d), STATUS_SUCCESS);
  KEVENT event;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_WRITE, d, nullptr, 0, nullptr, &event, &iosb);
  EXPECT_EQ(IoCallDriver(d, irp), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(iosb.Status, STATUS_INVALID_DEVICE_REQUEST);
  IoDeleteDevice(d);
  UnloadDriver(bare);
}

TEST_F(IrpTest, FailedEntryPointsLeaveNoDriver) {
  NTSTATUS s = STATUS_SUCCESS;
  // A failing entry point yields no driver object but passes its status through. The fixture's
  // census then checks that nothing was left allocated.
  EXPECT_EQ(CreateDriver("failing", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_INSUFFICIENT_RESOURCES; }, &s),
            nullptr);
  EXPECT_EQ(s, STATUS_INSUFFICIENT_RESOURCES);
}

TEST(KernelServices, MdlsDescribeTheBufferAndPartialRanges) {
  Census before = Outstanding();
  std::vector<UCHAR> buffer(10000);
  PMDL mdl = IoAllocateMdl(buffer.data() + 5, 9000, FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  EXPECT_EQ(MmGetMdlVirtualAddress(mdl), buffer.data() + 5);
  EXPECT_EQ(MmGetMdlByteCount(mdl), 9000u);
  // The system address equals the original pointer because kernel and test share one address space
  // here.
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), buffer.data() + 5);
  PMDL part = IoAllocateMdl(buffer.data() + 5, 9000, FALSE, FALSE, nullptr);
  IoBuildPartialMdl(mdl, part, buffer.data() + 100, 16);
  EXPECT_EQ(MmGetMdlVirtualAddress(part), buffer.data() + 100);
  EXPECT_EQ(MmGetMdlByteCount(part), 16u);
  // The source covers offsets 5 up to 9005, so starting at 9000 leaves 5 bytes.
  IoBuildPartialMdl(mdl, part, buffer.data() + 9000, 0);  // 0: the rest of the source
  EXPECT_EQ(MmGetMdlByteCount(part), 5u);
  IoFreeMdl(part);
  IoFreeMdl(mdl);
  EXPECT_EQ(Outstanding(), before);
}

TEST(KernelServices, EventsOfBothKindsAndBoundedWaits) {
  KEVENT n, s;
  KeInitializeEvent(&n, NotificationEvent, FALSE);
  KeInitializeEvent(&s, SynchronizationEvent, TRUE);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // KeSetEvent returns the previous state, 0 for an event that was not set.
  EXPECT_EQ(KeSetEvent(&n, 0, FALSE), 0);
  EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&n), 1);  // a notification event stays set
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);  // auto reset
  // Either order works: if the set comes first, the event stays signaled until the wait consumes
  // it.
  std::thread setter([&] { KeSetEvent(&s, 0, FALSE); });
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  setter.join();
  EXPECT_EQ(KeResetEvent(&n), 1);
}

TEST(KernelServices, SpinLocksExclude) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  // A plain long on purpose: without mutual exclusion, increments would be lost and the total
  // would fall short of 4 times 20,000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        ++counter;
        KeReleaseSpinLock(&lock, irql);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(KernelServices, PoolFailsOnDemandAndCountsBlocks) {
  Census before = Outstanding();
  // Makes only the second allocation from here fail: a succeeds, b is null and c succeeds again,
  // which leaves two blocks outstanding.
  platform::faults::Arm("pool", 2);
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 16, 0x41414141);
  PVOID b = ExAllocatePool(NonPagedPool, 16);
  PVOID c = ExAllocatePool(NonPagedPool, 16);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(Outstanding().poolBlocks, before.poolBlocks + 2);
  EXPECT_NE(DescribeOutstanding().find("tag 'AAAA'"), std::string::npos);
  ExFreePool(a);
  ExFreePool(c);
  platform::faults::Arm("irp", 1);
  EXPECT_EQ(IoAllocateIrp(2, FALSE), nullptr);
  platform::faults::DisarmAll();
  EXPECT_EQ(Outstanding(), before);
}

TEST(KernelServices, UnicodeStrings) {
  UNICODE_STRING a, b;
  RtlInitUnicodeString(&a, u"\\PIPE00");
  RtlInitUnicodeString(&b, u"\\pipe00");
  // Lengths are in bytes: 7 characters make 14, and MaximumLength adds 2 for the terminator.
  EXPECT_EQ(a.Length, 14);
  EXPECT_EQ(a.MaximumLength, 16);
  EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
  // Room for 16 bytes. "abc" takes 6, and "defghi" would need 12 more, 18 in all, so it is refused
  // whole and Length stays 6.
  WCHAR storage[8];
  UNICODE_STRING dest{0, sizeof storage, storage};
  EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"abc"), STATUS_SUCCESS);
  EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"defghi"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(dest.Length, 6);
  UNICODE_STRING pooled;
  ASSERT_TRUE(MakePoolString("\\??\\USB#X", &pooled));
  EXPECT_EQ(FromUnicodeString(&pooled), "\\??\\USB#X");
  // The string owns its pool buffer; freeing it also nulls Buffer.
  RtlFreeUnicodeString(&pooled);
  EXPECT_EQ(pooled.Buffer, nullptr);
}

TEST(KernelServices, NtStatusMapsToTheWin32ErrorsWindowsReports) {
  struct Case {
    NTSTATUS status;
    ULONG error;
  };
  const Case kCases[] = {
      {STATUS_SUCCESS, 0},
      {STATUS_PENDING, 997},
      {STATUS_UNSUCCESSFUL, 31},
      {STATUS_INVALID_HANDLE, 6},
      {STATUS_INVALID_PARAMETER, 87},
      {STATUS_BUFFER_TOO_SMALL, 122},
      {STATUS_DELETE_PENDING, 5},
      {STATUS_INSUFFICIENT_RESOURCES, 1450},
      {STATUS_DEVICE_DATA_ERROR, 23},
      {STATUS_CANCELLED, 995},
      {STATUS_INVALID_DEVICE_STATE, 22},
      {STATUS_IO_DEVICE_ERROR, 1117},
      {STATUS_OBJECT_NAME_NOT_FOUND, 2},
      {STATUS_INVALID_DEVICE_REQUEST, 1},
  };
  for (const Case& c : kCases) {
    // Every row fails at the same assertion, so the trace tells which status was being mapped.
    SCOPED_TRACE(c.status);
    EXPECT_EQ(RtlNtStatusToDosError(c.status), c.error);
  }
}

TEST(KernelServices, GuidsRoundTripThroughText) {
  GUID g;
  ASSERT_TRUE(ParseGuid("{3AE89DC1-D2E6-11D2-8541-00E0290C0D32}", &g));
  EXPECT_EQ(GuidString(g), "{3ae89dc1-d2e6-11d2-8541-00e0290c0d32}");
  // One digit short in the last group; the next case has every digit but lacks the braces. Both
  // must be rejected.
  EXPECT_FALSE(ParseGuid("{3AE89DC1-D2E6-11D2-8541-00E0290C0D3}", &g));
  EXPECT_FALSE(ParseGuid("3AE89DC1-D2E6-11D2-8541-00E0290C0D32", &g));
}

}  // namespace
