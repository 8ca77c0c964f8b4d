// Message queues, posted and sent messages across threads and processes, timers, hooks, focus
// and DefWindowProc.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel32/machine.h"
#include "kernel32/named_objects.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "kernel32/waitable.h"
#include "user32/marshal.h"
#include "user32/window_manager.h"

namespace platform::user {
namespace {

// One timer of the thread that set it. hwnd is 0 for a timer without a window.
struct Timer {
  uint32_t hwnd;
  UINT_PTR id;
  UINT interval;
  ULONGLONG due;  // machine ms
  TIMERPROC proc;
};

// What a thread keeps about its own messaging. table and queue point into the shared machine table
// and are set by CurrentQueue; the destructor hands the queue entry back. No lock guards the
// timers and keys, because they belong to this thread alone.
struct ThreadState {
  Table* table = nullptr;
  QueueEntry* queue = nullptr;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 1;
  HWND capture = nullptr;
  // The sent messages being handled, innermost last: (record index, order).
  std::vector<std::pair<size_t, uint64_t>> handling;
  DWORD lastTime = 0;
  std::array<BYTE, 256> keys{};
  ~ThreadState();
};
thread_local ThreadState state;

// Focus and active window, shared by threads whose input is attached.
std::mutex inputLock;  // guards Input()
// focus and active are keyed by the thread id that GroupOf ends at, which is how attached threads
// come to share one entry.
struct InputState {
  std::map<int32_t, int32_t> attachedTo;
  std::map<int32_t, HWND> focus;
  std::map<int32_t, HWND> active;
};
// Allocated once and not freed, so it outlives the destruction of static objects at process exit.
InputState& Input() {
  static auto* s = new InputState;
  return *s;
}
// Follows the attachments to the end: with 5 attached to 7 and 7 to 9, all three threads end at 9.
// The limit of 16 steps ends the walk when attachments form a ring. The caller holds inputLock.
int32_t GroupOf(int32_t tid) {
  for (int i = 0; i < 16; ++i) {
    auto it = Input().attachedTo.find(tid);
    if (it == Input().attachedTo.end()) break;
    tid = it->second;
  }
  return tid;
}

std::mutex hooksLock;  // guards Hooks()
struct Hook {
  uintptr_t handle;
  int type;
  HOOKPROC proc;
  DWORD tid;  // 0: every thread of the process
};
struct HookState {
  std::vector<Hook> hooks;  // newest last
  // Handles count up from here, so no hook gets 0, which CallHooks takes to mean "start with the
  // newest hook".
  uintptr_t next = 0x4000;
};
HookState& Hooks() {
  static auto* s = new HookState;
  return *s;
}

HCURSOR currentCursor = nullptr;

DWORD Now() { return static_cast<DWORD>(MachineTickCount64()); }

bool InRange(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// Lock held: whether a posted message's window passes the GetMessage window filter (the window
// or one of its children; -1 for thread messages only).
bool PassesFilter(Table* t, uint32_t msgHwnd, HWND filter) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return msgHwnd == 0;
  uint32_t f = HandleValue(filter);
  // Climbs from the message's window through its parents and stops at one without WS_CHILD, so
  // messages of an owned popup do not pass for its owner. A thread message has handle 0, skips the
  // loop and fails.
  for (int depth = 0; depth < 64 && msgHwnd; ++depth) {
    if (msgHwnd == f) return true;
    WindowEntry* e = FindWindowEntry(t, msgHwnd);
    if (!e || !(e->style & WS_CHILD)) return false;
    msgHwnd = e->parent;
  }
  return false;
}

// The earliest due time of this thread's timers. 0 stands for no timer, which InputWaitable and
// WaitForInput rely on.
ULONGLONG NextTimerDue() {
  ULONGLONG due = 0;
  for (const Timer& t : state.timers)
    if (!due || t.due < due) due = t.due;
  return due;
}

// What a thread waiting for input checks (without locks: the queue's counters are atomic).
class InputWaitable : public Waitable {
 public:
  InputWaitable(QueueEntry* queue, DWORD mask, ULONGLONG timerDue, const SentEntry* reply, uint64_t replyOrder)
      : queue_(queue), mask_(mask), timerDue_(timerDue), reply_(reply), replyOrder_(replyOrder) {}
  // Record slots are reused, so a reply counts only while the order still matches. With mask 0
  // nothing but the reply can signal, which is how a SMTO_BLOCK send waits.
  WaitState Check() override {
    if (reply_ && reply_->order == replyOrder_ && reply_->state.load() == kSentReplied) return WaitState::Signaled;
    if ((mask_ & QS_SENDMESSAGE) && queue_->sentPending.load() > 0) return WaitState::Signaled;
    if ((mask_ & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (queue_->posted.load() > 0 || queue_->quit.load()))
      return WaitState::Signaled;
    if ((mask_ & QS_PAINT) && queue_->paintPending.load()) return WaitState::Signaled;
    if ((mask_ & QS_TIMER) && timerDue_ && MachineTickCount64() >= timerDue_) return WaitState::Signaled;
    return WaitState::NotSignaled;
  }

 private:
  QueueEntry* queue_;
  DWORD mask_;
  ULONGLONG timerDue_;
  const SentEntry* reply_;
  uint64_t replyOrder_;
};

// Turns a due time on the machine clock into real milliseconds to sleep, 0 once it has passed. The
// cap keeps the cast to DWORD from wrapping.
DWORD RealMsUntil(ULONGLONG machineDue) {
  ULONGLONG now = MachineTickCount64();
  if (machineDue <= now) return 0;
  ULONGLONG left = machineDue - now;
  return MachineToRealMs(static_cast<DWORD>(std::min<ULONGLONG>(left, 0x7FFFFFFF)));
}

// The receiver of a posted message reads it after the sender moved on: a system message that
// points to data can only be sent.
bool PointsToData(UINT message, WPARAM wParam, LPARAM lParam) {
  const void* data;
  size_t size;
  return BlockOf(message, wParam, lParam, &data, &size) != CarriedBlock::kNone;
}

// A copied block is at least this long (zero after its end), so a procedure that reads a
// block's fixed part before checking its size stays inside the copy.
constexpr uint32_t kMinBlockBytes = 64;

// Lock held: a payload slot for the sent message `order`, or -1 when all are taken. Slots of
// messages no longer waiting (their sender or receiver died between) are taken back.
int TakePayloadSlot(Table* t, uint64_t order) {
  // The first pass looks for a slot that is already free; the second also takes back slots with no
  // pending record. That works because the receiver copies the block out at the moment a message
  // leaves the pending state.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < kMaxSentPayloads; ++i) {
      SentPayload& p = t->payloads[i];
      if (p.used && pass == 1) {
        bool waiting = false;
        for (const SentEntry& e : t->sent)
          if (e.payload == i + 1 && e.order == p.order && e.state.load() == kSentPending) waiting = true;
        if (!waiting) p.used = 0;
      }
      if (!p.used) {
        p.used = 1;
        p.order = order;
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

// Lock held: frees the copy a sent message carries, once it is no longer waiting.
void ReleasePayload(Table* t, SentEntry& s) {
  // payload is the slot index plus one, with 0 for none. The order check keeps a slot that now
  // belongs to another message from being freed.
  if (!s.payload || s.payload > kMaxSentPayloads) {
    s.payload = 0;
    return;
  }
  SentPayload& p = t->payloads[s.payload - 1];
  if (p.used && p.order == s.order) p.used = 0;
  s.payload = 0;
}

// Puts a message at the end of the queue of the window's thread, or at its head when front is set.
// A broadcast reports TRUE whatever became of the single posts. A full queue fails with
// ERROR_NOT_ENOUGH_QUOTA; no older message is dropped for the new one.
BOOL PostCore(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool front) {
  if (PointsToData(message, wParam, lParam)) return SetLastError(ERROR_MESSAGE_SYNC_ONLY), FALSE;
  if (hwnd == HWND_BROADCAST) {
    for (uint32_t h : TopLevelWindows()) PostCore(ToHwnd(h), message, wParam, lParam, false);
    return TRUE;
  }
  if (!hwnd) return PostThreadMessageW(static_cast<DWORD>(CurrentTid()), message, wParam, lParam);
  Table* t = CurrentTable();
  if (!t) return FALSE;
  {
    TableLock lock(t);
    WindowEntry* e = FindWindowEntry(t, HandleValue(hwnd));
    if (!e) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
    QueueEntry* q = FindQueue(t, e->tid);
    if (!q) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
    uint32_t n = q->posted.load();
    if (n >= kQueueLength) return SetLastError(ERROR_NOT_ENOUGH_QUOTA), FALSE;
    PostedMessage m{e->handle, message, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam), Now(), 0};
    if (front) {
      // With [a, b] queued, n is 2: both move up one place and the new message takes index 0. The
      // test above guarantees room for the last one.
      std::memmove(&q->messages[1], &q->messages[0], n * sizeof(PostedMessage));
      q->messages[0] = m;
    } else {
      q->messages[n] = m;
    }
    q->posted.store(n + 1);
  }
  // Comes after the count is raised and the lock released, so that a receiver waiting on its queue
  // finds the message.
  SignalWaiters();
  return TRUE;
}

LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam, uintptr_t after);

// Takes back a sent message the receiver has not started; false when it already has.
bool Withdraw(Table* t, size_t index, uint64_t order, int64_t* result) {
  // Ends the sender's interest in a message. If it is pending, its count, payload and slot are
  // given back and the result is true. If it is being handled, it is marked abandoned, also true.
  // If it is answered, the stored result is handed over and the slot freed, false. If the slot
  // holds another order, the result is false and *result stays as the caller set it.
  TableLock lock(t);
  SentEntry& s = t->sent[index];
  if (s.order != order) return false;
  int32_t st = s.state.load();
  if (st == kSentPending) {
    if (QueueEntry* q = FindQueue(t, s.targetTid)) q->sentPending.fetch_sub(1);
    ReleasePayload(t, s);
    s.state.store(kSentFree);
    return true;
  }
  if (st == kSentReplied) {
    *result = s.result;
    s.state.store(kSentFree);
    return false;
  }
  s.state.store(kSentAbandoned);  // the receiver frees it when it is done
  return true;
}

// Sends a message and waits for its result. A window of the calling thread has its procedure
// called directly. Otherwise a record goes into the shared table, the receiver's sentPending is
// raised, and the loop runs until the record is answered, the receiver is gone or the deadline
// passes. ok tells a real result of 0 from a failure.
LRESULT SendCore(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode, UINT flags, DWORD timeout,
                 bool notify, bool* ok) {
  *ok = false;
  if (hwnd == HWND_BROADCAST) {
    for (uint32_t h : TopLevelWindows()) {
      bool one;
      SendCore(ToHwnd(h), message, wParam, lParam, unicode, flags, timeout, notify, &one);
    }
    *ok = true;
    return 1;
  }
  Table* t = CurrentTable();
  if (!t) return 0;
  int32_t targetTid, targetPid;
  uint64_t targetStart;
  {
    TableLock lock(t);
    WindowEntry* e = FindWindowEntry(t, HandleValue(hwnd));
    if (!e) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    targetTid = e->tid;
    targetPid = e->pid;
    targetStart = e->start;
  }
  if (targetTid == CurrentTid() && targetPid == SelfProcess().pid) {
    *ok = true;
    return CallProcedure(hwnd, message, wParam, lParam, unicode);
  }
  const void* block = nullptr;
  size_t blockSize = 0;
  CarriedBlock carried = BlockOf(message, wParam, lParam, &block, &blockSize);
  if (carried == CarriedBlock::kBad) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A notify call returns before the receiver reads the block, when the sender's memory may
  // already be gone.
  if (carried == CarriedBlock::kBlock && notify) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return 0;
  }
  // A thread of this process reads the sender's own block; another process gets a copy.
  bool copyBlock = carried == CarriedBlock::kBlock && targetPid != SelfProcess().pid;
  // The sender needs a queue too, because other threads may send to it while it waits.
  QueueEntry* mine = CurrentQueue();
  if (!mine) return 0;
  size_t index = kMaxSent;
  uint64_t order = 0;
  {
    TableLock lock(t);
    QueueEntry* q = FindQueue(t, targetTid);
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    for (size_t i = 0; i < kMaxSent; ++i)
      if (t->sent[i].state.load() == kSentFree) {
        index = i;
        break;
      }
    if (index == kMaxSent) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return 0;
    }
    SentEntry& s = t->sent[index];
    // The order does two jobs: the receiver handles the lowest first, and it tells this message
    // from a later one in the same slot.
    order = t->nextOrder++;
    s.payload = 0;
    s.payloadSize = 0;
    // The slot still counts as free at this point, so failing for lack of a payload slot leaves
    // nothing to undo.
    if (copyBlock) {
      int slot = TakePayloadSlot(t, order);
      if (slot < 0) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return 0;
      }
      std::memcpy(t->payloads[slot].bytes, block, blockSize);
      t->payloads[slot].size = static_cast<uint32_t>(blockSize);
      s.payload = static_cast<uint32_t>(slot + 1);
      s.payloadSize = static_cast<uint32_t>(blockSize);
    }
    s.targetPid = targetPid;
    s.targetTid = targetTid;
    s.senderPid = SelfProcess().pid;
    s.senderTid = CurrentTid();
    s.noReply = notify ? 1 : 0;
    s.hwnd = HandleValue(hwnd);
    s.message = message;
    s.wParam = wParam;
    s.lParam = lParam;
    s.result = 0;
    s.order = order;
    // The state goes last, because kSentPending is what makes the receiver's scan pick up the
    // record.
    s.state.store(kSentPending);
    q->sentPending.fetch_add(1);
  }
  SignalWaiters();
  // Nobody waits for a notify message; noReply makes the receiver free the record itself.
  if (notify) {
    *ok = true;
    return TRUE;
  }
  ULONGLONG deadline = timeout == INFINITE ? 0 : MachineTickCount64() + timeout;
  for (int round = 0;; ++round) {
    {
      TableLock lock(t);
      SentEntry& s = t->sent[index];
      if (s.order == order && s.state.load() == kSentReplied) {
        LRESULT result = s.result;
        s.state.store(kSentFree);
        *ok = true;
        return result;
      }
    }
    // Running incoming sent messages during the wait lets two threads send to each other without
    // deadlock. SMTO_BLOCK turns this off.
    if (!(flags & SMTO_BLOCK))
      while (HandleOneSentMessage()) {
      }
    // The receiver is gone: its window, or its whole process.
    if (round % 4 == 3) {
      bool windowGone = !IsWindow(hwnd);
      bool processGone = !ProcessAlive(ProcessId{targetPid, targetStart});
      if (windowGone || processGone) {
        int64_t result = 0;
        // A window that is gone may still have answered while its process lives; Withdraw then
        // gives false and that result is returned. When the process is gone, nobody is left to
        // free an abandoned record, so it is freed here, provided the slot still holds this order.
        if (Withdraw(t, index, order, &result) || processGone) {
          if (processGone) {
            TableLock lock(t);
            if (t->sent[index].order == order) {
              ReleasePayload(t, t->sent[index]);
              t->sent[index].state.store(kSentFree);
            }
          }
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return 0;
        }
        *ok = true;
        return result;
      }
    }
    // A reply that arrived just before the deadline still counts, because Withdraw looks at the
    // state under the lock.
    if (deadline && MachineTickCount64() >= deadline) {
      int64_t result = 0;
      if (Withdraw(t, index, order, &result)) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
      *ok = true;
      return result;
    }
    // Waits are cut into slices so that the checks above keep running. With 12 ms left the slice
    // is 12, and a remainder of 0 is raised to 1.
    DWORD slice = 50;
    if (deadline) slice = std::min<DWORD>(slice, std::max<DWORD>(RealMsUntil(deadline), 1));
    InputWaitable w(mine, (flags & SMTO_BLOCK) ? 0 : QS_SENDMESSAGE, 0, &t->sent[index], order);
    Waitable* objects[] = {&w};
    WaitOnObjects(objects, 1, false, slice);
  }
}

// Looks for a message in a fixed order: sent messages are run first, then come posted ones,
// WM_QUIT, WM_PAINT and timers. A steady flow of posted messages therefore holds back paints and
// timers that pass the same filter. Without PM_REMOVE the message stays, yet sent messages are run
// all the same.
bool PeekCore(MSG* out, HWND filter, UINT min, UINT max, UINT flags) {
  QueueEntry* q = CurrentQueue();
  if (!q) return false;
  while (HandleOneSentMessage()) {
  }
  // Cleared before the search, so a paint request that arrives during it sets the flag again. The
  // flag just wakes the thread; FindPaintWindow decides what needs painting.
  q->paintPending.store(0);
  bool remove = (flags & PM_REMOVE) != 0;
  Table* t = state.table;
  {
    TableLock lock(t);
    uint32_t n = q->posted.load();
    for (uint32_t i = 0; i < n; ++i) {
      PostedMessage& m = q->messages[i];
      if (!InRange(m.message, min, max) || !PassesFilter(t, m.hwnd, filter)) continue;
      *out = MSG{ToHwnd(m.hwnd), m.message, static_cast<WPARAM>(m.wParam), static_cast<LPARAM>(m.lParam), m.time, {0, 0}};
      if (remove) {
        std::memmove(&q->messages[i], &q->messages[i + 1], (n - i - 1) * sizeof(PostedMessage));
        q->posted.store(n - 1);
      }
      // Set for posted messages alone, so GetMessageTime does not move on a quit, paint or timer
      // message.
      state.lastTime = out->time;
      return true;
    }
  }
  // Quit is a flag and not a queue entry, so it shows up once no posted message fits. The window
  // filter does not hold it back.
  if (q->quit.load() && InRange(WM_QUIT, min, max)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, Now(), {0, 0}};
    if (remove) q->quit.store(0);
    return true;
  }
  // PM_REMOVE takes nothing away here. The message comes again as long as FindPaintWindow finds a
  // window, so its handler has to validate the window, as DefProc does through BeginPaint.
  if (InRange(WM_PAINT, min, max) && filter != reinterpret_cast<HWND>(-1)) {
    if (HWND h = FindPaintWindow(filter)) {
      *out = MSG{h, WM_PAINT, 0, 0, Now(), {0, 0}};
      return true;
    }
  }
  if (InRange(WM_TIMER, min, max) && filter != reinterpret_cast<HWND>(-1)) {
    ULONGLONG now = MachineTickCount64();
    // The first due timer in the list wins, even if another has been due for longer. Missed ticks
    // are not made up: with interval 100, due at 1000 and taken at 1350, the next one is due at
    // 1450.
    for (Timer& tm : state.timers) {
      if (tm.due > now || (filter && HandleValue(filter) != tm.hwnd)) continue;
      *out = MSG{ToHwnd(tm.hwnd), WM_TIMER, tm.id, reinterpret_cast<LPARAM>(tm.proc), Now(), {0, 0}};
      // One WM_TIMER at a time: the next is due an interval after this one is taken.
      if (remove) tm.due = now + tm.interval;
      return true;
    }
  }
  return false;
}

// Key state changes as messages are removed, so GetKeyState answers as of the messages read so
// far. The WH_GETMESSAGE hook gets the caller's own MSG and may alter it before the caller sees
// it.
void AfterRetrieve(MSG* m, UINT flags) {
  if (!(flags & PM_REMOVE)) return;
  if (m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN) state.keys[m->wParam & 0xFF] = 0x80;
  if (m->message == WM_KEYUP || m->message == WM_SYSKEYUP) state.keys[m->wParam & 0xFF] = 0;
  CallHooks(WH_GETMESSAGE, HC_ACTION, PM_REMOVE, reinterpret_cast<LPARAM>(m), 0);
}

BOOL GetCore(MSG* m, HWND filter, UINT min, UINT max) {
  if (!m) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  if (filter && filter != reinterpret_cast<HWND>(-1) && !IsWindow(filter))
    return SetLastError(ERROR_INVALID_WINDOW_HANDLE), -1;
  for (;;) {
    if (PeekCore(m, filter, min, max, PM_REMOVE)) {
      AfterRetrieve(m, PM_REMOVE);
      // Read after the hook has run, so a hook that rewrites the message also decides whether the
      // caller's loop ends. Errors gave -1 above, which is nonzero and must be tested for
      // separately.
      return m->message == WM_QUIT ? FALSE : TRUE;
    }
    WaitForInput(INFINITE, QS_ALLINPUT);
  }
}

// Copies the matching hooks, newest first. The procedures can then run without hooksLock and may
// add or remove hooks themselves.
std::vector<Hook> ChainOf(int type) {
  DWORD tid = static_cast<DWORD>(CurrentTid());
  std::vector<Hook> chain;
  std::lock_guard<std::mutex> guard(hooksLock);
  for (auto it = Hooks().hooks.rbegin(); it != Hooks().hooks.rend(); ++it)
    if (it->type == type && (it->tid == 0 || it->tid == tid)) chain.push_back(*it);
  return chain;
}

// Calls a single hook: the newest when after is 0, else the one behind after. The others run when
// that procedure calls CallNextHookEx. The result is 0 at the end of the chain, or when after has
// been unhooked in the meantime.
LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam, uintptr_t after) {
  std::vector<Hook> chain = ChainOf(type);
  size_t i = 0;
  if (after) {
    while (i < chain.size() && chain[i].handle != after) ++i;
    if (i == chain.size()) return 0;
    ++i;
  }
  if (i >= chain.size()) return 0;
  return chain[i].proc(code, wParam, lParam);
}

HHOOK SetHookCore(int type, HOOKPROC proc, HINSTANCE module, DWORD tid) {
  if (type != WH_MSGFILTER && type != WH_GETMESSAGE) return SetLastError(ERROR_INVALID_HOOK_FILTER), nullptr;
  if (!proc) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // The list is process memory, so a hook with tid 0 covers the threads of this process. module is
  // tested here and not used further.
  if (tid == 0 && !module) return SetLastError(ERROR_HOOK_NEEDS_HMOD), nullptr;
  if (tid != 0) {
    // Each thread of the process has an entry under /proc/self/task, so a missing one means the id
    // is not a thread of ours.
    struct stat st;
    std::string task = "/proc/self/task/" + std::to_string(tid);
    if (stat(task.c_str(), &st) != 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  std::lock_guard<std::mutex> guard(hooksLock);
  Hook h{Hooks().next++, type, proc, tid};
  Hooks().hooks.push_back(h);
  return reinterpret_cast<HHOOK>(h.handle);
}

// A name's number is 0xC000 plus its slot, so slot 2 gives 0xC002 in every process that shares the
// table. Search and insertion happen under one lock, so no other process can add the name in
// between.
UINT RegisterMessageCore(const std::string& name) {
  if (name.empty()) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  Table* t = CurrentTable();
  if (!t) return 0;
  TableLock lock(t);
  for (size_t i = 0; i < kMaxRegistered; ++i)
    if (t->registered[i].name[0] && NamesEqual(t->registered[i].name, name)) return static_cast<UINT>(0xC000 + i);
  for (size_t i = 0; i < kMaxRegistered; ++i)
    if (!t->registered[i].name[0]) {
      size_t n = std::min(name.size(), kTitleBytes - 1);
      std::memcpy(t->registered[i].name, name.data(), n);
      t->registered[i].name[n] = 0;
      return static_cast<UINT>(0xC000 + i);
    }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

// Default handling behind DefWindowProcA and DefWindowProcW; unicode says how text pointers are
// read and written. Messages without a case of their own give 0.
LRESULT DefProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT:
      StoreWindowText(hwnd, !lParam ? std::u16string()
                            : unicode ? std::u16string(reinterpret_cast<LPCWSTR>(lParam))
                                      : Utf8ToUtf16(AnsiToUtf8(reinterpret_cast<LPCSTR>(lParam))));
      return TRUE;
    case WM_GETTEXT: {
      // wParam counts the terminator: "Hello" with wParam 4 stores "Hel" and a zero and returns 3.
      // Refusing 0 here keeps wParam - 1 from wrapping. For ANSI callers the count is in bytes of
      // the converted text.
      if (!lParam || wParam == 0) return 0;
      std::u16string text = WindowText(hwnd);
      if (unicode) {
        size_t n = std::min<size_t>(text.size(), wParam - 1);
        std::memcpy(reinterpret_cast<LPWSTR>(lParam), text.data(), n * 2);
        reinterpret_cast<LPWSTR>(lParam)[n] = 0;
        return static_cast<LRESULT>(n);
      }
      std::string a = Utf8ToAnsi(Utf16ToUtf8(text));
      size_t n = std::min<size_t>(a.size(), wParam - 1);
      std::memcpy(reinterpret_cast<LPSTR>(lParam), a.data(), n);
      reinterpret_cast<LPSTR>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::u16string text = WindowText(hwnd);
      return unicode ? static_cast<LRESULT>(text.size())
                     : static_cast<LRESULT>(Utf8ToAnsi(Utf16ToUtf8(text)).size());
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint validates the window; without it PeekCore would report WM_PAINT for the same
      // window again and again.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = ClassBackground(hwnd);
      if (!brush) return 0;
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
      return 1;
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam itself, so they are masked off before the
      // comparison.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SETICON: {
      HICON old = nullptr;
      SetWindowIcon(hwnd, wParam, reinterpret_cast<HICON>(lParam), &old);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: return reinterpret_cast<LRESULT>(WindowIcon(hwnd, wParam == ICON_SMALL ? ICON_SMALL : ICON_BIG));
    case WM_SETFONT:
      if (HFONT* slot = WindowFontSlot(hwnd)) *slot = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      if (HFONT* slot = WindowFontSlot(hwnd)) return reinterpret_cast<LRESULT>(*slot);
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      // Edit and list boxes get the window colours, the other controls the button colours. The
      // returned brush matches the background colour set on the DC, so text and its surroundings
      // look alike.
      bool window = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
      SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
    }
    case WM_CONTEXTMENU:
    case WM_HELP:
      // A child passes these on to its parent.
      if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)
        if (HWND parent = GetParent(hwnd)) return SendMessageW(parent, message, wParam, lParam);
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_NCHITTEST: return 1;       // HTCLIENT
    case WM_MOUSEACTIVATE: return 1;   // MA_ACTIVATE
    default: return 0;
  }
}

}  // namespace

// Runs when the thread ends; a queue in a table that is no longer current is left alone. The
// thread's windows go first, then its unanswered messages are settled, and then the queue entry is
// given up. Waking the waiters last lets the blocked senders see their result.
ThreadState::~ThreadState() {
  if (!queue || !table || table != CurrentTable()) return;
  int32_t tid = CurrentTid();
  DropThreadWindows(tid);
  {
    TableLock lock(table);
    // Whoever waits for this thread gets 0, as when a thread ends on Windows.
    for (SentEntry& s : table->sent) {
      if (s.targetTid != tid || s.targetPid != SelfProcess().pid) continue;
      int32_t st = s.state.load();
      // A message already in processing has no payload left, because HandleOneSentMessage released
      // it when it took the message.
      if (st == kSentPending) ReleasePayload(table, s);
      if (st == kSentPending || st == kSentProcessing) {
        if (s.noReply) {
          s.state.store(kSentFree);
        } else {
          s.result = 0;
          s.state.store(kSentReplied);
        }
      } else if (st == kSentAbandoned) {
        // The sender has stopped waiting and the receiver is ending, so nobody else would free
        // this slot.
        s.state.store(kSentFree);
      }
    }
    queue->used = 0;
  }
  SignalWaiters();
  queue = nullptr;
}

// Gives the calling thread's queue entry, claiming one on first use or when the current table has
// changed. Code that reads state.table must call this first, because the table is set here. Null
// means no table or no entry to claim.
QueueEntry* CurrentQueue() {
  Table* t = CurrentTable();
  if (!t) return nullptr;
  if (state.queue && state.table == t) return state.queue;
  // A new machine (a test that moved on): the thread's queue there is new too.
  state.timers.clear();
  // These are record indexes in the old table and would name unrelated messages in the new one.
  state.handling.clear();
  ProcessId self = SelfProcess();
  int32_t tid = CurrentTid();
  TableLock lock(t);
  QueueEntry* found = FindQueue(t, tid);
  // Thread ids are reused, so an entry with this tid may have been left behind by another process.
  if (found && found->pid != self.pid) found = nullptr;
  if (!found) {
    for (QueueEntry& q : t->queues) {
      // Skips entries of this process and of other living ones. An entry may be taken over from a
      // dead process, so its counters are reset below.
      if (q.used && (q.pid == self.pid || ProcessAlive(ProcessId{q.pid, q.start}))) continue;
      q.used = 1;
      q.pid = self.pid;
      q.start = self.start;
      q.tid = tid;
      q.quit.store(0);
      q.quitCode = 0;
      q.sentPending.store(0);
      q.posted.store(0);
      q.paintPending.store(0);
      found = &q;
      break;
    }
  }
  if (!found) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  state.table = t;
  state.queue = found;
  return found;
}

// Runs the oldest message sent to this thread and stores the answer. It picks and copies the
// message under the lock, calls the procedure without it, because the procedure may itself send,
// post or wait, and locks again to answer. False means nothing was waiting.
bool HandleOneSentMessage() {
  QueueEntry* q = CurrentQueue();
  if (!q || q->sentPending.load() <= 0) return false;
  Table* t = state.table;
  size_t index = kMaxSent;
  SentEntry copy;
  // The copy of the block the message points to, owned here for the procedure's call.
  std::unique_ptr<unsigned char[]> block;
  bool lost = false;
  {
    TableLock lock(t);
    uint64_t best = UINT64_MAX;
    int32_t tid = CurrentTid(), pid = SelfProcess().pid;
    for (size_t i = 0; i < kMaxSent; ++i) {
      SentEntry& s = t->sent[i];
      if (s.state.load() == kSentPending && s.targetTid == tid && s.targetPid == pid && s.order < best) {
        best = s.order;
        index = i;
      }
    }
    // The count promised a message but no record is pending. Setting it to 0 keeps later waits
    // from being signaled at once for nothing.
    if (index == kMaxSent) {
      q->sentPending.store(0);
      return false;
    }
    SentEntry& s = t->sent[index];
    s.state.store(kSentProcessing);
    q->sentPending.fetch_sub(1);
    copy.hwnd = s.hwnd;
    copy.message = s.message;
    copy.wParam = s.wParam;
    copy.lParam = s.lParam;
    copy.order = s.order;
    copy.noReply = s.noReply;
    if (s.payload) {
      // The slot must still hold this order, and index and size must be in range. A 16-byte block
      // gets a 64-byte zeroed buffer, so 48 zeros follow it. Without a buffer the message counts
      // as lost.
      if (s.payload <= kMaxSentPayloads && s.payloadSize <= kSentPayloadBytes &&
          t->payloads[s.payload - 1].order == s.order)
        block.reset(new (std::nothrow) unsigned char[std::max<uint32_t>(s.payloadSize, kMinBlockBytes)]());
      if (block) {
        std::memcpy(block.get(), t->payloads[s.payload - 1].bytes, s.payloadSize);
        // The sender's address means nothing in this process, so lParam is pointed at the copy.
        // The copy lives until this function returns, and changes to it do not reach the sender.
        copy.lParam = reinterpret_cast<int64_t>(block.get());
      } else {
        lost = true;
      }
      ReleasePayload(t, s);
    }
  }
  LRESULT result = 0;
  // Without its block the message is not delivered: the sender gets 0, as from a window that
  // failed it.
  if (!lost) {
    // InSendMessage and ReplyMessage look here for the current message. The stack grows when the
    // procedure waits in a send of its own and runs another message meanwhile.
    state.handling.push_back({index, copy.order});
    result = CallProcedure(ToHwnd(copy.hwnd), copy.message, static_cast<WPARAM>(copy.wParam),
                           static_cast<LPARAM>(copy.lParam), true);
    state.handling.pop_back();
  }
  {
    TableLock lock(t);
    SentEntry& s = t->sent[index];
    // After an early ReplyMessage the sender may have freed the slot and another message taken it,
    // hence the order check. If that reply is still there, the procedure's return value is
    // dropped.
    if (s.order == copy.order) {
      int32_t st = s.state.load();
      if (s.noReply || st == kSentAbandoned) {
        s.state.store(kSentFree);
      } else if (st == kSentProcessing) {
        s.result = result;
        s.state.store(kSentReplied);
      }
    }
  }
  SignalWaiters();
  return true;
}

// Sleeps until something in mask is ready, realMs has passed or the next timer is due. It does not
// say which, so callers must look again.
void WaitForInput(DWORD realMs, DWORD mask) {
  QueueEntry* q = CurrentQueue();
  if (!q) return;
  if ((mask & QS_PAINT) && FindPaintWindow(nullptr)) return;
  ULONGLONG due = (mask & QS_TIMER) ? NextTimerDue() : 0;
  DWORD wait = realMs;
  if (due) wait = std::min(wait, RealMsUntil(due));
  InputWaitable w(q, mask, due, nullptr, 0);
  Waitable* objects[] = {&w};
  WaitOnObjects(objects, 1, false, wait);
}

BOOL PostFront(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostCore(hwnd, message, wParam, lParam, true);
}

// Reaches the calling thread's timers alone, which is enough on the window's own thread, because
// SetTimer refuses windows of other threads.
void DropWindowTimers(HWND hwnd) {
  uint32_t h = HandleValue(hwnd);
  auto& timers = state.timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [h](const Timer& t) { return t.hwnd == h; }), timers.end());
}

void DropWindowMessages(uint32_t handle) {
  Table* t = CurrentTable();
  if (!t) return;
  TableLock lock(t);
  for (QueueEntry& q : t->queues) {
    if (!q.used || q.pid != SelfProcess().pid) continue;
    // Packs the queue in place. Dropping handle 5 from messages for 5, 7, 5, 9 moves those for 7
    // and 9 to the front and sets posted to 2. k never passes i, so no unread message is
    // overwritten.
    uint32_t n = q.posted.load(), k = 0;
    for (uint32_t i = 0; i < n; ++i)
      if (q.messages[i].hwnd != handle) q.messages[k++] = q.messages[i];
    q.posted.store(k);
  }
}

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

BOOL WINAPI GetMessageA(LPMSG m, HWND h, UINT min, UINT max) { return GetCore(m, h, min, max); }
BOOL WINAPI GetMessageW(LPMSG m, HWND h, UINT min, UINT max) { return GetCore(m, h, min, max); }
BOOL WINAPI PeekMessageA(LPMSG m, HWND h, UINT min, UINT max, UINT flags) {
  if (!m) return FALSE;
  bool got = PeekCore(m, h, min, max, flags);
  if (got) AfterRetrieve(m, flags);
  return got;
}
BOOL WINAPI PeekMessageW(LPMSG m, HWND h, UINT min, UINT max, UINT flags) { return PeekMessageA(m, h, min, max, flags); }
BOOL WINAPI WaitMessage(void) {
  MSG m;
  if (PeekCore(&m, nullptr, 0, 0, PM_NOREMOVE)) return TRUE;
  WaitForInput(INFINITE, QS_ALLINPUT);
  return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* m) {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return FALSE;
  UINT vk = static_cast<UINT>(m->wParam);
  bool shift = state.keys[VK_SHIFT] != 0;
  int ch = -1;
  // Letter keys carry the upper-case code: 'A' (0x41) without shift becomes 'a' (0x61). Digits
  // ignore shift.
  if (vk >= 'A' && vk <= 'Z') ch = shift ? static_cast<int>(vk) : static_cast<int>(vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9') ch = static_cast<int>(vk);
  else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) ch = static_cast<int>('0' + vk - VK_NUMPAD0);
  else if (vk == VK_SPACE) ch = ' ';
  else if (vk == VK_RETURN) ch = '\r';
  else if (vk == VK_BACK) ch = 8;
  else if (vk == VK_TAB) ch = '\t';
  else if (vk == VK_ESCAPE) ch = 27;
  else if (vk == VK_DECIMAL) ch = '.';
  else if (vk == VK_SUBTRACT) ch = '-';
  else if (vk == VK_ADD) ch = '+';
  // The character goes to the front of the queue so that it is read before messages already
  // waiting behind the key press, such as the key's release. A key with no character posts
  // nothing, yet the result is TRUE.
  if (ch >= 0) PostFront(m->hwnd, m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, static_cast<WPARAM>(ch), m->lParam);
  return TRUE;
}

static LRESULT DispatchCore(const MSG* m, bool unicode) {
  if (!m) return 0;
  // A timer with a callback bypasses the window procedure, so it also works without a window.
  if (m->message == WM_TIMER && m->lParam) {
    reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, m->wParam, Now());
    return 0;
  }
  if (!m->hwnd) return 0;
  // A message can be dispatched only on the thread that owns its window, because the procedure
  // runs right here.
  auto w = LocalWindowOf(m->hwnd);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  if (w->tid != CurrentTid()) return SetLastError(ERROR_ACCESS_DENIED), 0;
  return CallProcedure(m->hwnd, m->message, m->wParam, m->lParam, unicode);
}
LRESULT WINAPI DispatchMessageA(const MSG* m) { return DispatchCore(m, false); }
LRESULT WINAPI DispatchMessageW(const MSG* m) { return DispatchCore(m, true); }

BOOL WINAPI PostMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return PostCore(h, m, w, l, false); }
BOOL WINAPI PostMessageW(HWND h, UINT m, WPARAM w, LPARAM l) { return PostCore(h, m, w, l, false); }
BOOL WINAPI PostThreadMessageW(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
  // Creates the caller's own queue if needed. Another thread must have made its queue already, or
  // the post fails with ERROR_INVALID_THREAD_ID.
  if (static_cast<int32_t>(tid) == CurrentTid()) CurrentQueue();
  Table* t = CurrentTable();
  if (!t) return FALSE;
  {
    TableLock lock(t);
    if (PointsToData(message, wParam, lParam)) return SetLastError(ERROR_MESSAGE_SYNC_ONLY), FALSE;
    QueueEntry* q = FindQueue(t, static_cast<int32_t>(tid));
    if (!q) return SetLastError(ERROR_INVALID_THREAD_ID), FALSE;
    uint32_t n = q->posted.load();
    if (n >= kQueueLength) return SetLastError(ERROR_NOT_ENOUGH_QUOTA), FALSE;
    q->messages[n] = PostedMessage{0, message, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam), Now(), 0};
    q->posted.store(n + 1);
  }
  SignalWaiters();
  return TRUE;
}
BOOL WINAPI PostThreadMessageA(DWORD tid, UINT m, WPARAM w, LPARAM l) { return PostThreadMessageW(tid, m, w, l); }
VOID WINAPI PostQuitMessage(int code) {
  QueueEntry* q = CurrentQueue();
  if (!q) return;
  // The code is stored before the flag, because PeekCore takes the flag as the sign that quitCode
  // is ready.
  q->quitCode = code;
  q->quit.store(1);
  SignalWaiters();
}

LRESULT WINAPI SendMessageA(HWND h, UINT m, WPARAM w, LPARAM l) {
  bool ok;
  return SendCore(h, m, w, l, false, SMTO_NORMAL, INFINITE, false, &ok);
}
LRESULT WINAPI SendMessageW(HWND h, UINT m, WPARAM w, LPARAM l) {
  bool ok;
  return SendCore(h, m, w, l, true, SMTO_NORMAL, INFINITE, false, &ok);
}
static LRESULT SendTimeoutCore(HWND h, UINT m, WPARAM w, LPARAM l, UINT flags, UINT timeout, PDWORD_PTR result,
                               bool unicode) {
  bool ok;
  LRESULT r = SendCore(h, m, w, l, unicode, flags, timeout, false, &ok);
  // ok keeps a procedure's answer of 0 apart from a timeout or a missing window. On failure
  // *result is left untouched.
  if (!ok) return 0;
  if (result) *result = static_cast<DWORD_PTR>(r);
  return 1;
}
LRESULT WINAPI SendMessageTimeoutA(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r) {
  return SendTimeoutCore(h, m, w, l, f, t, r, false);
}
LRESULT WINAPI SendMessageTimeoutW(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r) {
  return SendTimeoutCore(h, m, w, l, f, t, r, true);
}
BOOL WINAPI SendNotifyMessageA(HWND h, UINT m, WPARAM w, LPARAM l) {
  bool ok;
  SendCore(h, m, w, l, false, SMTO_NORMAL, INFINITE, true, &ok);
  return ok;
}
BOOL WINAPI SendNotifyMessageW(HWND h, UINT m, WPARAM w, LPARAM l) {
  bool ok;
  SendCore(h, m, w, l, true, SMTO_NORMAL, INFINITE, true, &ok);
  return ok;
}
BOOL WINAPI InSendMessage(void) { return state.handling.empty() ? FALSE : TRUE; }
// Answers the innermost message being handled, so its sender goes on while the procedure still
// runs. A second call fails because the record is no longer in processing; a notify message cannot
// be answered at all.
BOOL WINAPI ReplyMessage(LRESULT result) {
  if (state.handling.empty() || !state.table) return FALSE;
  auto [index, order] = state.handling.back();
  Table* t = state.table;
  {
    TableLock lock(t);
    SentEntry& s = t->sent[index];
    if (s.order != order || s.state.load() != kSentProcessing || s.noReply) return FALSE;
    s.result = result;
    s.state.store(kSentReplied);
  }
  SignalWaiters();
  return TRUE;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  return RegisterMessageCore(AnsiToUtf8(name));
}
UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  return RegisterMessageCore(WideToUtf8(name));
}

DWORD WINAPI GetQueueStatus(UINT flags) {
  QueueEntry* q = CurrentQueue();
  if (!q) return 0;
  DWORD status = 0;
  if (q->posted.load() || q->quit.load()) status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (q->sentPending.load() > 0) status |= QS_SENDMESSAGE;
  if (FindPaintWindow(nullptr)) status |= QS_PAINT;
  ULONGLONG due = NextTimerDue();
  if (due && due <= MachineTickCount64()) status |= QS_TIMER;
  status &= flags;
  // Both halves carry the same bits. With a message posted and flags QS_POSTMESSAGE (0x0008) the
  // result is 0x00080008.
  return (status << 16) | status;
}
LONG WINAPI GetMessageTime(void) { return static_cast<LONG>(state.lastTime); }
DWORD WINAPI GetMessagePos(void) { return 0; }

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags) {
  // One of the 64 places is kept for the input object, so the caller can pass at most 63 handles.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) return SetLastError(ERROR_INVALID_PARAMETER), WAIT_FAILED;
  QueueEntry* q = CurrentQueue();
  if (!q) return WAIT_FAILED;
  // These references keep the objects alive during the wait, even if another thread closes a
  // handle.
  std::shared_ptr<Waitable> held[MAXIMUM_WAIT_OBJECTS];
  Waitable* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    held[i] = LookupHandleAs<Waitable>(handles[i]);
    if (!held[i]) return SetLastError(ERROR_INVALID_HANDLE), WAIT_FAILED;
    objects[i] = held[i].get();
  }
  if ((mask & QS_PAINT) && !(flags & MWMO_WAITALL) && FindPaintWindow(nullptr)) return WAIT_OBJECT_0 + count;
  ULONGLONG deadline = ms == INFINITE ? 0 : MachineTickCount64() + ms;
  for (;;) {
    ULONGLONG due = (mask & QS_TIMER) ? NextTimerDue() : 0;
    InputWaitable input(q, mask, due, nullptr, 0);
    // Input stands right behind the caller's handles, so a result of WAIT_OBJECT_0 + count means
    // input.
    objects[count] = &input;
    DWORD wait = deadline ? RealMsUntil(deadline) : INFINITE;
    // A wait cut short for a timer returns WAIT_TIMEOUT and goes round again, where the due timer
    // signals the input object. The extra millisecond helps the wake-up fall after the due time.
    if (due) wait = std::min(wait, RealMsUntil(due) + 1);
    DWORD r = WaitOnObjects(objects, count + 1, (flags & MWMO_WAITALL) != 0, wait);
    if (r != WAIT_TIMEOUT) return r;
    if (deadline && MachineTickCount64() >= deadline) return WAIT_TIMEOUT;
  }
}
DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD mask) {
  return MsgWaitForMultipleObjectsEx(count, handles, ms, mask, waitAll ? MWMO_WAITALL : 0);
}

// A thread has one target at most: a new attach replaces the old one. Detaching goes by from alone
// and fails if that thread was not attached.
BOOL WINAPI AttachThreadInput(DWORD from, DWORD to, BOOL attach) {
  if (!from || !to || from == to) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::lock_guard<std::mutex> guard(inputLock);
  if (attach) Input().attachedTo[static_cast<int32_t>(from)] = static_cast<int32_t>(to);
  else if (!Input().attachedTo.erase(static_cast<int32_t>(from))) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return TRUE;
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd) {
    auto w = LocalWindowOf(hwnd);
    if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
    if (w->tid != CurrentTid()) return SetLastError(ERROR_ACCESS_DENIED), 0;
  }
  if (!CurrentQueue()) return 0;
  // An elapse of 0 becomes 10 ms, so a timer cannot be due at every look.
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
  uint32_t h = HandleValue(hwnd);
  if (!hwnd) {
    // Thread timers get a fresh id unless an existing one of this thread is named.
    bool exists = false;
    for (const Timer& t : state.timers)
      if (!t.hwnd && t.id == id) exists = true;
    // The counter starts at 1, so the first id made here is 0x7001; the id the caller passed is
    // not kept.
    if (!exists) id = state.nextTimerId++ + 0x7000;
  }
  ULONGLONG due = MachineTickCount64() + elapse;
  // Setting an existing timer again replaces its interval and callback and starts its wait anew.
  for (Timer& t : state.timers)
    if (t.hwnd == h && t.id == id) {
      t.interval = elapse;
      t.due = due;
      t.proc = proc;
      return hwnd ? (id ? id : 1) : id;
    }
  state.timers.push_back(Timer{h, id, elapse, due, proc});
  // 0 would mean failure, so window timer 0 reports 1. The timer itself keeps id 0, and KillTimer
  // finds it under 0.
  return hwnd ? (id ? id : 1) : id;
}
// Searches the calling thread's timers. PeekCore makes WM_TIMER on demand, so killing a timer
// leaves no tick behind in the queue.
BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  uint32_t h = HandleValue(hwnd);
  for (auto it = state.timers.begin(); it != state.timers.end(); ++it)
    if (it->hwnd == h && it->id == id) {
      state.timers.erase(it);
      return TRUE;
    }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

HHOOK WINAPI SetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE module, DWORD tid) {
  return SetHookCore(type, proc, module, tid);
}
HHOOK WINAPI SetWindowsHookExW(int type, HOOKPROC proc, HINSTANCE module, DWORD tid) {
  return SetHookCore(type, proc, module, tid);
}
BOOL WINAPI UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> guard(hooksLock);
  auto& hooks = Hooks().hooks;
  for (auto it = hooks.begin(); it != hooks.end(); ++it)
    if (it->handle == reinterpret_cast<uintptr_t>(hook)) {
      hooks.erase(it);
      return TRUE;
    }
  SetLastError(ERROR_INVALID_HOOK_HANDLE);
  return FALSE;
}
// The lock is released before CallHooks, because ChainOf takes it again and a std::mutex must not
// be locked twice by one thread. A hook removed in the meantime ends the chain with 0.
LRESULT WINAPI CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  int type = 0;
  {
    std::lock_guard<std::mutex> guard(hooksLock);
    bool found = false;
    for (const Hook& h : Hooks().hooks)
      if (h.handle == reinterpret_cast<uintptr_t>(hook)) type = h.type, found = true;
    if (!found) return 0;
  }
  return CallHooks(type, code, wParam, lParam, reinterpret_cast<uintptr_t>(hook));
}
BOOL WINAPI CallMsgFilterW(LPMSG m, int code) {
  if (!m) return FALSE;
  // With no hook set the result is FALSE. TRUE means a hook has consumed the message, and the
  // caller's loop should not dispatch it.
  return CallHooks(WH_MSGFILTER, code, 0, reinterpret_cast<LPARAM>(m), 0) != 0;
}
BOOL WINAPI CallMsgFilterA(LPMSG m, int code) { return CallMsgFilterW(m, code); }

LRESULT WINAPI DefWindowProcA(HWND h, UINT m, WPARAM w, LPARAM l) { return DefProc(h, m, w, l, false); }
LRESULT WINAPI DefWindowProcW(HWND h, UINT m, WPARAM w, LPARAM l) { return DefProc(h, m, w, l, true); }
LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND h, UINT m, WPARAM w, LPARAM l) { return proc ? proc(h, m, w, l) : 0; }
LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND h, UINT m, WPARAM w, LPARAM l) { return proc ? proc(h, m, w, l) : 0; }

HWND WINAPI SetFocus(HWND hwnd) {
  if (hwnd && !LocalWindowOf(hwnd)) return SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE), nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> guard(inputLock);
    // The slot changes before any message goes out, and the lock is released first, because the
    // handlers may query or move the focus. The old window hears WM_KILLFOCUS, then the new root
    // is activated, then the new window gets WM_SETFOCUS.
    HWND& slot = Input().focus[GroupOf(CurrentTid())];
    old = slot;
    if (old == hwnd) return old;
    slot = hwnd;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    if (root && root != GetActiveWindow()) SetActiveWindow(root);
    SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}
HWND WINAPI GetFocus(void) {
  HWND h;
  {
    std::lock_guard<std::mutex> guard(inputLock);
    auto it = Input().focus.find(GroupOf(CurrentTid()));
    h = it == Input().focus.end() ? nullptr : it->second;
  }
  // The stored window may have been destroyed since, so a handle that is no longer a window is
  // reported as none.
  return h && IsWindow(h) ? h : nullptr;
}
HWND WINAPI SetActiveWindow(HWND hwnd) {
  if (hwnd && !LocalWindowOf(hwnd)) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> guard(inputLock);
    HWND& slot = Input().active[GroupOf(CurrentTid())];
    old = slot;
    // Setting the active window again sends nothing, which also stops handlers that reactivate the
    // same window from looping.
    if (old == hwnd) return old;
    slot = hwnd;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  if (hwnd) SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return old;
}
HWND WINAPI GetActiveWindow(void) {
  HWND h;
  {
    std::lock_guard<std::mutex> guard(inputLock);
    auto it = Input().active.find(GroupOf(CurrentTid()));
    h = it == Input().active.end() ? nullptr : it->second;
  }
  return h && IsWindow(h) ? h : nullptr;
}
HWND WINAPI SetCapture(HWND hwnd) {
  HWND old = state.capture;
  state.capture = hwnd;
  return old;
}
BOOL WINAPI ReleaseCapture(void) {
  state.capture = nullptr;
  return TRUE;
}
HWND WINAPI GetCapture(void) { return state.capture; }
HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  HCURSOR old = currentCursor;
  currentCursor = cursor;
  return old;
}
HCURSOR WINAPI GetCursor(void) { return currentCursor; }
BOOL WINAPI GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  *p = POINT{0, 0};
  return TRUE;
}
// 0x8000 is the sign bit of a SHORT, so a key that is down also tests as negative. The toggle bit
// is not provided.
SHORT WINAPI GetKeyState(int vk) { return state.keys[vk & 0xFF] ? static_cast<SHORT>(0x8000) : 0; }
SHORT WINAPI GetAsyncKeyState(int vk) { return GetKeyState(vk); }
BOOL WINAPI MessageBeep(UINT) { return TRUE; }
