// The machine's window system state, in one POSIX shared memory segment per machine
// ("/<tag>.windows", listed in run/objects): the window list, the message queue of every thread
// that has one, the sent-message records that carry SendMessage between threads and processes,
// the registered message names, and what tests read back (message boxes shown and their
// scripted answers, WinHelp calls, tray icons). A process without a machine keeps the same
// table in private memory.
//
// One robust process-shared mutex guards the segment; it is held only for table updates, never
// across a window procedure or a wait. Whoever changes what a thread may be waiting for (a
// posted message, a sent message, a reply, a quit) calls platform::SignalWaiters() afterwards;
// every waiter of the machine re-checks its own state.
//
// Entries of processes that died are dropped when they are met (lookups check the owner's pid
// and start time).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "kernel32/named_objects.h"

#define PLATFORM_USER_INTERNAL __attribute__((visibility("default")))

namespace platform::user {

constexpr size_t kMaxWindows = 4096;
constexpr size_t kMaxQueues = 256;
constexpr size_t kQueueLength = 512;  // posted messages a queue holds before PostMessage fails
constexpr size_t kMaxSent = 1024;
// Sent messages whose lParam points to data (WM_DEVICECHANGE's DEV_BROADCAST_* block) carry a
// copy of it here to a thread of another process; the largest such block a message may carry.
constexpr size_t kMaxSentPayloads = 64;
constexpr size_t kSentPayloadBytes = 4096;
constexpr size_t kMaxRegistered = 512;
constexpr size_t kMaxBoxes = 256;
constexpr size_t kMaxBoxScript = 64;
constexpr size_t kMaxHelpCalls = 128;
constexpr size_t kMaxTrayIcons = 64;
constexpr size_t kClassNameBytes = 128;
constexpr size_t kTitleBytes = 256;

// The desktop window: a fixed handle below every allocated one.
constexpr uint32_t kDesktopHandle = 0x00010010;
// Parent of message-only windows (HWND_MESSAGE).
constexpr uint32_t kMessageParent = 0xFFFFFFFD;

struct WindowEntry {
  uint32_t handle;  // 0: free
  int32_t pid;
  uint64_t start;
  int32_t tid;
  uint32_t style;
  uint32_t exStyle;
  uint32_t parent;  // 0 for a top-level window, kMessageParent for a message-only one
  uint32_t owner;
  int32_t x, y, cx, cy;  // in the parent's client coordinates (screen for top-level)
  uint64_t zorder;       // larger is nearer the top
  uint32_t id;           // GWLP_ID of a child
  char className[kClassNameBytes];
  char title[kTitleBytes];
};

struct PostedMessage {
  uint32_t hwnd;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
  uint32_t time;
  uint32_t pad;
};

struct QueueEntry {
  int32_t used;
  int32_t pid;
  uint64_t start;
  int32_t tid;
  int32_t quitCode;
  std::atomic<int32_t> quit;         // PostQuitMessage was called
  std::atomic<int32_t> sentPending;  // sent-message records waiting for this thread
  std::atomic<uint32_t> posted;      // messages in `messages`
  std::atomic<int32_t> paintPending; // another thread invalidated one of this thread's windows
  PostedMessage messages[kQueueLength];
};

enum SentState : int32_t { kSentFree = 0, kSentPending, kSentProcessing, kSentReplied, kSentAbandoned };

struct SentEntry {
  std::atomic<int32_t> state;
  int32_t targetPid;
  int32_t targetTid;
  int32_t senderPid;
  int32_t senderTid;
  int32_t noReply;  // SendNotifyMessage: nobody waits
  uint32_t hwnd;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
  int64_t result;
  uint64_t order;
  uint32_t payload;      // 1 + the index of the copy of what lParam points to (0: none)
  uint32_t payloadSize;
};

struct SentPayload {
  int32_t used;
  uint32_t size;
  uint64_t order;  // of the sent message that carries it
  unsigned char bytes[kSentPayloadBytes];
};

struct RegisteredMessage {
  char name[kTitleBytes];  // "" for a free entry
};

struct BoxRecordEntry {
  int32_t used;
  int32_t pid;
  int32_t tid;
  uint32_t owner;
  uint32_t hwnd;  // the box's own window while it is open
  uint32_t style;
  int32_t captionNull;
  int32_t open;
  int32_t answer;
  uint64_t seq;
  char text[1024];
  char caption[kTitleBytes];
};

struct BoxScriptEntry {
  int32_t used;
  int32_t answer;
  int32_t hold;  // stay open until the test answers (or the box's time bound passes)
  uint64_t order;
  char match[kTitleBytes];  // a part of the text the box must show ("" for any)
};

struct HelpCallEntry {
  int32_t used;
  int32_t pid;
  uint32_t hwnd;
  uint32_t command;
  uint64_t data;
  uint64_t seq;
  uint32_t pairCount;
  uint32_t pairs[16];
  char file[kTitleBytes];
};

struct TrayIconEntry {
  int32_t used;
  int32_t pid;
  uint64_t start;
  uint32_t hwnd;
  uint32_t id;
  uint32_t flags;
  uint32_t callbackMessage;
  uint64_t icon;
  char tip[kTitleBytes];
};

constexpr size_t kMaxPopupScript = 32;
struct PopupScriptEntry {
  int32_t used;
  uint32_t id;  // the item a TrackPopupMenu takes (0: dismissed)
  uint64_t order;
};

struct Table {
  std::atomic<uint32_t> magic;
  uint32_t pad;
  alignas(64) unsigned char lock[64];  // pthread_mutex_t, robust and process-shared
  uint32_t generation;                 // high half of the next window handle
  uint32_t foreground;
  uint64_t nextZ;
  uint64_t nextOrder;
  uint64_t nextSeq;
  WindowEntry windows[kMaxWindows];
  QueueEntry queues[kMaxQueues];
  SentEntry sent[kMaxSent];
  SentPayload payloads[kMaxSentPayloads];
  RegisteredMessage registered[kMaxRegistered];
  BoxRecordEntry boxes[kMaxBoxes];
  BoxScriptEntry boxScript[kMaxBoxScript];
  HelpCallEntry helpCalls[kMaxHelpCalls];
  TrayIconEntry tray[kMaxTrayIcons];
  PopupScriptEntry popups[kMaxPopupScript];
};

// The current machine's table (mapped on first use), or null with last error set.
PLATFORM_USER_INTERNAL Table* CurrentTable();

class TableLock {
 public:
  PLATFORM_USER_INTERNAL explicit TableLock(Table* table);
  PLATFORM_USER_INTERNAL ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  Table* table_;
};

inline uint32_t HandleValue(HWND hwnd) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)); }
inline HWND ToHwnd(uint32_t value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }

// Lock held: the live entry of a handle (a window of a dead process is freed and not returned).
PLATFORM_USER_INTERNAL WindowEntry* FindWindowEntry(Table* table, uint32_t handle);
// Lock held: whether the entry's process is alive (entries of dead ones are freed).
PLATFORM_USER_INTERNAL bool EntryAlive(Table* table, WindowEntry& entry);
// Lock held: the queue of a thread (of any process), or null.
PLATFORM_USER_INTERNAL QueueEntry* FindQueue(Table* table, int32_t tid);

}  // namespace platform::user
