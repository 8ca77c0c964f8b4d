// System messages whose lParam points to a block, sent to a window of another process: the block
// arrives whole in the receiver's memory; posting one fails, as on Windows; a broadcast reaches
// top-level windows of other processes and a query can be refused.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace {

using namespace testing_support;
using window_testing::WindowTest;

// Has to compute the same as BlockHash in the helper program. That one hashes as many bytes as the
// block's size field says and this one the whole vector, so the results agree only if the size
// field equals the vector's length and each byte arrived.
LRESULT BlockHash(const std::vector<unsigned char>& block) {
  uint32_t h = 2166136261u;
  for (unsigned char c : block) h = (h ^ c) * 16777619u;
  return static_cast<LRESULT>(h & 0x7FFFFFFF);
}

// A DEV_BROADCAST_DEVICEINTERFACE_W naming `name`.
std::vector<unsigned char> InterfaceBlock(const std::u16string& name) {
  // Counted from the name's offset, not from sizeof, because the structure already contains one
  // character and may end in padding. For the five characters of \\?\x this is 28 + 6 * 2 = 40
  // bytes, with the terminator.
  size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
  std::vector<unsigned char> block(size, 0);
  DEV_BROADCAST_DEVICEINTERFACE_W head{};
  head.dbcc_size = static_cast<DWORD>(size);
  head.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  head.dbcc_classguid = {0x3AE89DC1, 0xD2E6, 0x11D2, {0x85, 0x41, 0x00, 0xE0, 0x29, 0x0C, 0x0D, 0x32}};
  // Copies only what lies before the name; the name and its terminator follow at their own offset.
  std::memcpy(block.data(), &head, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
  std::memcpy(block.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), name.c_str(),
              (name.size() + 1) * sizeof(WCHAR));
  return block;
}

// The size is exact, without padding: "COM3" takes 12 + 4 + 1 = 17 bytes, so odd lengths are
// covered as well.
std::vector<unsigned char> PortBlock(const std::string& name) {
  std::vector<unsigned char> block(offsetof(DEV_BROADCAST_PORT_A, dbcp_name) + name.size() + 1, 0);
  DEV_BROADCAST_HDR head{static_cast<DWORD>(block.size()), DBT_DEVTYP_PORT, 0};
  std::memcpy(block.data(), &head, sizeof head);
  std::memcpy(block.data() + offsetof(DEV_BROADCAST_PORT_A, dbcp_name), name.c_str(), name.size() + 1);
  return block;
}

// Runs the helper program in its serve mode as the receiving process. Each test sends to server_
// and judges what arrived by the returned hash, since it cannot look into the other process's
// memory.
class SentBlockTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(Start("serve BlockServer \"Block Server\"", &pi_));
    WindowQuery q;
    q.className = "BlockServer";
    // The process id keeps the search from settling on a window of the same class in another
    // process.
    q.pid = pi_.dwProcessId;
    // CreateProcessA returns before the helper has created its window, so the test has to wait for
    // it.
    server_ = WaitForWindow(q);
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    // Still null when the helper did not start; then there is nothing to stop or close.
    if (pi_.hProcess) {
      // Ends the helper's loop with exit code 0. Its exit is awaited before the machine is taken
      // down.
      PostMessageA(server_, WM_USER + 4, 0, 0);
      PumpUntilExit(pi_.hProcess);
      CloseHandle(pi_.hThread);
      CloseHandle(pi_.hProcess);
    }
    WindowTest::TearDown();
  }
  PROCESS_INFORMATION pi_{};
  HWND server_ = nullptr;
};

TEST_F(SentBlockTest, TheBlockArrivesWholeInTheOtherProcess) {
  std::u16string longName = u"\\\\?\\usb#vid_f0e1&pid_2001#";
  // Makes 1826 characters and so a block of 28 + 1827 * 2 = 3682 bytes, large but below the 4097
  // refused in the next test.
  longName.append(1800, u'x');
  struct Case {
    const char* name;
    WPARAM event;
    std::vector<unsigned char> block;
  };
  // Sizes and layouts differ on purpose. The bare header is spelled out in little-endian bytes:
  // size 12, type 6, reserved 0.
  const Case kCases[] = {
      {"interface arrival", DBT_DEVICEARRIVAL,
       InterfaceBlock(u"\\\\?\\usb#vid_f0e1&pid_2001#sn01#{3ae89dc1-d2e6-11d2-8541-00e0290c0d32}")},
      {"interface removal", DBT_DEVICEREMOVECOMPLETE, InterfaceBlock(u"\\\\?\\x")},
      {"a long name", DBT_DEVICEARRIVAL, InterfaceBlock(longName)},
      {"a port", DBT_DEVICEARRIVAL, PortBlock("COM3")},
      {"a bare header", DBT_CUSTOMEVENT, std::vector<unsigned char>{12, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy goes out, so that c.block stays as the reference for the hash and for the check that
    // the sender's bytes were not changed.
    std::vector<unsigned char> sent = c.block;
    LRESULT r = SendMessageW(server_, WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(sent.data()));
    EXPECT_EQ(r, BlockHash(c.block));
    DWORD_PTR result = 0;
    // The same delivery through the call with a timeout, which hands the answer back through
    // result instead of the return value.
    ASSERT_TRUE(SendMessageTimeoutW(server_, WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(sent.data()),
                                    SMTO_ABORTIFHUNG, 20000, &result));
    EXPECT_EQ(static_cast<LRESULT>(result), BlockHash(c.block));
    EXPECT_EQ(sent, c.block);  // the sender's block is its own
  }
  // An event without a block passes its lParam as it is.
  EXPECT_EQ(SendMessageW(server_, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), 7);
}

TEST_F(SentBlockTest, ABlockIsOnlySentAndMustBeWellFormed) {
  std::vector<unsigned char> block = InterfaceBlock(u"\\\\?\\usb#vid_f0e1&pid_2001#sn01");
  LPARAM l = reinterpret_cast<LPARAM>(block.data());
  // The receiver would read it after the sender moved on.
  SetLastError(0);
  // All three calls return without waiting for the receiver, so each must refuse a block with the
  // same error.
  EXPECT_FALSE(PostMessageW(server_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, l));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MESSAGE_SYNC_ONLY));
  EXPECT_FALSE(SendNotifyMessageW(server_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, l));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MESSAGE_SYNC_ONLY));
  EXPECT_FALSE(PostThreadMessageW(GetWindowThreadProcessId(server_, nullptr), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, l));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MESSAGE_SYNC_ONLY));
  // With lParam 0 there is no block to carry, and the same message may be posted.
  EXPECT_TRUE(PostMessageW(server_, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0));

  struct Case {
    const char* name;
    DWORD size;
  };
  // The header alone takes 12 bytes, so a size of 8 cannot be right; 4097 is the upper bound's
  // counterpart.
  const Case kBad[] = {{"shorter than its header", 8}, {"larger than a message carries", 4097}};
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.name);
    // Never smaller than the header, so copying head stays inside the buffer even when the claimed
    // size is 8.
    std::vector<unsigned char> bad(std::max<size_t>(c.size, sizeof(DEV_BROADCAST_HDR)), 0);
    DEV_BROADCAST_HDR head{c.size, DBT_DEVTYP_DEVICEINTERFACE, 0};
    std::memcpy(bad.data(), &head, sizeof head);
    // An answer of 0 could also come from a window, so the error code decides, and it must not be
    // left over from an earlier call.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(server_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(bad.data())), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // The window still answers.
  EXPECT_EQ(SendMessageW(server_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, l), BlockHash(block));
}

TEST_F(SentBlockTest, BroadcastReachesTopLevelWindowsOfOtherProcessesAndAQueryCanBeDenied) {
  std::vector<unsigned char> block = PortBlock("COM4");
  // Passed by address: it names the kinds of recipients going in and is read back after the call.
  DWORD recipients = BSM_APPLICATIONS;
  EXPECT_GT(BroadcastSystemMessageW(BSF_FORCEIFHUNG, &recipients, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                                    reinterpret_cast<LPARAM>(block.data())),
            0);
  EXPECT_EQ(recipients, DWORD(BSM_APPLICATIONS));
  // The helper refuses every removal query; without the query flag the answers are not read.
  EXPECT_EQ(BroadcastSystemMessageW(BSF_QUERY, nullptr, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                                    reinterpret_cast<LPARAM>(block.data())),
            0);
  EXPECT_GT(BroadcastSystemMessageW(0, nullptr, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                                    reinterpret_cast<LPARAM>(block.data())),
            0);
  // A posted broadcast meets the same rule as PostMessageW: the block cannot outlive the call, so
  // the result is -1.
  EXPECT_EQ(BroadcastSystemMessageW(BSF_POSTMESSAGE, nullptr, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                                    reinterpret_cast<LPARAM>(block.data())),
            -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MESSAGE_SYNC_ONLY));
  // A query needs the answers and a post does not wait for them, so the two flags exclude each
  // other even without a block.
  EXPECT_EQ(BroadcastSystemMessageW(BSF_QUERY | BSF_POSTMESSAGE, nullptr, WM_USER, 0, 0), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
