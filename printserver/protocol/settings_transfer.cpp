/*
 * Moves the settings tables and the label, SSL and WPA data between module-wide buffers and a
 * print server, running the steps picked by a flag word in a fixed order over one datagram socket.
 * The buffers must be allocated first and, unless offline mode is on, a target set.
 * StartSettingsTransfer claims the running flag, copies the settings of the run into a context,
 * and runs the steps on a detached thread when there is a notify window, otherwise in the caller's
 * thread. Downloads fill a block and its size, and the interpreter's view of the tables is built
 * from those. Offline mode reads the tables from files instead.
 */
#include "settings_transfer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "rqp_transact.h"

namespace rqp {
namespace {

// A heap buffer plus the number of bytes in use; a null data pointer means not allocated. There is
// no destructor, so the memory lives until Free is called.
struct Block {
  uint8_t* data = nullptr;
  size_t capacity = 0;
  uint32_t size = 0;         // 32 bits: a full 64 KB table must not read as empty
  uint32_t firstOffset = 0;
  size_t recordSize = 0;

  // A block that already has a buffer keeps it with its content, whatever size is asked for. A new
  // buffer starts zeroed.
  bool Allocate(size_t bytes) {
    if (data) return true;
    data = new (std::nothrow) uint8_t[bytes]();
    if (!data) return false;
    capacity = bytes;
    return true;
  }
  // Resetting every field as well as the pointer makes a second Free harmless and lets Allocate
  // start over.
  void Free() {
    delete[] data;
    *this = Block{};
  }
  // All spans the whole capacity, for filling; Held spans just the bytes in use, clamped to the
  // capacity.
  std::span<uint8_t> All() const { return {data, data ? capacity : 0}; }
  std::span<uint8_t> Held() const { return {data, data ? std::min<size_t>(size, capacity) : 0}; }
};

// The module's transfer state. Runs never overlap (the running flag), and the caller's thread
// leaves the buffers alone while a run is going on.
struct TransferState {
  bool allocated = false;
  Block tables[4];
  Block label;
  Block ssl[2];
  // Both certificate downloads land in wpa[0]; uploads are taken from wpa[1].
  Block wpa[2];
  // An owned copy, replaced by SetTransferTarget and deleted by FreeSettingsBuffers.
  CSockAddr* target = nullptr;
  HWND notify = nullptr;
};

TransferState g_state;
std::atomic<bool> g_running{false};
bool g_offline = false;

// The settings of one run, held by value so that a later change of target or window does not reach
// a worker already under way.
struct RunContext {
  DWORD flags = 0;
  DWORD timeoutMs = 0;
  HWND notify = nullptr;
  CSockAddr target;
};

// For steps that end before a transaction could start and post its own outcome.
void PostFailed(HWND notify, int command) {
  ProtocolPostMessage(notify, kMsgTransferProgress, static_cast<WPARAM>(command), kProgressFailed);
}

// Forgets the old size, offset and record size before asking, so a table whose download failed
// reads as empty and not as old data.
bool Download(CDgramSocket& socket, const RunContext& ctx, int command, Block& block, bool records) {
  block.size = 0;
  block.firstOffset = 0;
  block.recordSize = 0;
  if (!block.data) {
    PostFailed(ctx.notify, command);
    return false;
  }
  DWORD first = 0;
  LONG n = RqpGetData(socket, command, block.data, block.capacity, ctx.timeoutMs, ctx.notify, 0, &first);
  if (n < 1) return false;  // posted as failed by the transaction
  block.size = static_cast<uint32_t>(n);
  // Kept because an EEP upload hands this offset back to the server.
  block.firstOffset = first;
  // Held() depends on the size, so the record size can only be computed after the size is set.
  if (records) block.recordSize = ComputeRecordSize(block.Held(), kMaxRecordSize);
  return true;
}

bool DownloadSel(CDgramSocket& socket, const RunContext& ctx, int command, uint8_t selector, Block& block) {
  block.size = 0;
  if (!block.data) {
    PostFailed(ctx.notify, command);
    return false;
  }
  LONG n = RqpGetDataSel(socket, command, selector, block.data, block.capacity, ctx.timeoutMs, ctx.notify, 0);
  if (n < 1) return false;
  block.size = static_cast<uint32_t>(n);
  return true;
}

// Sends the bytes in use. With fromFirstOffset the offset of the block's last download goes along,
// otherwise 0. An empty block is refused, and a result of 0 counts as success here, unlike in a
// download.
bool Upload(CDgramSocket& socket, const RunContext& ctx, int command, const Block& block, bool fromFirstOffset) {
  if (!block.data || block.size == 0) {
    PostFailed(ctx.notify, command);
    return false;
  }
  DWORD from = fromFirstOffset ? block.firstOffset : 0;
  return RqpPutData(socket, command, block.data, block.Held().size(), ctx.timeoutMs, ctx.notify, 0, &from) >= 0;
}

// Runs the steps in order and stops at the first failure; steps already done are not undone.
bool RunSteps(const RunContext& ctx) {
  const DWORD f = ctx.flags;
  const bool priv = f & kXferPrivate;
  const bool ssl = f & kXferSsl;
  // SSL wins over private: with 0x300 set, the SSL command is chosen.
  auto pick = [&](int plain, int getp, int sslCmd) { return ssl ? sslCmd : priv ? getp : plain; };

  // Address 0 and port 0 let the system choose the local end; the family has to match the
  // target's.
  CSockAddr any(ctx.target.Family(), 0, 0);
  CDgramSocket socket(SOCK_DGRAM, &ctx.target, &any);
  if (!socket.IsOpen()) {
    // No step has begun yet, so the failure is reported under the context command if that was
    // asked for, else under polling. With flags 0x08 alone it is posted as polling.
    PostFailed(ctx.notify, (f & kXferContext) ? pick(kCmdGetContext, kCmdGetpContext, kCmdSslGetContext) : kCmdPolling);
    return false;
  }
  TransferState& s = g_state;
  if (f & kXferReset)
    for (Block& b : s.tables) b.size = b.firstOffset = 0, b.recordSize = 0;

  // Bits and command numbers cross: 0x02 is ENUM (command 2), 0x04 is MENU (command 1).
  if ((f & kXferContext) &&
      !Download(socket, ctx, pick(kCmdGetContext, kCmdGetpContext, kCmdSslGetContext), s.tables[kTableContext], false))
    return false;
  if ((f & kXferEnum) &&
      !Download(socket, ctx, pick(kCmdGetEnumData, kCmdGetpEnumData, kCmdSslGetEnumData), s.tables[kTableEnum], true))
    return false;
  if ((f & kXferMenu) &&
      !Download(socket, ctx, pick(kCmdGetMenuData, kCmdGetpMenuData, kCmdSslGetMenuData), s.tables[kTableMenu], true))
    return false;
  // An EEP download is the last step of its run: the bits tested below are not looked at when this
  // one is set.
  if (f & kXferEep)
    return Download(socket, ctx, pick(kCmdGetEepData, kCmdGetpEepData, kCmdSslGetEepData), s.tables[kTableEep], false);

  if ((f & kXferSslCsr) && !Download(socket, ctx, kCmdSslGetCsrData, s.ssl[1], false)) return false;
  if ((f & kXferWpa1) && !DownloadSel(socket, ctx, kCmdWpaGetCertData, 1, s.wpa[0])) return false;

  // The three "else" steps exclude each other: the first that applies runs.
  if (f & kXferWpa2) {
    if (!DownloadSel(socket, ctx, kCmdWpaGetCertData, 2, s.wpa[0])) return false;
  } else if (f & kXferDefault) {
    // The reply replaces the content of the EEP table.
    if (!Download(socket, ctx, priv ? kCmdSetpDefaultData : kCmdSetDefaultData, s.tables[kTableEep], false))
      return false;
  } else if (f & kXferSave) {
    // The more specific bits are tested first, so save with both the SSL and the CA bit uploads
    // the CA data. Only the EEP uploads send the first offset back.
    bool ok;
    if (f & kXferSslCa) ok = Upload(socket, ctx, kCmdSslSaveCaData, s.ssl[0], false);
    else if (f & kXferWpaSave) ok = Upload(socket, ctx, kCmdWpaSaveCertData, s.wpa[1], false);
    else if (ssl) ok = Upload(socket, ctx, kCmdSslSaveEepData, s.tables[kTableEep], true);
    else if (priv) ok = Upload(socket, ctx, kCmdSavepEepData, s.tables[kTableEep], true);
    else if (f & kXferLabel) ok = Upload(socket, ctx, kCmdSetLabelName, s.label, false);
    else ok = Upload(socket, ctx, kCmdSaveEepData, s.tables[kTableEep], true);
    if (!ok) return false;
  } else if (f & kXferGetLabel) {
    if (!Download(socket, ctx, kCmdGetLabelName, s.label, false)) return false;
  }

  if (f & kXferPolling) {
    CRqpStreamRecv polling(false);
    if (!polling.Start(RqpCommandText(kCmdPolling), nullptr, 0)) {
      PostFailed(ctx.notify, kCmdPolling);
      return false;
    }
    // Uses a fixed 1000 instead of the timeout given for the run.
    if (RqpTransact(socket, polling, kCmdPolling, 1000, ctx.notify, nullptr) < 0) return false;
  }
  return true;
}

// Reads a table file of at most the buffer's size; false when it is missing or empty.
bool ReadTableFile(const char* name, Block& block, bool records) {
  block.size = block.firstOffset = 0;
  block.recordSize = 0;
  if (!block.data) return false;
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  // Reads at most the buffer's capacity, so a longer file is cut there without an error.
  BOOL ok = ReadFile(file, block.data, static_cast<DWORD>(block.capacity), &got, nullptr);
  CloseHandle(file);
  if (!ok || got == 0) return false;
  block.size = got;
  if (records) block.recordSize = ComputeRecordSize(block.Held(), kMaxRecordSize);
  return true;
}

// Unlike a network run, this goes on after a missing file, so the other tables still load; the
// result is false if any requested one failed.
bool RunOffline(DWORD f, HWND notify) {
  struct Step {
    DWORD bit;
    int command;
    const char* file;
    SettingsTableId table;
    bool records;
  };
  static constexpr Step kSteps[] = {
      {kXferContext, kCmdGetContext, "CONTEXT.DAT", kTableContext, false},
      {kXferEnum, kCmdGetEnumData, "ENUM.DAT", kTableEnum, true},
      {kXferMenu, kCmdGetMenuData, "MENU.DAT", kTableMenu, true},
      {kXferEep, kCmdGetEepData, "EEP.DAT", kTableEep, false},
  };
  bool all = true;
  for (const Step& step : kSteps) {
    if (!(f & step.bit)) continue;
    bool ok = ReadTableFile(step.file, g_state.tables[step.table], step.records);
    ProtocolPostMessage(notify, kMsgTransferProgress, static_cast<WPARAM>(step.command),
                        ok ? kProgressFinished : kProgressFailed);
    all = all && ok;
  }
  if (f & kXferSave) {
    PostFailed(notify, kCmdSaveEepData);
    all = false;
  }
  if (f & kXferPolling) ProtocolPostMessage(notify, kMsgTransferProgress, kCmdPolling, kProgressFinished);
  return all;
}

}  // namespace
}  // namespace rqp

using rqp::g_state;

void SetOfflineMode(bool offline) { rqp::g_offline = offline; }

// Judges success by the data pointers of CONTEXT and EEP, not by the results of Allocate. On
// failure all four are freed, so a later call can try again from the start.
bool AllocSettingsBuffers() {
  if (g_state.allocated) return false;
  bool ok = true;
  for (auto& b : g_state.tables) b.Allocate(rqp::kTableBufferSize);
  if (!g_state.tables[rqp::kTableContext].data || !g_state.tables[rqp::kTableEep].data) ok = false;
  if (!ok) {
    for (auto& b : g_state.tables) b.Free();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  g_state.allocated = true;
  return true;
}

// Must not be called during a run, since the worker writes through these pointers. The label, SSL
// and WPA buffers stay, having free functions of their own.
void FreeSettingsBuffers() {
  for (auto& b : g_state.tables) b.Free();
  g_state.allocated = false;
  delete g_state.target;
  g_state.target = nullptr;
}

bool AllocLabelBuffer() { return g_state.label.Allocate(rqp::kLabelBufferSize); }
void FreeLabelBuffer() { g_state.label.Free(); }

// Copies the bytes, so the caller keeps its own. Exactly 8192 bytes are accepted, 8193 are not,
// and a refusal leaves the earlier label in place.
bool SetLabelData(const uint8_t* bytes, size_t count) {
  if (!bytes || count == 0 || count > rqp::kLabelBufferSize || !g_state.label.data) return false;
  std::memcpy(g_state.label.data, bytes, count);
  g_state.label.size = static_cast<uint32_t>(count);
  return true;
}

// If the second buffer fails the first stays allocated; a repeated call keeps it and tries only
// for the missing one.
bool AllocSslBuffers() { return g_state.ssl[0].Allocate(rqp::kSslBufferSize) && g_state.ssl[1].Allocate(rqp::kSslBufferSize); }
void FreeSslBuffers() {
  for (auto& b : g_state.ssl) b.Free();
}
bool AllocWpaBuffers() { return g_state.wpa[0].Allocate(rqp::kWpaBufferSize) && g_state.wpa[1].Allocate(rqp::kWpaBufferSize); }
void FreeWpaBuffers() {
  for (auto& b : g_state.wpa) b.Free();
}

bool SetTransferTarget(const CSockAddr& address) {
  if (!address.IsValid()) {
    SetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  // The copy is made before the old target is deleted, so a failed allocation leaves the previous
  // target in force.
  auto* copy = new (std::nothrow) CSockAddr(address);
  if (!copy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  delete g_state.target;
  g_state.target = copy;
  return true;
}

// Also decides how the next run works: null makes it synchronous, a window puts it on a thread. A
// run under way keeps the window it started with.
void SetTransferNotifyWindow(HWND window) { g_state.notify = window; }

// The worker posts its last message before it clears the flag, so a handler of that message may
// still see true here for a moment.
bool IsSettingsTransferRunning() { return rqp::g_running.load(); }

bool StartSettingsTransfer(DWORD flags, DWORD timeoutMs, int tries) {
  bool expected = false;
  // Test and claim are one atomic step, so of two callers at once only one gets through. Every way
  // out from here on has to clear the flag, or later runs would be refused as busy.
  if (!rqp::g_running.compare_exchange_strong(expected, true)) {
    SetLastError(ERROR_BUSY);
    return false;
  }
  // Set after the claim, so a refused call cannot change the number of tries under a run that is
  // going on.
  rqp::SetTransactionTries(tries);
  if (rqp::g_offline) {
    bool ok = rqp::RunOffline(flags, g_state.notify);
    rqp::g_running.store(false);
    return ok;
  }
  rqp::RunContext ctx;
  ctx.flags = flags;
  ctx.timeoutMs = timeoutMs;
  ctx.notify = g_state.notify;
  if (!g_state.target) {
    rqp::g_running.store(false);
    SetLastError(WSAEDESTADDRREQ);
    return false;
  }
  ctx.target = *g_state.target;
  if (!ctx.notify) {
    bool ok = rqp::RunSteps(ctx);
    rqp::g_running.store(false);
    return ok;
  }
  try {
    // The context is captured by value because this function returns while the thread is still
    // working. The thread clears the flag itself.
    std::thread([ctx] {
      rqp::RunSteps(ctx);
      rqp::g_running.store(false);
    }).detach();
  } catch (const std::system_error&) {
    // The thread never started, so nothing else would clear the flag.
    rqp::g_running.store(false);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

namespace rqp {

std::span<uint8_t> TableBuffer(SettingsTableId table) { return g_state.tables[table].All(); }
uint32_t TableSize(SettingsTableId table) { return g_state.tables[table].size; }
uint32_t TableFirstOffset(SettingsTableId table) { return g_state.tables[table].firstOffset; }
size_t TableRecordSize(SettingsTableId table) { return g_state.tables[table].recordSize; }

// Content larger than the buffer is refused and the old content kept. An empty span is accepted
// and empties the table.
bool SetTable(SettingsTableId table, std::span<const uint8_t> bytes, uint32_t firstOffset) {
  Block& b = g_state.tables[table];
  if (!b.data || bytes.size() > b.capacity) return false;
  if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
  b.size = static_cast<uint32_t>(bytes.size());
  b.firstOffset = firstOffset;
  // Computed last, from the size just set; only ENUM and MENU have computed record sizes.
  b.recordSize = (table == kTableEnum || table == kTableMenu) ? ComputeRecordSize(b.Held(), kMaxRecordSize) : 0;
  return true;
}

// The spans point into the live buffers: they end with FreeSettingsBuffers, and their lengths go
// stale at the next download. Text written through the eep span is what the next save uploads.
SettingsTables CurrentSettingsTables() {
  SettingsTables t;
  t.context = g_state.tables[kTableContext].Held();
  t.enumTable = g_state.tables[kTableEnum].Held();
  t.enumRecordSize = g_state.tables[kTableEnum].recordSize;
  t.menu = g_state.tables[kTableMenu].Held();
  t.menuRecordSize = g_state.tables[kTableMenu].recordSize;
  t.eep = g_state.tables[kTableEep].Held();
  return t;
}

std::span<uint8_t> LabelBuffer() { return g_state.label.All(); }
uint32_t LabelSize() { return g_state.label.size; }
std::span<uint8_t> SslBuffer(int index) { return (index == 0 || index == 1) ? g_state.ssl[index].All() : std::span<uint8_t>{}; }
uint32_t SslSize(int index) { return (index == 0 || index == 1) ? g_state.ssl[index].size : 0; }
// To be called after filling SslBuffer, because an upload sends only the bytes counted here.
// Without a buffer the capacity is 0, so only size 0 is accepted.
bool SetSslSize(int index, uint32_t size) {
  if ((index != 0 && index != 1) || size > g_state.ssl[index].capacity) return false;
  g_state.ssl[index].size = size;
  return true;
}
std::span<uint8_t> WpaBuffer(int index) { return (index == 0 || index == 1) ? g_state.wpa[index].All() : std::span<uint8_t>{}; }
uint32_t WpaSize(int index) { return (index == 0 || index == 1) ? g_state.wpa[index].size : 0; }
// The size set for index 1 is the length a WPA save sends; left at 0, the save fails.
bool SetWpaSize(int index, uint32_t size) {
  if ((index != 0 && index != 1) || size > g_state.wpa[index].capacity) return false;
  g_state.wpa[index].size = size;
  return true;
}

}  // namespace rqp
