// The kernel-mode interface a WDM driver is written against: driver and device objects, IRPs and
// their stack locations, MDLs, events, spin locks, pool, Rtl helpers, device interfaces, PnP and
// power. IRQL is not modelled (spin locks exclude like mutexes); dispatch runs on the caller's
// thread, completion may come from the bus's worker threads.
#pragma once

#include <windef.h>
#include <guiddef.h>
#include <ntstatus.h>
#include <devioctl.h>

// Kernel routines get the same linkage as the Win32 functions, so a driver built with this header
// binds to them the way user-mode code binds to its API.
#define NTKERNELAPI WINBASEAPI
#define NTSYSAPI WINBASEAPI
#define DECLSPEC_IMPORT
#define FASTCALL
#define POINTER_ALIGNMENT
#define ANYSIZE_ARRAY 1

typedef CHAR CCHAR;
typedef SHORT CSHORT;
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
// The lock is a pointer-sized word that the driver stores itself, usually in its device extension.
// It must be initialised before first use and must outlive each holder.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
typedef LONG KPRIORITY;
typedef ULONG ACCESS_MASK;
typedef ULONG LOGICAL;
typedef PVOID PSECURITY_DESCRIPTOR;
// The process and thread structures are never defined here, so a driver can only pass these
// pointers around, not look inside them.
typedef struct _EPROCESS* PEPROCESS;
typedef struct _ETHREAD* PETHREAD;


#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define KernelMode 0
#define UserMode 1
#define IO_NO_INCREMENT 0
#define MAXIMUM_WAIT_OBJECTS 64

// Link embedded in a larger record. The list is circular and its head is a bare LIST_ENTRY, so no
// link is NULL while on a list and no end needs special handling. CONTAINING_RECORD gets from the
// link back to the record.
typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// Both lengths count bytes, not characters. L"ab" has Length 4 and, with its terminator,
// MaximumLength 6. Buffer need not be terminated, so code must stop at Length / sizeof(WCHAR)
// characters and not search for a zero.
typedef struct _UNICODE_STRING {
  USHORT Length;         // bytes, without the terminator
  USHORT MaximumLength;  // bytes of Buffer
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;

// Status and Pointer share storage, so writing one destroys the other. Information is a
// request-specific result, commonly the byte count transferred. For buffered I/O it also decides
// how much is copied back to the caller, so it must not exceed the output buffer.
typedef struct _IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// ---- Dispatcher objects ----
typedef struct _DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Absolute;
  UCHAR Size;
  UCHAR Inserted;
  LONG SignalState;
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

// A notification event stays signalled, releasing each waiter, until it is cleared. A
// synchronization event releases one waiter and resets itself. Reusing a notification event
// without clearing it makes the next wait return at once.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 13 } KWAIT_REASON;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;

typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef enum _POOL_TYPE {
  NonPagedPool,
  PagedPool,
  NonPagedPoolMustSucceed,
  DontUseThisType,
  NonPagedPoolCacheAligned,
  PagedPoolCacheAligned,
  NonPagedPoolCacheAlignedMustS
} POOL_TYPE;

// ---- Memory descriptor lists ----
typedef struct _MDL {
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PEPROCESS Process;
  PVOID MappedSystemVa;
  PVOID StartVa;  // page-aligned base of the described range
  ULONG ByteCount;
  // Offset of the first byte within its page. A buffer at 0x12345 has StartVa 0x12000 and
  // ByteOffset 0x345, and the two must be added to get the real start.
  ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_PARTIAL 0x0010
#define PAGE_SIZE 0x1000

// Rebuilds the original virtual address from its page base and offset: 0x12000 + 0x345 = 0x12345.
// This is the address the MDL was made for, and is not necessarily valid in the system address
// space. Use the system-address macros to reach the data.
#define MmGetMdlVirtualAddress(Mdl) ((PVOID)((PCHAR)((Mdl)->StartVa) + (Mdl)->ByteOffset))
#define MmGetMdlByteCount(Mdl) ((Mdl)->ByteCount)
#define MmGetMdlByteOffset(Mdl) ((Mdl)->ByteOffset)
// Just reads the stored mapping: Priority is ignored and nothing is mapped here. The MDL must have
// been given its system address beforehand, and the result has to be checked for NULL before it is
// used.
#define MmGetSystemAddressForMdlSafe(Mdl, Priority) ((Mdl)->MappedSystemVa)
#define MmGetSystemAddressForMdl(Mdl) ((Mdl)->MappedSystemVa)
typedef enum _MM_PAGE_PRIORITY { LowPagePriority, NormalPagePriority = 16, HighPagePriority = 32 } MM_PAGE_PRIORITY;

// ---- Power ----
typedef enum _SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7
} SYSTEM_POWER_STATE, *PSYSTEM_POWER_STATE;

// The values run one ahead of the names: PowerDeviceD0 is 1 and PowerDeviceD3 is 4, because 0
// means unspecified. A larger value means a deeper sleep, so comparisons with > and < work among
// D0 to D3.
typedef enum _DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

// Both members occupy the same storage and carry no tag. The value 1 is PowerSystemWorking or
// PowerDeviceD0 depending on the accompanying POWER_STATE_TYPE, so check the type before reading
// either member.
typedef union _POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE, *PPOWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState } POWER_STATE_TYPE;

typedef enum {
  PowerActionNone = 0,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown,
  PowerActionShutdownReset,
  PowerActionShutdownOff,
  PowerActionWarmEject
} POWER_ACTION, *PPOWER_ACTION;

typedef struct _DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG DeviceD1 : 1;
  ULONG DeviceD2 : 1;
  ULONG LockSupported : 1;
  ULONG EjectSupported : 1;
  ULONG Removable : 1;
  ULONG DockDevice : 1;
  ULONG UniqueID : 1;
  ULONG SilentInstall : 1;
  ULONG RawDeviceOK : 1;
  ULONG SurpriseRemovalOK : 1;
  ULONG WakeFromD0 : 1;
  ULONG WakeFromD1 : 1;
  ULONG WakeFromD2 : 1;
  ULONG WakeFromD3 : 1;
  ULONG HardwareDisabled : 1;
  ULONG NonDynamic : 1;
  ULONG WarmEjectSupported : 1;
  ULONG NoDisplayInUI : 1;
  ULONG Reserved : 14;
  ULONG Address;
  ULONG UINumber;
  // Indexed by SYSTEM_POWER_STATE, giving the device state that goes with each system state.
  // DeviceState[PowerSystemSleeping3] is element 4. PowerSystemMaximum is the element count, 7,
  // and is not a valid index.
  DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;
// Guards the layout shared between drivers. Size and Version take 4 bytes, the flags 18 + 14 = 32
// bits or 4 bytes, Address and UINumber 8, the seven device states 28, the two wake states 8 and
// the three latencies 12, which makes 64. Adding a flag means taking a bit from Reserved.
static_assert(sizeof(DEVICE_CAPABILITIES) == 64, "DEVICE_CAPABILITIES is 64 bytes");

typedef enum _DEVICE_RELATION_TYPE {
  BusRelations,
  EjectionRelations,
  PowerRelations,
  RemovalRelations,
  TargetDeviceRelation,
  SingleBusRelations,
  TransportRelations
} DEVICE_RELATION_TYPE;

typedef enum {
  BusQueryDeviceID = 0,
  BusQueryHardwareIDs = 1,
  BusQueryCompatibleIDs = 2,
  BusQueryInstanceID = 3,
  BusQueryDeviceSerialNumber = 4,
  BusQueryContainerID = 5
} BUS_QUERY_ID_TYPE;

// A set of independent bits. A driver that reports its state should OR its own bits in, since
// plain assignment loses those set by other drivers in the stack.
typedef ULONG PNP_DEVICE_STATE, *PPNP_DEVICE_STATE;
#define PNP_DEVICE_DISABLED 0x00000001
#define PNP_DEVICE_DONT_DISPLAY_IN_UI 0x00000002
#define PNP_DEVICE_FAILED 0x00000004
#define PNP_DEVICE_REMOVED 0x00000008
#define PNP_DEVICE_RESOURCE_REQUIREMENTS_CHANGED 0x00000010
#define PNP_DEVICE_NOT_DISABLEABLE 0x00000020

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;
struct _FILE_OBJECT;

// Variable-length record with one slot built in. Count = 3 needs sizeof(DEVICE_RELATIONS) plus 2
// more pointers. A driver that answers the query allocates the list from pool and takes a
// reference on each device in it; the receiver drops the references and frees the list.
typedef struct _DEVICE_RELATIONS {
  ULONG Count;
  struct _DEVICE_OBJECT* Objects[1];
} DEVICE_RELATIONS, *PDEVICE_RELATIONS;

// ---- Routines a driver supplies ----
typedef NTSTATUS DRIVER_INITIALIZE(struct _DRIVER_OBJECT* DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef NTSTATUS DRIVER_ADD_DEVICE(struct _DRIVER_OBJECT* DriverObject,
                                   struct _DEVICE_OBJECT* PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef VOID DRIVER_UNLOAD(struct _DRIVER_OBJECT* DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
// If the routine returns STATUS_PENDING it must have marked the IRP pending, and the reverse also
// holds. Once the IRP has been completed or passed down, the routine must not read the status from
// it, as it may already be freed.
typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef VOID DRIVER_STARTIO(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_STARTIO* PDRIVER_STARTIO;
typedef VOID DRIVER_CANCEL(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
// Returning STATUS_MORE_PROCESSING_REQUIRED halts completion and gives the IRP back to the driver,
// which must later complete or free it. With another return value, completion goes on up the
// stack. In that case a routine that sees PendingReturned set should mark the IRP pending so that
// the mark reaches the next level.
typedef NTSTATUS IO_COMPLETION_ROUTINE(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp,
                                       PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;
typedef VOID REQUEST_POWER_COMPLETE(struct _DEVICE_OBJECT* DeviceObject, UCHAR MinorFunction,
                                    POWER_STATE PowerState, PVOID Context,
                                    PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;

// ---- Driver, device and file objects ----
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
// The highest index, not a count: 0x1b is 27, so the dispatch table is declared with + 1 and has
// 28 entries.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor codes have meaning only together with their major code. The value 0x02 is
// IRP_MN_REMOVE_DEVICE under IRP_MJ_PNP but IRP_MN_SET_POWER under IRP_MJ_POWER.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_SURPRISE_REMOVAL 0x17

#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define DO_VERIFY_VOLUME 0x00000002
// Selects how read and write data reach the driver: through SystemBuffer with this flag, through
// MdlAddress with DO_DIRECT_IO. A filter has to copy the setting from the device below it, or the
// buffers will be looked for in the wrong field. Device-control requests ignore both flags and use
// the method encoded in their control code.
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
#define DO_MAP_IO_BUFFER 0x00000020
// Set when a device object is created. A driver clears it at the end of its AddDevice routine,
// after attaching and setting the other flags, because the device cannot be opened or attached to
// while it is set.
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000

#define FILE_DEVICE_SECURE_OPEN 0x00000100
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080

typedef struct _DRIVER_EXTENSION {
  struct _DRIVER_OBJECT* DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  struct _DEVICE_OBJECT* DeviceObject;  // the driver's devices, newest first
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  // Indexed directly by the IRP_MJ_ code of the request. DriverEntry fills in the entries for the
  // requests the driver handles.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  struct _DRIVER_OBJECT* DriverObject;
  // Links devices that belong to the same driver. It is unrelated to AttachedDevice, which climbs
  // one device stack and usually crosses into another driver.
  struct _DEVICE_OBJECT* NextDevice;
  struct _DEVICE_OBJECT* AttachedDevice;  // the device attached above this one
  struct _IRP* CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  // The driver's private per-device storage, with the size given to IoCreateDevice. It goes away
  // with the device object, so work that still uses it must finish before the device is deleted.
  PVOID DeviceExtension;
  ULONG DeviceType;
  // Number of stack locations an IRP needs when sent to this device. Attaching above a device of
  // StackSize 2 makes the new top 3. An IRP allocated with fewer locations than this runs out on
  // its way down.
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  KEVENT DeviceLock;
  USHORT SectorSize;
  struct _DEVOBJ_EXTENSION* DeviceObjectExtension;  // the I/O manager's own record
  PVOID Reserved;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID Vpb;
  PVOID FsContext;
  PVOID FsContext2;
  PVOID SectionObjectPointer;
  PVOID PrivateCacheMap;
  NTSTATUS FinalStatus;
  struct _FILE_OBJECT* RelatedFileObject;
  BOOLEAN LockOperation;
  BOOLEAN DeletePending;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeleteAccess;
  BOOLEAN SharedRead;
  BOOLEAN SharedWrite;
  BOOLEAN SharedDelete;
  ULONG Flags;
  UNICODE_STRING FileName;  // what follows the device's link in the opened path
  LARGE_INTEGER CurrentByteOffset;
  ULONG Waiters;
  ULONG Busy;
  PVOID LastLock;
  KEVENT Lock;
  KEVENT Event;
  PVOID CompletionContext;
} FILE_OBJECT, *PFILE_OBJECT;

#define FO_SYNCHRONOUS_IO 0x00000002

// ---- IRPs ----
#define SL_PENDING_RETURNED 0x01
#define SL_ERROR_RETURNED 0x02
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// One driver's share of an IRP. Each layer gets its own copy of the parameters, so a driver may
// alter the next location without disturbing what its caller sees.
typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // The members overlay one another, and MajorFunction, with MinorFunction for PnP and power,
  // tells which one is valid. Reading another member reinterprets the same bytes.
  union {
    struct {
      PVOID SecurityContext;
      ULONG Options;
      USHORT POINTER_ALIGNMENT FileAttributes;
      USHORT ShareAccess;
      ULONG POINTER_ALIGNMENT EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG POINTER_ALIGNMENT Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG POINTER_ALIGNMENT Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG OutputBufferLength;
      ULONG POINTER_ALIGNMENT InputBufferLength;
      ULONG POINTER_ALIGNMENT IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      DEVICE_RELATION_TYPE Type;
    } QueryDeviceRelations;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      BUS_QUERY_ID_TYPE IdType;
    } QueryId;
    struct {
      SYSTEM_POWER_STATE PowerState;
    } WaitWake;
    struct {
      PVOID PowerSequence;
    } PowerSequence;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE POINTER_ALIGNMENT Type;
      POWER_STATE POINTER_ALIGNMENT State;
      POWER_ACTION POINTER_ALIGNMENT ShutdownType;
    } Power;
    struct {
      PVOID AllocatedResources;
      PVOID AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  struct _FILE_OBJECT* FileObject;
  // Kept with Context at the end of the structure on purpose: the copy macro stops at this field's
  // offset, so a field placed after it is not copied to the next driver. The routine stored here
  // was set by the driver above this location, not by the one that owns it.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  // One slot with several uses. For buffered requests SystemBuffer holds the input on the way down
  // and the output on the way up, so input must be read before output is written over it.
  union {
    struct _IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  // Counts down as the IRP descends. It starts at StackCount + 1, above the top location, so an
  // IRP with 3 locations goes 4, 3, 2, 1. It must stay in step with CurrentStackLocation, which
  // the macros below move by the same amount.
  CHAR CurrentLocation;
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  CCHAR ApcEnvironment;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  union {
    struct {
      PVOID UserApcRoutine;
      PVOID UserApcContext;
    } AsynchronousParameters;
    LARGE_INTEGER AllocationSize;
  } Overlay;
  PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;
  union {
    struct {
      PVOID DriverContext[4];
      PETHREAD Thread;
      PCHAR AuxiliaryBuffer;
      // Lets the driver that currently holds the IRP put it on its own queue without allocating
      // anything. As there is a single link, the IRP can be on only one such queue at a time.
      LIST_ENTRY ListEntry;
      struct _IO_STACK_LOCATION* CurrentStackLocation;
      struct _FILE_OBJECT* OriginalFileObject;
    } Overlay;
  } Tail;
} IRP, *PIRP;

// ---- Inline helpers of the I/O manager ----
#define IoGetCurrentIrpStackLocation(Irp) ((Irp)->Tail.Overlay.CurrentStackLocation)
// The next lower driver's location is at the lower address, hence the - 1. The driver at the
// bottom of the stack has no next location and must not use this.
#define IoGetNextIrpStackLocation(Irp) ((Irp)->Tail.Overlay.CurrentStackLocation - 1)
#define IoSetNextIrpStackLocation(Irp)           \
  do {                                           \
    (Irp)->CurrentLocation--;                    \
    (Irp)->Tail.Overlay.CurrentStackLocation--; \
  } while (0)
// Steps back up one location so that the move down made by IoCallDriver lands on the present one,
// and the next driver sees the same parameters unchanged. A completion routine must not be set
// after this, because it would overwrite the one belonging to the driver above.
#define IoSkipCurrentIrpStackLocation(Irp)       \
  do {                                           \
    (Irp)->CurrentLocation++;                    \
    (Irp)->Tail.Overlay.CurrentStackLocation++; \
  } while (0)
// Copies everything before CompletionRoutine, so the next location does not inherit the upper
// driver's routine and context, which would then run twice. Control is cleared for the same
// reason, since it holds the pending and invoke bits of the current level.
#define IoCopyCurrentIrpStackLocationToNext(Irp)                                          \
  do {                                                                                     \
    PIO_STACK_LOCATION irpSp_ = IoGetCurrentIrpStackLocation(Irp);                         \
    PIO_STACK_LOCATION nextIrpSp_ = IoGetNextIrpStackLocation(Irp);                        \
    RtlCopyMemory(nextIrpSp_, irpSp_, FIELD_OFFSET(IO_STACK_LOCATION, CompletionRoutine)); \
    nextIrpSp_->Control = 0;                                                               \
  } while (0)
// Sets the bit in the current location, so it must come before the IRP is queued or passed down:
// after that another thread may already have completed it. The dispatch routine then has to return
// STATUS_PENDING.
#define IoMarkIrpPending(Irp) (IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED)
// Writes to the next location, so it must follow IoCopyCurrentIrpStackLocationToNext, which would
// clear the Control bits set here. Control is reset first so that stale bits do not survive. All
// three conditions true give 0x40 | 0x80 | 0x20 = 0xE0; Success alone gives 0x40, and a failed
// request then bypasses the routine.
#define IoSetCompletionRoutine(Irp, Routine, CompletionContext, Success, Error, Cancel) \
  do {                                                                                  \
    PIO_STACK_LOCATION irpSp_ = IoGetNextIrpStackLocation(Irp);                         \
    irpSp_->CompletionRoutine = (Routine);                                              \
    irpSp_->Context = (CompletionContext);                                              \
    irpSp_->Control = 0;                                                                \
    if (Success) irpSp_->Control = SL_INVOKE_ON_SUCCESS;                                \
    if (Error) irpSp_->Control |= SL_INVOKE_ON_ERROR;                                   \
    if (Cancel) irpSp_->Control |= SL_INVOKE_ON_CANCEL;                                 \
  } while (0)
// The stack locations directly follow the IRP header in one block, so three locations need
// sizeof(IRP) plus three times the location size. The result is cut to 16 bits to fit the IRP's
// Size field.
#define IoSizeOfIrp(StackSize) ((USHORT)(sizeof(IRP) + ((StackSize) * (sizeof(IO_STACK_LOCATION)))))

#ifndef FIELD_OFFSET
#define FIELD_OFFSET(type, field) ((LONG)__builtin_offsetof(type, field))
#endif
#ifndef CONTAINING_RECORD
// Subtracts the field's offset from its address. With a link at offset 8, address 0x1008 gives the
// record at 0x1000. The type and field must be those the address really came from, since nothing
// checks them.
#define CONTAINING_RECORD(address, type, field) \
  ((type*)((PCHAR)(address) - (ULONG_PTR)(&((type*)0)->field)))
#endif

// Source and destination must not overlap, as this is memcpy. Use RtlMoveMemory to shift data
// within one buffer.
#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
#define RtlFillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))
// The result is inverted from memcmp: nonzero means equal. A Length of 0 compares equal.
#define RtlEqualMemory(Destination, Source, Length) (!memcmp((Destination), (Source), (Length)))

// Doubly linked lists threaded through LIST_ENTRY fields.
#ifdef __cplusplus
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// Joins the two neighbours and returns TRUE when the list is now empty. If the entry was alone,
// both neighbours are the head, so next == prev; with another entry left they differ. The removed
// entry keeps its old pointers, so removing it twice corrupts the list. These helpers take no
// lock, so callers must serialise access.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink, prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
// On an empty list head->Flink is the head itself, so this returns the head and not NULL. Check
// IsListEmpty first, or CONTAINING_RECORD will yield a bogus record.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Blink;
  RemoveEntryList(entry);
  return entry;
}
// Together with RemoveHeadList this gives first-in, first-out order. The old last entry is read
// before any link changes; on an empty list it is the head, and the same four writes make a
// one-entry list. The entry must not already be on a list.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY last = head->Blink;
  entry->Flink = head;
  entry->Blink = last;
  last->Flink = entry;
  head->Blink = entry;
}
// Puts the entry in front, so RemoveHeadList returns it next. This suits an item that was taken
// off and has to go back to its old place.
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY first = head->Flink;
  entry->Flink = first;
  entry->Blink = head;
  first->Blink = entry;
  head->Flink = entry;
}
#endif

#include <string.h>

// ---- The kernel's routines ----
// Objects and stacks.
NTKERNELAPI NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                                    PUNICODE_STRING DeviceName, ULONG DeviceType,
                                    ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                                    PDEVICE_OBJECT* DeviceObject);
NTKERNELAPI VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// Attaches `SourceDevice` to the top of the stack holding `TargetDevice`; returns the device it was
// attached to (the old top), or NULL when the target is being removed.
NTKERNELAPI PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                                       PDEVICE_OBJECT TargetDevice);
// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, and not the caller's own
// device. Detach before deleting the upper device, or the lower one keeps a pointer to it.
NTKERNELAPI VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice);
// Returns the top of the stack with a reference added, so each call needs a matching
// ObDereferenceObject once the pointer is no longer used.
NTKERNELAPI PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
NTKERNELAPI VOID ObDereferenceObject(PVOID Object);
NTKERNELAPI VOID ObReferenceObject(PVOID Object);

// IRPs.
NTKERNELAPI NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
#define IoCallDriver(a, b) IofCallDriver(a, b)
// Status and Information must be set before this call. Afterwards the IRP belongs to someone else
// or is already freed, so it must not be touched, and it must not still have a cancel routine.
NTKERNELAPI VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IoCompleteRequest(a, b) IofCompleteRequest(a, b)
// NULL when the pool is exhausted (or a test made it fail).
NTKERNELAPI PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
NTKERNELAPI VOID IoFreeIrp(PIRP Irp);
// Resets an IRP that the driver allocated with IoAllocateIrp so it can be sent again. It is not
// for IRPs from the IoBuild routines, which the kernel frees itself.
NTKERNELAPI VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus);
NTKERNELAPI VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize);
// A threaded IRP for the device's stack: on completion the kernel fills *IoStatusBlock, sets
// *Event and frees the IRP. METHOD_BUFFERED codes copy through a system buffer.
NTKERNELAPI PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                               PVOID InputBuffer, ULONG InputBufferLength,
                                               PVOID OutputBuffer, ULONG OutputBufferLength,
                                               BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                               PIO_STATUS_BLOCK IoStatusBlock);
NTKERNELAPI PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject,
                                              PVOID Buffer, ULONG Length,
                                              PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                              PIO_STATUS_BLOCK IoStatusBlock);
// Sets Irp->Cancel and calls the IRP's cancel routine, if any, with the cancel spin lock held
// (the routine releases it). Returns whether there was a routine.
NTKERNELAPI BOOLEAN IoCancelIrp(PIRP Irp);
NTKERNELAPI VOID IoAcquireCancelSpinLock(PKIRQL Irql);
NTKERNELAPI VOID IoReleaseCancelSpinLock(KIRQL Irql);
// Atomically installs `CancelRoutine` and returns the previous one.
NTKERNELAPI PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);

// MDLs: the simulation records the base and the length; no pages are locked.
NTKERNELAPI PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                               BOOLEAN ChargeQuota, PIRP Irp);
// Makes TargetMdl describe part of the range SourceMdl covers, so a large transfer can go out in
// pieces. The range must lie inside the source, and the target must have been allocated large
// enough for it.
NTKERNELAPI VOID IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length);
NTKERNELAPI VOID IoFreeMdl(PMDL Mdl);
NTKERNELAPI VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
NTKERNELAPI VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, int Operation);
NTKERNELAPI VOID MmUnlockPages(PMDL MemoryDescriptorList);

// Events and waits. A Timeout is in 100 ns units, negative for a relative time; NULL waits for ever.
NTKERNELAPI VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous signal state, nonzero if the event was already set. Once it is set a waiter
// may run at once, so the setter must not use an event that lives on the waiter's stack after this
// call.
NTKERNELAPI LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
NTKERNELAPI VOID KeClearEvent(PRKEVENT Event);
// Clears the event and reports its previous state; KeClearEvent does the same without the report.
NTKERNELAPI LONG KeResetEvent(PRKEVENT Event);
NTKERNELAPI LONG KeReadStateEvent(PRKEVENT Event);
// STATUS_SUCCESS when signalled, STATUS_TIMEOUT when the time-out passed first.
NTKERNELAPI NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                           KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                           PLARGE_INTEGER Timeout);
NTKERNELAPI NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                            PLARGE_INTEGER Interval);

// Spin locks (exclusion only; no IRQL).
NTKERNELAPI VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// The previous IRQL is stored through OldIrql and must be handed to the matching release. Keep it
// in a local variable, since a shared one can be overwritten by another thread. The lock is not
// recursive, so taking it twice on one thread hangs.
NTKERNELAPI VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
NTKERNELAPI VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
NTKERNELAPI KIRQL KeGetCurrentIrql(void);
NTKERNELAPI VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3,
                              ULONG_PTR P4);

// Interlocked operations (full barriers), the same functions user mode has.
WINBASEAPI LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
// Returns the new value, so exactly one caller sees a count reach 0. Test this result and do not
// reread the variable, which may have changed since.
WINBASEAPI LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
WINBASEAPI LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
// Returns the value found beforehand, and the exchange happened only if that equals Comperand.
// With the target at 0, exchange 1 and comparand 0, the first caller gets 0 and the second gets 1.
WINBASEAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                                  LONG Comperand);
// Returns the value before the addition, unlike InterlockedIncrement: adding 3 to 5 returns 5 and
// leaves 8.
WINBASEAPI LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
WINBASEAPI PVOID WINAPI InterlockedExchangePointer(PVOID volatile* Target, PVOID Value);

// Pool. NULL when the pool is exhausted (the "pool" fault point makes it so on demand).
NTKERNELAPI PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
NTKERNELAPI PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
// The tag should be the one the block was allocated with.
NTKERNELAPI VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
NTKERNELAPI VOID ExFreePool(PVOID P);

// Strings.
NTSYSAPI VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
NTSYSAPI VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
NTSYSAPI VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// Appends within MaximumLength and never enlarges the buffer. If the result does not fit, it
// returns an error and leaves the destination as it was.
NTSYSAPI NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
NTSYSAPI NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSYSAPI LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                      BOOLEAN CaseInSensitive);
NTSYSAPI BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                       BOOLEAN CaseInSensitive);
NTSYSAPI VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString);
NTSYSAPI NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);
// The Win32 error Windows reports for an NTSTATUS.
NTSYSAPI ULONG RtlNtStatusToDosError(NTSTATUS Status);

// Device interfaces. The link is returned in pool the caller frees with RtlFreeUnicodeString.
NTKERNELAPI NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                               const GUID* InterfaceClassGuid,
                                               PUNICODE_STRING ReferenceString,
                                               PUNICODE_STRING SymbolicLinkName);
// Takes the link name obtained at registration. Applications can find the interface only while it
// is enabled, so a driver enables it once the device has started and disables it on removal,
// before freeing the name.
NTKERNELAPI NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
NTKERNELAPI VOID IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject);
NTKERNELAPI VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type);

// Power.
NTKERNELAPI NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Tells the power manager that the driver is ready for the next power IRP. It must be called while
// the current stack location is still the driver's own, so before skipping, copying or completing
// the IRP.
NTKERNELAPI VOID PoStartNextPowerIrp(PIRP Irp);
NTKERNELAPI POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                                        POWER_STATE State);
// Builds a power IRP for the top of PDO's stack and sends it; calls CompletionFunction after it
// completes. STATUS_PENDING when sent, STATUS_INSUFFICIENT_RESOURCES when no IRP could be made.
NTKERNELAPI NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                       POWER_STATE PowerState,
                                       PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context,
                                       PIRP* Irp);

NTKERNELAPI ULONG DbgPrint(PCSTR Format, ...);
// Needs double parentheses, because the whole argument list is one macro argument:
// KdPrint(("n=%d\n", n)) becomes DbgPrint ("n=%d\n", n).
#define KdPrint(x) DbgPrint x
#define PAGED_CODE()
// The expression is discarded without being evaluated, so it must not contain work the driver
// depends on.
#define ASSERT(x) ((void)0)
#define UNREFERENCED_PARAMETER(P) ((void)(P))
