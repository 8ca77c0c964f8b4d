/*
 * Finds print servers by sending a small search datagram over UDP and IPX: as a broadcast, to
 * listed addresses and networks, and along address ranges. StartSearch reads the lists and opens
 * the sockets, and SendSearch then sends. Replies reach the owner window as kMsgSearchSocket,
 * where ReadSearchReply takes them in and ReadSearchReplyFields splits them. Ranges are walked by
 * a thread that belongs to a hidden window, and a helper program run on another thread can refresh
 * the IPX list. Both threads share one process-wide state, so the lists are locked and the walk
 * works on copies. A walk borrows the UDP socket and has to end before that is closed.
 */
#include "rqp_search.h"

#include <wsipx.h>
#include <wsnwlink.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "addr_text.h"
#include "common/byte_io.h"
#include "rqp_transact.h"

namespace rqp {
namespace {

// The lists are read on the owner's thread and again by the scout thread when the scout ends,
// and read by the sends: every access holds this lock.
struct SearchLists {
  // Only the first entries, as many as the count beside each array says, are valid; what lies
  // behind them may be left over from an earlier reading.
  std::array<uint32_t, kSearchListMax> scoutIpx{};  // [IPXNetWorks]
  int scoutIpxCount = 0;
  std::array<uint32_t, kSearchListMax> userIpx{};
  int userIpxCount = 0;
  std::array<uint32_t, kSearchListMax> udp{};  // host order
  int udpCount = 0;
  std::array<SearchRange, kSearchListMax> ranges{};
  int rangeCount = 0;
};

// One search for the whole process: a second StartSearch replaces the sockets of the first.
// StartSearch fills in the request, and later sends on these sockets reuse it.
struct SearchState {
  CRITICAL_SECTION listLock;
  SearchLists lists;

  // Settings and sockets belong to the owner's thread.
  char iniName[128] = "RQ-ADMIN32.INI";
  char scoutProgram[260] = "LANSCOUT.EXE";
  uint16_t udpPort = kSearchUdpPort;
  uint16_t ipxSocket = kSearchIpxSocket;
  uint16_t productId = kSearchProductId;
  std::array<uint16_t, kExtraProductIdMax> extraIds{};
  int extraCount = 0;
  DWORD ipxDelay = 0;
  DWORD udpDelay = 0;
  // Milliseconds before each address of a range walk. Atomic because the walk thread loads it
  // while another thread may set it. At 50, a range of 254 addresses takes about 12.7 seconds.
  std::atomic<DWORD> walkPace{50};

  HINSTANCE instance = nullptr;
  DWORD flags = 0;
  bool classRegistered = false;
  SOCKET udp = INVALID_SOCKET;
  SOCKET ipx = INVALID_SOCKET;
  uint8_t request[kSearchRequestSize] = {};

  SearchState() { InitializeCriticalSection(&listLock); }
};

SearchState& State() {
  static SearchState* state = new SearchState();  // lives as long as the process: threads may outlive statics
  return *state;
}

// Holds the list lock to the end of its scope. Sends, pauses and file reads are kept out of such
// scopes by working on a copy, so that no thread waits for the network or the disk.
class ListGuard {
 public:
  ListGuard() { EnterCriticalSection(&State().listLock); }
  ~ListGuard() { LeaveCriticalSection(&State().listLock); }
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;
};

void CopyText(char* out, size_t size, const char* text) {
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
}

// A value of the search-list file, read with at most 31 characters.
void ReadValue(const char* section, const char* key, char (&out)[32]) {
  // The profile functions look for a file name without a path in the Windows folder.
  GetPrivateProfileStringA(section, key, "", out, sizeof out, State().iniName);
}

uint32_t ReadHexValue(const char* section, const char* key) {
  char text[32];
  ReadValue(section, key, text);
  uint32_t v = 0;
  ParseHex32(text, v);
  return v;
}

int ReadCount(const char* section, const char* key) {
  char text[32];
  ReadValue(section, key, text);
  uint32_t v = 0;
  ParseDecimal32(text, v);
  // The limit is applied to the unsigned value, before the cast: 4000000000 becomes kSearchListMax
  // and not a negative number. Loops over the fixed arrays rely on it.
  return static_cast<int>(std::min<uint32_t>(v, kSearchListMax));
}

// Reads one list of hexadecimal values into `out`; the count key and the "<prefix>%02d" keys.
int ReadHexList(const char* section, const char* countKey, const char* prefix, std::array<uint32_t, kSearchListMax>& out) {
  int count = ReadCount(section, countKey);
  for (int i = 0; i < count; ++i) {
    char key[16];
    // Keys are numbered from 00, so a count of 3 with the prefix "UDP" reads UDP00, UDP01 and
    // UDP02.
    wsprintfA(key, "%s%02d", prefix, i);
    out[static_cast<size_t>(i)] = ReadHexValue(section, key);
  }
  return count;
}

void ReadScoutList(SearchLists& lists) {
  lists.scoutIpxCount = ReadHexList("IPXNetWorks", "NETCOUNT", "Net", lists.scoutIpx);
}

void CloseSocket(SOCKET& s) {
  if (s != INVALID_SOCKET) closesocket(s);
  s = INVALID_SOCKET;
}

void Pause(DWORD ms) {
  if (ms) Sleep(ms);
}

// Takes the address in host order, as the lists hold it, and converts it here. True means the
// whole request was handed to the network, not that anyone received it.
bool SendUdp(SOCKET s, const uint8_t* request, uint32_t hostOrder, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(hostOrder);
  return sendto(s, reinterpret_cast<const char*>(request), static_cast<int>(kSearchRequestSize), 0,
                reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<int>(kSearchRequestSize);
}

bool SendIpx(SOCKET s, const uint8_t* request, uint32_t network, const uint8_t node[6], uint16_t socketNumber) {
  SOCKADDR_IPX to{};
  to.sa_family = AF_IPX;
  // The network number is stored highest byte first, so 0x12 becomes 00 00 00 12.
  byte_io::StoreBE<uint32_t>(reinterpret_cast<uint8_t*>(to.sa_netnum), network);
  std::memcpy(to.sa_nodenum, node, 6);
  to.sa_socket = htons(socketNumber);
  return sendto(s, reinterpret_cast<const char*>(request), static_cast<int>(kSearchRequestSize), 0,
                reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<int>(kSearchRequestSize);
}

constexpr uint8_t kBroadcastNode[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The UDP search on one port: the broadcast (unless 0x100), then every listed address.
bool UdpSearch(DWORD flags, uint16_t port) {
  SearchState& st = State();
  if (st.udp == INVALID_SOCKET) return false;
  bool any = false;
  // Sending to the broadcast address needs SO_BROADCAST, which OpenSocket has set.
  if (!(flags & kSearchNoBroadcast)) any |= SendUdp(st.udp, st.request, INADDR_BROADCAST, port);
  std::array<uint32_t, kSearchListMax> udp;
  int count;
  {
    ListGuard guard;
    udp = st.lists.udp;
    count = st.lists.udpCount;
  }
  for (int i = 0; i < count; ++i) {
    // Sleeps on the calling thread: ten listed addresses at a delay of 100 ms hold the caller for
    // a second.
    Pause(st.udpDelay);
    any |= SendUdp(st.udp, st.request, udp[static_cast<size_t>(i)], port);
  }
  return any;
}

bool IpxSearch(DWORD flags) {
  SearchState& st = State();
  if (st.ipx == INVALID_SOCKET) return false;
  // A copy, so that the lock is not held through the sends and pauses below.
  SearchLists lists;
  {
    ListGuard guard;
    lists = st.lists;
  }
  // Room for every listed network, the local ones and network 0.
  std::array<uint32_t, 2 * kSearchListMax + 64 + 1> searched{};
  size_t searchedCount = 0;
  bool any = false;
  // Asks each network once, however many lists name it. A network that is both local and in the
  // user list is found in `searched` the second time and skipped, which also saves its delay.
  auto search = [&](uint32_t network) {
    for (size_t i = 0; i < searchedCount; ++i)
      if (searched[i] == network) return;
    any |= SendIpx(st.ipx, st.request, network, kBroadcastNode, st.ipxSocket);
    Pause(st.ipxDelay);
    if (searchedCount < searched.size()) searched[searchedCount++] = network;
  };
  if (!(flags & kSearchNoBroadcast)) {
    // Network 0 is the local network in IPX, so this reaches the nearby servers even when the
    // adapters' numbers cannot be read.
    search(0);
    int adapters = 0;
    int length = sizeof adapters;
    if (getsockopt(st.ipx, NSPROTO_IPX, IPX_MAX_ADAPTER_NUM, reinterpret_cast<char*>(&adapters), &length) != 0)
      adapters = 1;
    // Matches the 64 places kept for local networks in `searched`.
    adapters = std::clamp(adapters, 0, 64);
    for (int a = 0; a < adapters; ++a) {
      IPX_ADDRESS_DATA data{};
      data.adapternum = a;
      // getsockopt writes the length it used back into this variable, so it is set again for each
      // call.
      length = sizeof data;
      if (getsockopt(st.ipx, NSPROTO_IPX, IPX_ADDRESS, reinterpret_cast<char*>(&data), &length) != 0) continue;
      search(byte_io::LoadBE<uint32_t>(data.netnum));
    }
  }
  for (int i = 0; i < lists.userIpxCount; ++i) search(lists.userIpx[static_cast<size_t>(i)]);
  for (int i = 0; i < lists.scoutIpxCount; ++i) search(lists.scoutIpx[static_cast<size_t>(i)]);
  return any;
}

// ---- The range walk --------------------------------------------------------------------------

// Owned by its discovery window: the window frees it, and only after the thread has ended.
struct WalkContext {
  HWND owner = nullptr;
  HWND window = nullptr;
  HANDLE thread = nullptr;
  // Cuts the pause between two addresses short. The `stop` flag is what ends the walk; the event
  // only wakes the thread to look at it.
  HANDLE stopEvent = nullptr;
  std::atomic<LONG> stop{0};
  DWORD flags = 0;
  SOCKET socket = INVALID_SOCKET;
  uint16_t port = kSearchUdpPort;
  uint8_t request[kSearchRequestSize] = {};
  std::array<SearchRange, kSearchListMax> ranges{};
  int rangeCount = 0;
};

// Walks every range on `port`; false when the stop flag ended it. `failed` counts send failures.
bool WalkRanges(WalkContext& ctx, uint16_t port, bool& failed) {
  // Loaded once for each pass, so a new pace applies from the next port or the next walk.
  const DWORD pace = State().walkPace.load();
  for (int r = 0; r < ctx.rangeCount; ++r) {
    const SearchRange& range = ctx.ranges[static_cast<size_t>(r)];
    if (!RangeIsWalked(range)) continue;
    uint32_t a = range.start;
    for (;;) {
      // Serves as the pause and as the place to be stopped. It comes before the first address too,
      // so a walk can be cancelled before it has sent anything.
      WaitForSingleObject(ctx.stopEvent, pace);
      if (ctx.stop.load() & 1) return false;
      // A failed send is noted and the walk goes on, since one unreachable address says nothing
      // about the next.
      if (!SendUdp(ctx.socket, ctx.request, a, port)) failed = true;
      uint32_t next;
      // `range.end` is included. From 0x0A000001 to 0x0A000003 with step 1, three requests go out,
      // and the next address, 0x0A000004, ends the range. The false result ends it too when the
      // address cannot be advanced.
      if (!NextRangeAddress(a, range.step, next) || next > range.end) break;
      a = next;
    }
  }
  return true;
}

// Walks the main port first and the second one only if the first pass was not stopped. The end is
// posted and not sent: the window's thread may be waiting for this thread in WM_DESTROY, and a
// sent message would make the two wait for each other.
DWORD WINAPI RangeThread(LPVOID param) {
  WalkContext& ctx = *static_cast<WalkContext*>(param);
  bool failed = false;
  if (WalkRanges(ctx, ctx.port, failed) && (ctx.flags & kSearchSecondPort))
    WalkRanges(ctx, kSearchSecondUdpPort, failed);
  // The last touch of the context: the window may free it once this thread has ended.
  PostMessageA(ctx.window, kMsgWalkEnded, 0, 0);
  return failed ? 1 : 0;
}

// Ties the walk to a window's life. WM_CREATE takes over the context, the start message creates
// the thread, and every kind of end goes through WM_DESTROY, which does the cleaning up. Messages
// that come before WM_CREATE find no context and get the default handling.
LRESULT CALLBACK SearchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* ctx = reinterpret_cast<WalkContext*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      ctx = static_cast<WalkContext*>(cs->lpCreateParams);
      ctx->window = hwnd;
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ctx));
      // Posted, so that window creation has finished before the thread runs; a failed start can
      // then simply destroy the window.
      PostMessageA(hwnd, kMsgWalkStart, 0, 0);
      return 0;
    }
    case kMsgWalkStart:
      if (!ctx || ctx->thread) return 0;
      ctx->stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (ctx->stopEvent) ctx->thread = CreateThread(nullptr, 16 * 1024, RangeThread, ctx, 0, nullptr);
      if (!ctx->thread) {
        // The owner still gets its kMsgSearchSent, because WM_DESTROY posts it even when no thread
        // ever ran.
        DestroyWindow(hwnd);
        return 0;
      }
      SetThreadPriority(ctx->thread, THREAD_PRIORITY_LOWEST);
      return 0;
    case kMsgWalkEnded:
    case kMsgWalkStop:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (ctx) {
        // Stop the thread and wait for it before its handles and context go away; this also
        // covers the owner being destroyed while the walk runs.
        ctx->stop.fetch_or(1);
        // The flag must be set before the event. The event resets itself when a wait ends, so a
        // thread woken too early would find the flag clear and sleep through another full pause.
        if (ctx->stopEvent) SetEvent(ctx->stopEvent);
        if (ctx->thread) {
          // The context and its handles are in use until the thread has ended; freeing them
          // earlier would pull them away from a running send.
          WaitForSingleObject(ctx->thread, INFINITE);
          CloseHandle(ctx->thread);
        }
        if (ctx->stopEvent) CloseHandle(ctx->stopEvent);
        // Windows sends more messages after WM_DESTROY; they must not find the context that is
        // about to be deleted.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        ProtocolPostMessage(ctx->owner, kMsgSearchSent, 0, 0);
        delete ctx;
      }
      return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Returns false when no walk began, and SendSearch then posts the end message itself. The context
// belongs to the window from WM_CREATE on; it is deleted here only if there is no window.
bool StartRangeWalk(HWND owner, DWORD flags) {
  SearchState& st = State();
  if (!st.classRegistered || st.udp == INVALID_SOCKET) return false;
  auto* ctx = new (std::nothrow) WalkContext();
  if (!ctx) return false;
  ctx->owner = owner;
  ctx->flags = flags;
  // Borrowed, not owned. StartSearch and StopSearch stop the walks before they close this socket.
  ctx->socket = st.udp;
  ctx->port = st.udpPort;
  std::memcpy(ctx->request, st.request, sizeof ctx->request);
  {
    // The walk keeps its own copy: the lists may be read again while it runs.
    ListGuard guard;
    ctx->ranges = st.lists.ranges;
    ctx->rangeCount = st.lists.rangeCount;
  }
  // Being owned by `owner`, the window is destroyed along with it, and that stops the thread as
  // well. It is never shown, as it lacks WS_VISIBLE.
  HWND window = CreateWindowExA(0, kSearchWindowClass, kSearchWindowClass, WS_POPUP, 0, 0, 200, 150, owner,
                                nullptr, st.instance, ctx);
  if (!window) {
    delete ctx;
    return false;
  }
  return true;
}

// ---- The scout --------------------------------------------------------------------------------

struct ScoutContext {
  HWND owner = nullptr;
  // Sized for the longest case: a path of 263 characters, an ini name of 127, four quotes, a space
  // and the zero make 396.
  char commandLine[260 + 128 + 8] = {};
};

// Runs the helper program to its end, reads the IPX list again and tells the owner. The list is
// read even when the program could not be started, so the owner gets its message either way. The
// thread owns the context and frees it.
DWORD WINAPI ScoutThread(LPVOID param) {
  ScoutContext* ctx = static_cast<ScoutContext*>(param);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, ctx->commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    // Waits in slices of one second with no limit, as the program ends when it is done or when the
    // user closes it.
    while (WaitForSingleObject(pi.hProcess, 1000) == WAIT_TIMEOUT) {
    }
    CloseHandle(pi.hProcess);
  }
  {
    SearchLists lists;
    ReadScoutList(lists);
    ListGuard guard;
    // Replaces only the scout's part, so that the user's lists, which the owner may have read
    // again in the meantime, are left alone.
    State().lists.scoutIpx = lists.scoutIpx;
    State().lists.scoutIpxCount = lists.scoutIpxCount;
  }
  // The new list is in place before this message, so the owner can search at once when it arrives.
  // The call waits until the owner has handled it.
  SendMessageA(ctx->owner, kMsgScoutDone, 0, 0);
  delete ctx;
  return 0;
}

// The scout's full path: a bare name is looked for in this program's folder, never along the
// search order (which holds the current folder).
void ScoutPath(char* out, size_t size) {
  const char* program = State().scoutProgram;
  if (std::strpbrk(program, "\\/:")) {
    CopyText(out, size, program);
    return;
  }
  char self[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A returned length equal to the buffer size means a cut path, which is not used.
  char* slash = n && n < sizeof self ? std::strrchr(self, '\\') : nullptr;
  if (!slash) {
    CopyText(out, size, program);
    return;
  }
  slash[1] = 0;
  size_t folder = std::strlen(self);
  size_t name = std::strlen(program);
  if (folder + name >= size) {
    CopyText(out, size, program);
    return;
  }
  std::memcpy(out, self, folder);
  std::memcpy(out + folder, program, name + 1);
}

// Does not wait for the program: the owner hears of its end through kMsgScoutDone. Once the thread
// runs, the context is no longer this function's to free.
bool StartScout(HWND owner) {
  auto* ctx = new (std::nothrow) ScoutContext();
  if (!ctx) return false;
  ctx->owner = owner;
  char path[MAX_PATH + 4] = {};
  ScoutPath(path, sizeof path);
  // The quotes keep names with spaces in one piece. CreateProcessA gets no separate program name
  // and takes the first quoted part as the program.
  wsprintfA(ctx->commandLine, "\"%s\" \"%s\"", path, State().iniName);
  HANDLE thread = CreateThread(nullptr, 16 * 1024, ScoutThread, ctx, 0, nullptr);
  if (!thread) {
    delete ctx;
    return false;
  }
  CloseHandle(thread);
  return true;
}

// Opens a datagram socket that may broadcast, binds it to a free local port and has its replies
// announced to `owner`. Closes the socket again if any step fails, so the caller gets a ready
// socket or INVALID_SOCKET. Winsock must have been started before.
SOCKET OpenSocket(int family, int protocol, HWND owner) {
  SOCKET s = socket(family, SOCK_DGRAM, protocol);
  if (s == INVALID_SOCKET) return s;
  BOOL on = TRUE;
  bool ok = setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
  if (ok) {
    int r;
    if (family == AF_IPX) {
      SOCKADDR_IPX any{};
      any.sa_family = AF_IPX;
      r = bind(s, reinterpret_cast<const sockaddr*>(&any), 16);
    } else {
      sockaddr_in any{};
      any.sin_family = AF_INET;
      r = bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any);
      // This one error is let through, because a datagram socket that is still unbound is bound by
      // its first sendto.
      if (r != 0 && WSAGetLastError() == WSAEADDRNOTAVAIL) r = 0;
    }
    ok = r == 0;
  }
  // Also makes the socket non-blocking. The message carries the socket in its word parameter and
  // the event with its error in the long one, which is what ReadSearchReply expects.
  if (ok) ok = WSAAsyncSelect(s, owner, kMsgSearchSocket, FD_READ) == 0;
  if (!ok) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

// Everything after the first four bytes stays zero. Both numbers go highest byte first, so a
// product id of 0x1234 gives 12 34 in bytes 2 and 3.
void BuildSearchRequest(uint8_t out[kSearchRequestSize], uint16_t productId) {
  std::memset(out, 0, kSearchRequestSize);
  byte_io::StoreBE<uint16_t>(out, kSearchRequestType);
  byte_io::StoreBE<uint16_t>(out + 2, productId);
}

void ReadSearchReplyFields(std::span<const uint8_t> reply, SearchReplyFields& out) {
  out = SearchReplyFields{};
  // The reply is copied into a zeroed buffer of fixed size: fields missing from a short reply read
  // as zero, bytes beyond the buffer are dropped, and the fixed offsets below need no length
  // checks of their own.
  std::array<uint8_t, kSearchReplyStoredSize> r{};
  if (!reply.empty()) std::memcpy(r.data(), reply.data(), std::min(reply.size(), r.size()));
  out.type = byte_io::LoadBE<uint16_t>(&r[0]);
  out.productId = byte_io::LoadBE<uint16_t>(&r[2]);
  size_t n = 0;
  while (n < kReplyModelNameSize && r[kReplyModelNameField + n]) ++n;
  std::memcpy(out.modelName, &r[kReplyModelNameField], n);
  // False when the name fills its field without a zero. The caller then cannot tell whether the
  // name was cut.
  out.modelNameTerminated = n < kReplyModelNameSize;
  const size_t typeRoom = kReplyTypeNameEnd - kReplyTypeNameField;
  size_t t = 0;
  while (t < typeRoom && r[kReplyTypeNameField + t]) ++t;
  std::memcpy(out.typeName, &r[kReplyTypeNameField], t);
  // The request byte stands behind the zero, and must still be in front of the IPX network.
  size_t zero = kReplyTypeNameField + t;
  // With a type name of 3 characters, the zero is at offset 3 of the field and the request byte at
  // offset 4. If the zero is the last byte before the end there is no room for a request byte, and
  // 0 is reported.
  out.descriptionRequest = zero + 1 < kReplyTypeNameEnd ? r[zero + 1] : 0;
  std::memcpy(out.ipxNetwork, &r[kReplyIpxNetworkField], 4);
  std::memcpy(out.mac, &r[kReplyMacField], 6);
  out.ipv4 = byte_io::LoadBE<uint32_t>(&r[kReplyIpv4Field]);
}

// Expects "start,end,step" in hexadecimal, with spaces allowed in front of each part. The parts
// point into the text and are not cut at the commas. A lone start leaves the end at 0; as the
// start is then above the end, both are cleared and RangeIsWalked skips the entry.
SearchRange ParseSearchRange(const char* text) {
  const char* parts[3] = {text ? text : "", nullptr, nullptr};
  for (int i = 1; i < 3; ++i) {
    const char* comma = std::strchr(parts[i - 1], ',');
    if (!comma) break;
    parts[i] = comma + 1;
  }
  uint32_t values[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (!parts[i]) continue;
    while (*parts[i] == ' ') ++parts[i];
    ParseHex32(parts[i], values[i]);
  }
  SearchRange range;
  range.start = values[0];
  range.end = values[1];
  // A step written as 0 stays 0, and the walk then asks only the start address, because
  // NextRangeAddress finds nothing to add.
  range.step = parts[2] && CountHexDigits(parts[2]) ? values[2] : 1;  // an empty step steps by one
  // Compared unsigned: a range across 128.0.0.0 is a range like any other.
  if (range.start > range.end) range.start = range.end = 0;
  return range;
}

// Start and end both 0 mark an entry that holds no range.
bool RangeIsWalked(const SearchRange& range) { return !(range.start == 0 && range.end == 0) && range.start <= range.end; }

// The step is four separate octet steps, lowest first; a higher one is used only when the octet
// below it overflows. With step 0x0101, 0x0A000001 is followed by 0x0A000002, and 0x0A0000FF by
// 0x0A000100. With step 1 there is nothing to carry into, so 0x0A0000FF ends the walk. `next` is
// set only when the result is true.
bool NextRangeAddress(uint32_t current, uint32_t step, uint32_t& next) {
  int k = 0;
  while (k < 4 && ((step >> (8 * k)) & 0xFF) == 0) ++k;
  uint32_t a = current;
  while (k < 4) {
    uint32_t shift = 8u * static_cast<uint32_t>(k);
    uint32_t octet = (a >> shift) & 0xFF;
    uint32_t s = (step >> shift) & 0xFF;
    // An octet that would pass 0xFF starts again at 0 and does not keep the remainder: 0xF5 with a
    // step of 0x10 becomes 0x00, not 0x05.
    if (octet + s <= 0xFF) {
      next = a + (s << shift);
      return true;
    }
    // Octet k wraps: clear it and carry into the next higher octet that has a step.
    a &= ~(0xFFu << shift);
    do {
      ++k;
    } while (k < 4 && ((step >> (8 * k)) & 0xFF) == 0);
  }
  return false;
}

void SetSearchIniName(const char* name) { CopyText(State().iniName, sizeof State().iniName, name); }
void SetScoutProgram(const char* program) { CopyText(State().scoutProgram, sizeof State().scoutProgram, program); }
// A 0 keeps the present port. A walk already running goes on with the port it copied at its start.
void SetSearchPorts(uint16_t udpPort, uint16_t ipxSocket) {
  if (udpPort) State().udpPort = udpPort;
  if (ipxSocket) State().ipxSocket = ipxSocket;
}
// Replies are compared with the new id at once, but the shared request carries it only after the
// next StartSearch or SearchIpxNetwork has built it again.
void SetProductId(uint16_t productId) { State().productId = productId; }

bool IsAcceptedProductId(uint16_t id) {
  const SearchState& st = State();
  return std::find(st.extraIds.begin(), st.extraIds.begin() + st.extraCount, id) != st.extraIds.begin() + st.extraCount;
}

// Refuses 0, an id already listed and an id for which there is no place. The search's own product
// id is accepted without being listed here.
bool AddAcceptedProductId(uint16_t id) {
  SearchState& st = State();
  if (id == 0 || IsAcceptedProductId(id) || st.extraCount >= kExtraProductIdMax) return false;
  st.extraIds[static_cast<size_t>(st.extraCount++)] = id;
  return true;
}

bool RemoveAcceptedProductId(uint16_t id) {
  SearchState& st = State();
  auto end = st.extraIds.begin() + st.extraCount;
  auto it = std::find(st.extraIds.begin(), end, id);
  if (it == end) return false;
  // Closes the gap, so that the valid ids stay together at the front, where IsAcceptedProductId
  // looks.
  std::copy(it + 1, end, it);
  --st.extraCount;
  return true;
}

void SetIpxSendDelay(DWORD ms) { State().ipxDelay = ms; }
void SetUdpSendDelay(DWORD ms) { State().udpDelay = ms; }
void SetRangeWalkPace(DWORD ms) { State().walkPace.store(ms); }

void ReadSearchLists(DWORD flags) {
  // Read outside the lock: the profile functions touch the disk.
  SearchLists fresh;
  {
    ListGuard guard;
    // Starts from the present lists, so that those whose flag is not set keep their entries.
    fresh = State().lists;
  }
  // Clearing has to come before the reading below, or it would wipe what was just read.
  if (flags & kSearchClearLists) fresh = SearchLists{};
  if (flags & kSearchScoutList) ReadScoutList(fresh);
  if (flags & kSearchUdpList) fresh.udpCount = ReadHexList("UserDefined", "UDPCount", "UDP", fresh.udp);
  if (flags & kSearchIpxList) fresh.userIpxCount = ReadHexList("UserDefined", "IPXCount", "IPX", fresh.userIpx);
  if (flags & kSearchRanges) {
    fresh.rangeCount = ReadCount("UserDefined", "IPRCount");
    for (int i = 0; i < fresh.rangeCount; ++i) {
      char key[16];
      char text[32];
      wsprintfA(key, "IPR%02d", i);
      ReadValue("UserDefined", key, text);
      fresh.ranges[static_cast<size_t>(i)] = ParseSearchRange(text);
    }
  }
  ListGuard guard;
  State().lists = fresh;
}

// Takes addresses in network order and stores them in host order, as SendUdp wants them. Entries
// that no longer fit are dropped; the result is the length of the whole list, not the number
// added.
int SetUdpSearchList(const uint32_t* networkOrder, int count, bool append) {
  ListGuard guard;
  SearchLists& l = State().lists;
  if (!append) l.udpCount = 0;
  for (int i = 0; i < count && l.udpCount < kSearchListMax; ++i)
    l.udp[static_cast<size_t>(l.udpCount++)] = ntohl(networkOrder[i]);
  return l.udpCount;
}

namespace {
// The caller holds the list lock. A list of 5 with room for 3 copies the first 3 and returns 3.
template <class T>
int CopyList(const std::array<T, kSearchListMax>& list, int count, T* out, int max) {
  int n = std::min(count, max);
  for (int i = 0; i < n; ++i) out[i] = list[static_cast<size_t>(i)];
  return n;
}
}  // namespace

int SearchIpxNetworks(uint32_t* out, int max) {
  ListGuard guard;
  return CopyList(State().lists.scoutIpx, State().lists.scoutIpxCount, out, max);
}
int SearchUserIpxNetworks(uint32_t* out, int max) {
  ListGuard guard;
  return CopyList(State().lists.userIpx, State().lists.userIpxCount, out, max);
}
int SearchUdpAddresses(uint32_t* out, int max) {
  ListGuard guard;
  return CopyList(State().lists.udp, State().lists.udpCount, out, max);
}
int SearchRanges(SearchRange* out, int max) {
  ListGuard guard;
  return CopyList(State().lists.ranges, State().lists.rangeCount, out, max);
}

SOCKET UdpSearchSocket() { return State().udp; }
SOCKET IpxSearchSocket() { return State().ipx; }

}  // namespace rqp

using namespace rqp;

// Prepares a search but sends nothing; SendSearch does that. Can be called again at any time to
// begin anew with other flags. One open socket is enough for success, so a machine without IPX
// still searches over UDP.
BOOL StartSearch(HINSTANCE instance, HWND owner, DWORD flags) {
  SearchState& st = State();
  // A walk still running sends on the socket about to be closed.
  StopAllRangeWalks();
  CloseSocket(st.udp);
  CloseSocket(st.ipx);
  st.instance = instance;
  st.flags = flags;
  const bool udp = flags & kSearchUdp;
  const bool ipx = flags & kSearchIpx;
  ReadSearchLists(flags);
  // The class stays registered from one search to the next, until StopSearch; registering it twice
  // would fail.
  if (udp && (flags & kSearchRanges) && !st.classRegistered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SearchWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kSearchWindowClass;
    st.classRegistered = RegisterClassA(&wc) != 0;
  }
  // Runs alongside the search. The networks it finds are used by sends that come after
  // kMsgScoutDone.
  if (ipx && (flags & kSearchScoutList)) StartScout(owner);
  BuildSearchRequest(st.request, st.productId);
  if (udp) st.udp = OpenSocket(AF_INET, 0, owner);
  if (ipx) st.ipx = OpenSocket(AF_IPX, NSPROTO_IPX + 4, owner);
  return st.udp != INVALID_SOCKET || st.ipx != INVALID_SOCKET;
}

// Sends on the sockets StartSearch opened, IPX before UDP. kMsgSearchSent tells the owner that
// sending is over: at once without a range walk, or from the walk's window when it ends. A search
// of one address returns its result directly and posts no message.
BOOL SendSearch(HWND owner, DWORD flags, uint32_t address) {
  SearchState& st = State();
  bool asked = false;
  bool any = false;
  if (flags & kSearchIpx) {
    asked = true;
    any |= IpxSearch(flags);
  }
  if (flags & kSearchUdp) {
    if (flags & kSearchOneAddress)
      return st.udp != INVALID_SOCKET && SendUdp(st.udp, st.request, ntohl(address), st.udpPort);
    asked = true;
    if (flags & kSearchSecondPort) any |= UdpSearch(flags, kSearchSecondUdpPort);
    any |= UdpSearch(flags, st.udpPort);
    if ((flags & kSearchRanges) && StartRangeWalk(owner, flags)) return TRUE;  // 1076 comes at its end
  }
  ProtocolPostMessage(owner, kMsgSearchSent, 0, 0);
  if (flags & kSearchRanges) return TRUE;
  // True when at least one request went out, or when the flags asked for neither protocol.
  return any || !asked;
}

// Reads one datagram and says whether it is a reply to this search. `further` admits one socket
// beyond the search's own two. The sender and the received length are filled in even when the type
// or product id does not fit, so only the return value tells whether they mean anything.
BOOL ReadSearchReply(HWND, SOCKET socket, LPARAM event, uint8_t* reply, CSockAddr* sender, SOCKET further,
                     int* received) {
  SearchState& st = State();
  if (received) *received = 0;
  if (socket == INVALID_SOCKET || !reply) return FALSE;
  if (socket != st.udp && socket != st.ipx && socket != further) return FALSE;
  if (WSAGETSELECTEVENT(event) != FD_READ || WSAGETSELECTERROR(event) != 0) return FALSE;
  // Cleared first, so that the bytes behind a short reply read as zero.
  std::memset(reply, 0, kSearchReplyStoredSize);
  // Leaves room for the address form of either protocol, since the same call reads both sockets.
  union {
    sockaddr sa;
    uint8_t bytes[32];
  } from{};
  int fromLength = sizeof from;
  int n = recvfrom(socket, reinterpret_cast<char*>(reply), static_cast<int>(kSearchReplyReadSize), 0, &from.sa,
                   &fromLength);
  // The type and the product id take four bytes. A failed recvfrom returns a negative number and
  // ends here too.
  if (n < 4) return FALSE;
  if (received) *received = n;
  if (sender) sender->Assign(&from.sa, fromLength);
  uint16_t type = byte_io::LoadBE<uint16_t>(reply);
  uint16_t id = byte_io::LoadBE<uint16_t>(reply + 2);
  return type == kSearchReplyType && (id == st.productId || IsAcceptedProductId(id));
}

namespace {
struct WalkWindows {
  std::array<HWND, 64> found{};
  size_t count = 0;
};

BOOL CALLBACK CollectWalkWindow(HWND hwnd, LPARAM param) {
  auto* windows = reinterpret_cast<WalkWindows*>(param);
  // One character longer than the class name needs, so that a longer name with the same beginning
  // still shows its next character and does not compare equal.
  char name[sizeof kSearchWindowClass + 1] = {};
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  // Another program's walk is its own.
  if (pid == GetCurrentProcessId() && GetClassNameA(hwnd, name, sizeof name) &&
      lstrcmpiA(name, kSearchWindowClass) == 0 && windows->count < windows->found.size())
    windows->found[windows->count++] = hwnd;
  return TRUE;
}
}  // namespace

// Gathers the windows first and stops them afterwards, so that none is destroyed in the middle of
// the enumeration. The stop message is sent, not posted: it returns after WM_DESTROY has waited
// for the thread, so the collected walks no longer use the socket.
void StopAllRangeWalks() {
  WalkWindows windows;
  EnumWindows(CollectWalkWindow, reinterpret_cast<LPARAM>(&windows));
  for (size_t i = 0; i < windows.count; ++i)
    if (IsWindow(windows.found[i])) SendMessageA(windows.found[i], kMsgWalkStop, 0, 0);
}

// The order matters: walks end before their socket closes, and a window class can be unregistered
// only when none of its windows is left.
void StopSearch() {
  SearchState& st = State();
  StopAllRangeWalks();
  CloseSocket(st.udp);
  CloseSocket(st.ipx);
  if (st.classRegistered) {
    UnregisterClassA(kSearchWindowClass, st.instance);
    st.classRegistered = false;
  }
}

// Asks a single IPX network. It replaces the user's list with that one entry and empties the
// scout's, so later IPX searches cover only this network until the lists are read again.
BOOL SearchIpxNetwork(HINSTANCE instance, HWND owner, uint32_t network) {
  SearchState& st = State();
  CloseSocket(st.udp);
  CloseSocket(st.ipx);
  st.instance = instance;
  {
    ListGuard guard;
    st.lists.userIpxCount = 1;
    st.lists.userIpx[0] = network;
    st.lists.scoutIpxCount = 0;
  }
  BuildSearchRequest(st.request, st.productId);
  st.ipx = OpenSocket(AF_IPX, NSPROTO_IPX + 4, owner);
  if (st.ipx == INVALID_SOCKET) return FALSE;
  return IpxSearch(kSearchIpx | kSearchNoBroadcast);
}

// Uses the sockets and the request of the present search, so one must have been started. `address`
// is in network order; the IPX request needs a node, and without one it is left out.
BOOL SearchOneAddress(BOOL udp, uint32_t address, BOOL ipx, uint32_t network, const uint8_t node[6]) {
  SearchState& st = State();
  bool any = false;
  if (udp && st.udp != INVALID_SOCKET) any |= SendUdp(st.udp, st.request, ntohl(address), st.udpPort);
  if (ipx && st.ipx != INVALID_SOCKET && node) any |= SendIpx(st.ipx, st.request, network, node, st.ipxSocket);
  return any;
}

// The caller owns the socket and closes it. Its replies come to `owner` as kMsgSearchSocket and
// need the socket passed to ReadSearchReply as `further`.
SOCKET OpenUdpSearchSocket(HWND owner) { return OpenSocket(AF_INET, 0, owner); }

// Builds a request of its own, so it works without a started search and leaves the shared request
// as it is.
BOOL SendSearchOnSocket(SOCKET socket, uint32_t address) {
  if (socket == INVALID_SOCKET) return FALSE;
  uint8_t request[kSearchRequestSize];
  BuildSearchRequest(request, State().productId);
  return SendUdp(socket, request, ntohl(address), State().udpPort);
}
