/*
 * Tests file mappings and VirtualAlloc, inside this process and between processes. For the second
 * kind a synchelper child opens, writes or creates a named mapping; mapread hands the text it saw
 * back through the result mapping, where Result picks it up. Where the child must stay alive
 * meanwhile, two events order the steps: the child sets "ready" once its text is in place and
 * leaves after "done" is set. Several checks read GetLastError, which has to happen right after
 * the call they are about.
 */
#include <windows.h>

#include <cstring>
#include <string>

#include "kernel32/tests/child_process.h"

namespace {

using sync_testing::ChildTest;

class MappingTest : public ChildTest {};

TEST_F(MappingTest, NamedMappingIsSharedByTwoProcesses) {
  // The same object is reached below as "shared.mmf" and "Local\shared.mmf": the prefixes do not
  // separate names here.
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, "Global\\shared.mmf");
  ASSERT_NE(map, nullptr);
  // A successful create also sets the last error; this tells a new mapping from one that already
  // existed.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0);  // paging-file memory starts zeroed
  std::strcpy(view, "from the parent");
  ClearResult();
  EXPECT_EQ(Run("synchelper mapread shared.mmf"), 0u);
  EXPECT_EQ(Result(), "from the parent");
  EXPECT_EQ(Run("synchelper mapwrite Local\\shared.mmf \"from the child\""), 0u);
  // mapwrite stores at offset 100, well past the 16 bytes of the parent's text and its terminator,
  // so both texts can be checked in one view.
  EXPECT_STREQ(view + 100, "from the child");
  // A second creator gets the same memory.
  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"shared.mmf");
  ASSERT_NE(second, nullptr);
  // The call succeeds although 4096 is not the size the mapping was made with; only the last error
  // shows that the name was taken.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  auto* other = static_cast<char*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
  EXPECT_STREQ(other, "from the parent");
  EXPECT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_TRUE(UnmapViewOfFile(other));
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(second);
  CloseHandle(map);
}

TEST_F(MappingTest, MappingMadeByAnotherProcessIsOpenedHere) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "ready");
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "done");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("synchelper mapserve Global\\served \"served text\" ready done", &pi));
  // The helper sets ready after copying its text, so the name exists and is filled from here on.
  // The limit of 30 s keeps a failed child from hanging the test.
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
  HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\served");
  ASSERT_NE(map, nullptr);
  // Only after the open above: the child ends once done is set, and without our handle the mapping
  // would end with it.
  SetEvent(done);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  // The creator has ended; the mapping lives on through this handle.
  auto* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "served text");
  // A view keeps it alive after the last handle is closed.
  CloseHandle(map);
  HANDLE reopened = OpenFileMappingA(FILE_MAP_READ, FALSE, "served");
  EXPECT_NE(reopened, nullptr);
  CloseHandle(reopened);
  EXPECT_STREQ(view, "served text");
  EXPECT_TRUE(UnmapViewOfFile(view));
  // With the last view gone nothing holds the mapping, so its name is gone too.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "served"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  for (HANDLE h : {pi.hThread, pi.hProcess, ready, done}) CloseHandle(h);
}

TEST_F(MappingTest, MappingOfAKilledProcessEndsWithIt) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "ready");
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "done");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("synchelper mapserve orphan text ready done", &pi));
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
  // Counted while the child still holds its mapping, so the orphan's memory is included and
  // exactly one object has to disappear.
  size_t before = ShmObjectsOf(platform::MachineTag()).size();
  // done is never set, so the child is killed while it holds the mapping and gets no chance to
  // close anything.
  TerminateProcess(pi.hProcess, 1);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  // The dead holder is dropped when the name is looked up: the name is free, its memory gone.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "orphan"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ShmObjectsOf(platform::MachineTag()).size(), before - 1);
  for (HANDLE h : {pi.hThread, pi.hProcess, ready, done}) CloseHandle(h);
}

TEST_F(MappingTest, ViewsAreChecked) {
  // Three blocks of 65536 bytes, 196608 in all; the offsets and sizes in the table are measured
  // against this.
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 65536, nullptr);
  ASSERT_NE(map, nullptr);
  struct Case {
    const char* name;
    DWORD access;
    DWORD offset;
    SIZE_T bytes;
    DWORD error;  // 0: the view is made
  };
  // An offset must be a multiple of 65536, so 4096 is refused. Size 0 means up to the end. 131072
  // + 65536 is exactly 196608 and fits, one byte more does not, and an offset of 196608 leaves
  // nothing to map.
  const Case kCases[] = {
      {"whole", FILE_MAP_ALL_ACCESS, 0, 0, 0},
      {"second block to the end", FILE_MAP_WRITE, 65536, 0, 0},
      {"last byte", FILE_MAP_READ, 131072, 65536, 0},
      {"copy on write", FILE_MAP_COPY, 0, 100, 0},
      {"unaligned offset", FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
      {"past the end", FILE_MAP_READ, 131072, 65537, ERROR_ACCESS_DENIED},
      {"offset at the end", FILE_MAP_READ, 196608, 0, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    void* p = MapViewOfFile(map, c.access, 0, c.offset, c.bytes);
    if (c.error == 0) {
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(UnmapViewOfFile(p));
    } else {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // Views of one mapping see each other's writes; a copy-on-write view keeps its own.
  auto* a = static_cast<char*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
  auto* b = static_cast<char*>(MapViewOfFile(map, FILE_MAP_READ, 0, 65536, 0));
  auto* copy = static_cast<char*>(MapViewOfFile(map, FILE_MAP_COPY, 0, 0, 0));
  a[65536] = 'x';
  // b starts at offset 65536 of the mapping, so its first byte is a[65536].
  EXPECT_EQ(b[0], 'x');
  copy[0] = 'c';
  // The write through copy went to a private page, so the shared byte is still zero.
  EXPECT_EQ(a[0], 0);
  // Only the address that MapViewOfFile returned ends a view; an address inside it is refused and
  // the view stays.
  EXPECT_FALSE(UnmapViewOfFile(a + 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  for (char* p : {a, b, copy}) EXPECT_TRUE(UnmapViewOfFile(p));
  // The view was already ended in the loop above, so a second unmap fails.
  EXPECT_FALSE(UnmapViewOfFile(a));
  CloseHandle(map);

  HANDLE readOnly = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
  // The protection of the mapping limits its views: a read-only one gives no writable view.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  void* r = MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(r, nullptr);
  UnmapViewOfFile(r);
  CloseHandle(readOnly);

  // Without a file there is nothing to take the size from, so zero is an error here, while a
  // file-backed mapping accepts it.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "empty"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(0x7FF0), FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A mapping is not waitable.
  HANDLE unnamed = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  EXPECT_EQ(WaitForSingleObject(unnamed, 0), WAIT_FAILED);
  CloseHandle(unnamed);
}

#if __has_include("kernel32/io_object.h")
TEST_F(MappingTest, FileBackedMappingIsTheFile) {
  WriteHostFile("C:\\Data\\map.bin", "0123456789");
  HANDLE file = CreateFileA("C:\\Data\\map.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Size 0 takes the size of the file, 10 bytes at this point.
  HANDLE map = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, "Global\\file.map");
  ASSERT_NE(map, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The length is given because the file holds no terminator.
  EXPECT_EQ(std::string(view, 10), "0123456789");
  view[0] = 'X';
  EXPECT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_EQ(ReadHostFile("C:\\Data\\map.bin"), "X123456789");
  // Another process finds the file's mapping by name.
  ClearResult();
  // mapread expects zero-terminated text; the rest of the file's last page reads as zeros, which
  // ends the string after 10 characters.
  EXPECT_EQ(Run("synchelper mapread Global\\file.map"), 0u);
  EXPECT_EQ(Result(), "X123456789");
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(map);

  // A larger mapping grows the file.
  HANDLE larger = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
  ASSERT_NE(larger, nullptr);
  // The file has its new size as soon as the mapping is created, before any view is made.
  EXPECT_EQ(ReadHostFile("C:\\Data\\map.bin").size(), 65536u);
  CloseHandle(larger);
  CloseHandle(file);

  HANDLE readOnly = CreateFileA("C:\\Data\\map.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  // The handle lacks GENERIC_WRITE, so a writable mapping over it is refused.
  EXPECT_EQ(CreateFileMappingA(readOnly, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // 1 << 20 is 1048576 bytes, more than the file's 65536; the file would have to grow, which a
  // read-only mapping cannot do.
  EXPECT_EQ(CreateFileMappingA(readOnly, nullptr, PAGE_READONLY, 0, 1 << 20, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE reader = CreateFileMappingA(readOnly, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  auto* text = static_cast<const char*>(MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(text, nullptr);
  // The X written through the first view is still there after the file was grown.
  EXPECT_EQ(text[0], 'X');
  UnmapViewOfFile(text);
  CloseHandle(reader);
  CloseHandle(readOnly);

  WriteHostFile("C:\\Data\\empty.bin", "");
  HANDLE empty = CreateFileA("C:\\Data\\empty.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  // Size 0 asks for the file's own size, which is zero too, so there is nothing to map.
  EXPECT_EQ(CreateFileMappingA(empty, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  CloseHandle(empty);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A valid handle of the wrong kind gives the same error as an invalid one.
  EXPECT_EQ(CreateFileMappingA(event, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}
#endif

TEST_F(MappingTest, VirtualMemory) {
  auto* p = static_cast<char*>(VirtualAlloc(nullptr, 3 * 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(p, nullptr);
  // Only the middle one of the three reserved pages is committed. The address is already on a page
  // boundary, so it comes back unchanged.
  EXPECT_EQ(VirtualAlloc(p + 4096, 4096, MEM_COMMIT, PAGE_READWRITE), p + 4096);
  p[4096] = 1;
  // Committed memory starts zeroed, so the neighbour of the byte just written is 0.
  EXPECT_EQ(p[4097], 0);
  EXPECT_TRUE(VirtualFree(p + 4096, 4096, MEM_DECOMMIT));
  // MEM_RELEASE frees a whole reservation and demands size 0. The refused call leaves the
  // reservation as it was, so the release with size 0 still succeeds.
  EXPECT_FALSE(VirtualFree(p, 4096, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  auto* q = static_cast<char*>(VirtualAlloc(nullptr, 100, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(q, nullptr);
  // The last byte asked for; the allocation itself is rounded up to whole pages.
  q[99] = 5;
  EXPECT_TRUE(VirtualFree(q, 0, MEM_RELEASE));
}

}  // namespace
