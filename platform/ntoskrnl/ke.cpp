// Kernel services: events, spin locks, pool, Rtl strings and the NTSTATUS to Win32 mapping.
#include <wdm.h>
#include <winerror.h>

#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#include "kernel32/faults.h"
#include "kernel32/machine.h"
#include "kernel32/text.h"
#include "ntoskrnl/kernel_internal.h"

namespace platform::kernel {

// Atomics, so these counts change without a lock; the pool's own count is a plain long under
// gPoolLock instead.
std::atomic<long> gIrpCount{0};
std::atomic<long> gMdlCount{0};
std::atomic<long> gFileCount{0};
std::atomic<long> gDeviceCount{0};

namespace {

// Every event of the kernel shares one lock and one condition: waits are rare and short, and it
// keeps KEVENT a plain structure a driver can embed anywhere.
std::mutex gEventLock;
// One condition serves every event, so a wake-up may concern another event. Each waiter therefore
// rechecks its own event's state under gEventLock.
std::condition_variable gEventChanged;

constexpr uint64_t kPoolMagic = 0x4C4F4F504C4E524BULL;  // "KRNLPOOL"

// Sits directly in front of the caller's block: h + 1 is the pointer handed out, and stepping back
// one header from that pointer finds it again.
struct PoolHeader {
  uint64_t magic;
  size_t size;
  ULONG tag;
  PoolHeader* prev;
  PoolHeader* next;
  uint64_t pad;  // keeps the caller's block 16-byte aligned
};
static_assert(sizeof(PoolHeader) % 16 == 0);

// Guards the list links, the head and the count, which must change together.
std::mutex gPoolLock;
PoolHeader* gPoolHead = nullptr;
long gPoolBlocks = 0;
// Windows hands out pool as it was left; the fill makes what a driver never wrote recognisable.
std::atomic<int> gPoolFill{-1};

}  // namespace

// Every negative value becomes -1 (no fill); others keep their low byte, so 0x1A7 fills with 0xA7.
void SetPoolFill(int byte) { gPoolFill = byte < 0 ? -1 : (byte & 0xFF); }
int PoolFill() { return gPoolFill.load(); }

long PoolBlocks() {
  std::lock_guard<std::mutex> lock(gPoolLock);
  return gPoolBlocks;
}

// Lists the newest block first, because allocation links at the head. The lock is held for the
// whole walk so that no header is freed under it.
std::string DescribePool() {
  std::lock_guard<std::mutex> lock(gPoolLock);
  std::string out;
  for (PoolHeader* h = gPoolHead; h; h = h->next) {
    // The fifth byte stays zero and ends the text. A zero byte inside the tag is kept and so cuts
    // the printed tag short.
    char tag[5] = {};
    memcpy(tag, &h->tag, 4);
    for (char& c : tag)
      if (c && (c < 32 || c > 126)) c = '?';
    char line[96];
    snprintf(line, sizeof line, "pool block of %zu bytes, tag '%s'\n", h->size, tag);
    out += line;
  }
  return out;
}

}  // namespace platform::kernel

using namespace platform::kernel;

extern "C" {

// ---- Events ----
VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  // Takes no lock, so no other thread may be using the event yet.
  memset(Event, 0, sizeof *Event);
  Event->Header.Type = static_cast<UCHAR>(Type);
  Event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
  Event->Header.SignalState = State ? 1 : 0;
}

// The state changes under the lock, so a waiter cannot miss it between its check and going to
// sleep. Setting is not counted: two calls before a wait leave the same state as one.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
  std::lock_guard<std::mutex> lock(gEventLock);
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 1;
  // Must wake all: a single wake-up could go to a thread waiting for a different event, and the
  // right one would sleep on.
  gEventChanged.notify_all();
  return previous;
}

VOID KeClearEvent(PRKEVENT Event) {
  std::lock_guard<std::mutex> lock(gEventLock);
  Event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT Event) {
  std::lock_guard<std::mutex> lock(gEventLock);
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return previous;
}

LONG KeReadStateEvent(PRKEVENT Event) {
  std::lock_guard<std::mutex> lock(gEventLock);
  return Event->Header.SignalState;
}

// Object is taken to be a KEVENT whatever it points to; the reason, mode and alertable arguments
// are ignored. A null Timeout waits without limit.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER Timeout) {
  auto* event = static_cast<PRKEVENT>(Object);
  std::unique_lock<std::mutex> lock(gEventLock);
  auto signalled = [&] { return event->Header.SignalState != 0; };
  if (!Timeout) {
    gEventChanged.wait(lock, signalled);
  } else {
    // Negative: relative, in 100 ns units. Absolute times are treated as "now" (the simulation
    // has no system clock of its own for them).
    LONGLONG ticks = Timeout->QuadPart < 0 ? -Timeout->QuadPart : 0;
    // 10,000 ticks make one millisecond: -10,000,000 gives 1000 machine ms, and -5000 rounds down
    // to 0. The cap keeps long waits within the DWORD.
    DWORD machineMs = static_cast<DWORD>(std::min<LONGLONG>(ticks / 10000, 0x7FFFFFFF));
    DWORD realMs = platform::MachineToRealMs(machineMs);
    // The result is the state at the end of the wait, so an event already set succeeds even with a
    // zero time-out.
    if (!gEventChanged.wait_for(lock, std::chrono::milliseconds(realMs), signalled))
      return STATUS_TIMEOUT;
  }
  // Consumes the signal while still holding the lock, so one waiter gets through per signal; the
  // others woken with it see 0 and wait again. A notification event stays set until it is cleared.
  if (event->Header.Type == SynchronizationEvent) event->Header.SignalState = 0;
  return STATUS_SUCCESS;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
  // Nobody else can reach this local event, so the wait ends only by time-out, and that status is
  // dropped. A positive Interval counts as zero ticks.
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  LARGE_INTEGER t = *Interval;
  KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &t);
  return STATUS_SUCCESS;
}

// ---- Spin locks ----
VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

// Spins until it changes the lock from 0 to 1. The lock is not recursive: a thread that takes it
// twice spins forever.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  for (;;) {
    // Reset on every turn, because a failed exchange overwrites it with the value it found.
    KSPIN_LOCK expected = 0;
    if (__atomic_compare_exchange_n(SpinLock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED))
      break;
    sched_yield();
  }
  // The IRQL is not raised, so the old level is the one KeGetCurrentIrql reports, even while a
  // lock is held.
  if (OldIrql) *OldIrql = PASSIVE_LEVEL;
}

// The release store pairs with the acquire in KeAcquireSpinLock, so the next holder sees
// everything written under the lock.
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL) { __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE); }

KIRQL KeGetCurrentIrql(void) { return PASSIVE_LEVEL; }

// Does not return; ExFreePool relies on this to stop before it touches a bad header.
VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
  fprintf(stderr, "*** STOP: 0x%08X (0x%lX, 0x%lX, 0x%lX, 0x%lX)\n", BugCheckCode,
          static_cast<unsigned long>(P1), static_cast<unsigned long>(P2),
          static_cast<unsigned long>(P3), static_cast<unsigned long>(P4));
  fflush(stderr);
  abort();
}

ULONG DbgPrint(PCSTR Format, ...) {
  // Only the variable's presence counts, so an empty value also turns the output on.
  if (!getenv("WINKERNEL_DEBUG")) return 0;
  va_list ap;
  va_start(ap, Format);
  vfprintf(stderr, Format, ap);
  va_end(ap);
  return 0;
}

// ---- Pool ----
PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T NumberOfBytes, ULONG Tag) {
  // An injected failure looks to the driver like exhausted memory, and nothing has been linked or
  // counted yet.
  if (platform::faults::ShouldFail("pool")) return nullptr;
  // Exactly 4 GiB is still allowed. The limit also keeps the sum with the header size from
  // wrapping.
  if (NumberOfBytes > (SIZE_T(1) << 32)) return nullptr;
  auto* h = static_cast<PoolHeader*>(malloc(sizeof(PoolHeader) + NumberOfBytes));
  if (!h) return nullptr;
  // Reads the setting once, so the test and the fill use the same value even if SetPoolFill runs
  // meanwhile. Only the caller's bytes are filled.
  if (int fill = gPoolFill.load(); fill >= 0) memset(h + 1, fill, NumberOfBytes);
  h->magic = kPoolMagic;
  h->size = NumberOfBytes;
  h->tag = Tag;
  // A null prev marks the head of the list, which ExFreePool depends on when unlinking.
  h->prev = nullptr;
  {
    std::lock_guard<std::mutex> lock(gPoolLock);
    h->next = gPoolHead;
    if (gPoolHead) gPoolHead->prev = h;
    gPoolHead = h;
    ++gPoolBlocks;
  }
  return h + 1;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0x656E6F4E);  // "None"
}

// P must be exactly the pointer the allocation returned, since the header is found by stepping
// back from it.
VOID ExFreePool(PVOID P) {
  if (!P) KeBugCheckEx(0xC2, 0x46, 0, 0, 0);  // BAD_POOL_CALLER: freeing NULL
  auto* h = static_cast<PoolHeader*>(P) - 1;
  if (h->magic != kPoolMagic) KeBugCheckEx(0xC2, 0x7, 0, reinterpret_cast<ULONG_PTR>(P), 0);
  {
    std::lock_guard<std::mutex> lock(gPoolLock);
    if (h->prev) h->prev->next = h->next;
    else gPoolHead = h->next;
    if (h->next) h->next->prev = h->prev;
    --gPoolBlocks;
  }
  // Clears the mark before the memory goes back to malloc, so the old header no longer passes for
  // a live block.
  h->magic = 0;
  free(h);
}

// The tag is not compared with the one given at allocation.
VOID ExFreePoolWithTag(PVOID P, ULONG) { ExFreePool(P); }

// ---- Strings ----
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  // Nothing is copied: the characters must outlive the string, and RtlFreeUnicodeString may be
  // used on it only if they came from pool.
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
  size_t n = 0;
  if (SourceString)
    while (SourceString[n]) ++n;
  // With 0x7FFE characters Length is 65532 and MaximumLength 65534; one more would make
  // MaximumLength 65536, which wraps to 0 in a USHORT.
  if (n > 0x7FFE) n = 0x7FFE;  // a UNICODE_STRING holds at most 65534 bytes
  DestinationString->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  DestinationString->MaximumLength =
      SourceString ? static_cast<USHORT>(DestinationString->Length + sizeof(WCHAR)) : 0;
}

VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  if (UnicodeString->Buffer) ExFreePool(UnicodeString->Buffer);
  // Leaves an empty string, so a second call frees nothing.
  UnicodeString->Buffer = nullptr;
  UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
  if (!SourceString) {
    DestinationString->Length = 0;
    return;
  }
  // Cuts a long source without reporting it. With 10 source bytes and room for 7, n is 7, then 6
  // after rounding down to whole characters, and no terminator fits.
  USHORT n = std::min(SourceString->Length, DestinationString->MaximumLength);
  n &= ~1;
  memcpy(DestinationString->Buffer, SourceString->Buffer, n);
  DestinationString->Length = n;
  if (n + sizeof(WCHAR) <= DestinationString->MaximumLength)
    DestinationString->Buffer[n / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  UNICODE_STRING s;
  // A null Source becomes an empty string, so the append succeeds and changes nothing.
  RtlInitUnicodeString(&s, Source);
  return RtlAppendUnicodeStringToString(Destination, &s);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
  if (!Source || !Source->Length) return STATUS_SUCCESS;
  // Appends everything or nothing: 6 bytes plus 4 into a maximum of 8 fails with Destination
  // untouched. The sum is taken as size_t so it cannot wrap at 16 bits.
  if (size_t(Destination->Length) + Source->Length > Destination->MaximumLength)
    return STATUS_BUFFER_TOO_SMALL;
  memcpy(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source->Buffer,
         Source->Length);
  Destination->Length = static_cast<USHORT>(Destination->Length + Source->Length);
  if (size_t(Destination->Length) + sizeof(WCHAR) <= Destination->MaximumLength)
    Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

// Folds only a to z; accented and other letters compare as they are, even when case is ignored.
static WCHAR UpcaseChar(WCHAR c) { return (c >= u'a' && c <= u'z') ? WCHAR(c - 32) : c; }

// Gives the difference at the first unequal character, otherwise the difference in length: "ab"
// against "abcd" gives -2.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive) {
  size_t n1 = String1->Length / sizeof(WCHAR), n2 = String2->Length / sizeof(WCHAR);
  for (size_t i = 0; i < n1 && i < n2; ++i) {
    WCHAR a = String1->Buffer[i], b = String2->Buffer[i];
    if (CaseInSensitive) {
      a = UpcaseChar(a);
      b = UpcaseChar(b);
    }
    if (a != b) return LONG(a) - LONG(b);
  }
  return LONG(n1) - LONG(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive) {
  return String1->Length == String2->Length &&
         RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
  size_t n = SourceString ? strlen(SourceString) : 0;
  // Leaves room for the terminator: 0xFFFE + 1 is the largest USHORT.
  if (n > 0xFFFE) n = 0xFFFE;
  DestinationString->Length = static_cast<USHORT>(n);
  DestinationString->MaximumLength = SourceString ? static_cast<USHORT>(n + 1) : 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
  if (Base == 0) Base = 10;
  if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
  char digits[40];
  int n = 0;
  // Produces the lowest digit first, so 1234 is stored as 4, 3, 2, 1 and reversed below. Testing
  // at the end makes 0 yield one digit, and base 2 needs at most 32 of the 40 places.
  do {
    ULONG d = Value % Base;
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    Value /= Base;
  } while (Value);
  // The terminator is optional: "FF" fits in 4 bytes without one. On overflow String is left
  // unchanged.
  if (size_t(n) * sizeof(WCHAR) > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) String->Buffer[i] = digits[n - 1 - i];
  String->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  if (String->Length + sizeof(WCHAR) <= String->MaximumLength) String->Buffer[n] = 0;
  return STATUS_SUCCESS;
}

// Several statuses share one error, so the result cannot be mapped back to a status.
ULONG RtlNtStatusToDosError(NTSTATUS Status) {
  struct Map {
    NTSTATUS status;
    ULONG error;
  };
  // The subset of Windows' table that the kernel, the bus and the drivers produce.
  static constexpr Map kMap[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_PENDING, ERROR_IO_PENDING},
      {STATUS_TIMEOUT, WAIT_TIMEOUT},
      {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
      {STATUS_NO_MORE_ENTRIES, ERROR_NO_MORE_ITEMS},
      {STATUS_DEVICE_BUSY, ERROR_BUSY},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
      {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
      {STATUS_NO_SUCH_FILE, ERROR_FILE_NOT_FOUND},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_END_OF_FILE, ERROR_HANDLE_EOF},
      {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
      {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
      {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
      {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_DEVICE_DATA_ERROR, ERROR_CRC},
      {STATUS_DEVICE_NOT_CONNECTED, ERROR_NOT_READY},
      {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY},
      {STATUS_DEVICE_POWER_FAILURE, ERROR_NOT_READY},
      {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
      {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
      {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
      {STATUS_DEVICE_REMOVED, ERROR_DEV_NOT_EXIST},
      {STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER},
      {STATUS_MORE_PROCESSING_REQUIRED, ERROR_MORE_DATA},
  };
  // The first match wins, so a second entry for the same status would have no effect.
  for (const Map& m : kMap)
    if (m.status == Status) return m.error;
  // Windows returns ERROR_MR_MID_NOT_FOUND for a status it has no entry for.
  return 317;
}

}  // extern "C"
