// The group-membership test and the token: both answer from the machine's administrator setting.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "testing/machine_fixture.h"

namespace {

// Fixture for the tests below. Configure, which the tests call to change user, version and names,
// is inherited from MachineTest.
class Security : public testing_support::MachineTest {
 protected:
  // The caller owns the returned SID and must release it with FreeSid. The check inside is an
  // EXPECT because ASSERT cannot be used in a function that returns a value, so a failure still
  // returns the null SID.
  static PSID Admins() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    // The count of 2 covers the domain and alias numbers, giving S-1-5-32-544; the six zeros after
    // them are not part of the SID.
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid));
    return sid;
  }
};

// Runs both settings in one process, so the membership check and a newly opened token must follow
// each change of the setting.
TEST_F(Security, MembershipAndTokenGroupsFollowTheMachine) {
  for (bool admin : {true, false}) {
    SCOPED_TRACE(admin ? "administrator" : "standard user");
    Configure([&](platform::MachineSettings& s) { s.isAdmin = admin; });
    PSID admins = Admins();
    // Neither TRUE nor FALSE, so the comparison below passes only if the call really wrote a
    // result.
    BOOL member = 2;
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_EQ(member, admin ? TRUE : FALSE);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // A process token is a primary token, which the check does not take.
    EXPECT_FALSE(CheckTokenMembership(token, admins, &member));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_IMPERSONATION_TOKEN));
    DWORD need = 0;
    SetLastError(0);
    // A size query: with no buffer the call must fail and report in need the bytes required.
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // TOKEN_GROUPS has room for one group entry but not for the SID it points to, so a usable
    // answer is larger. This is an ASSERT because need sizes the buffer below.
    ASSERT_GT(need, sizeof(TOKEN_GROUPS));
    std::vector<BYTE> buf(need);
    DWORD got = 0;
    // One byte short must fail too and again report the full size rather than a partial one.
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, buf.data(), need - 1, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(got, need);
    ASSERT_TRUE(GetTokenInformation(token, TokenGroups, buf.data(), need, &got));
    const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(buf.data());
    bool adminEnabled = false;
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      // The SID pointers lead back into the caller's buffer. Both ends of each SID are checked, so
      // releasing the buffer releases everything.
      const BYTE* sid = static_cast<const BYTE*>(groups->Groups[i].Sid);
      EXPECT_GE(sid, buf.data());
      EXPECT_LE(sid + GetLengthSid(groups->Groups[i].Sid), buf.data() + buf.size())
          << "SIDs lie in the buffer";
      // Presence alone is not membership: the group has to be enabled as well. A standard user may
      // therefore lack the group or hold it disabled.
      if (EqualSid(groups->Groups[i].Sid, admins) &&
          (groups->Groups[i].Attributes & SE_GROUP_ENABLED))
        adminEnabled = true;
    }
    EXPECT_EQ(adminEnabled, admin);
    // FreeSid returns null on success.
    EXPECT_EQ(FreeSid(admins), nullptr);
    EXPECT_TRUE(CloseHandle(token));
  }
}

// The first checks rely on the fixture starting with a version before Vista and an administrator;
// only the version is changed before the elevated token is expected.
TEST_F(Security, TokenInformationClasses) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token));
  BYTE buf[256];
  DWORD got = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf, sizeof buf, &got));
  const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(buf);
  EXPECT_TRUE(IsValidSid(user->User.Sid));
  BOOL member = FALSE;
  // The user's own SID counts as a membership, although it is not a group.
  ASSERT_TRUE(CheckTokenMembership(nullptr, user->User.Sid, &member));
  EXPECT_TRUE(member);
  // Elevation is known from Vista on.
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, TokenElevation, buf, sizeof buf, &got));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The token stays open across the change, so the same handle must now answer the class it
  // refused above.
  Configure([](platform::MachineSettings& s) { s.version = platform::WindowsVersion::Vista; });
  ASSERT_TRUE(GetTokenInformation(token, TokenElevation, buf, sizeof buf, &got));
  EXPECT_EQ(got, sizeof(TOKEN_ELEVATION));
  EXPECT_EQ(reinterpret_cast<TOKEN_ELEVATION*>(buf)->TokenIsElevated, 1u);

  LUID luid{};
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &luid));
  EXPECT_EQ(luid.LowPart, 19u);
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SUCH_PRIVILEGE));
  // One entry, reused by the three adjustments below; the last of them first replaces its LUID.
  TOKEN_PRIVILEGES tp{1, {{luid, SE_PRIVILEGE_ENABLED}}};
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
  // AdjustTokenPrivileges returns TRUE even when it could not assign a privilege, so the last
  // error carries the real outcome.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  // A standard user holds the shutdown privilege but not the debug privilege.
  Configure([](platform::MachineSettings& s) { s.isAdmin = false; });
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  // The lower-case spelling checks that privilege names are looked up without regard to case.
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "sedebugprivilege", &tp.Privileges[0].Luid));
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ALL_ASSIGNED));
  CloseHandle(token);

  // A token opened without TOKEN_QUERY cannot be queried; threads have no token of their own.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  EXPECT_FALSE(GetTokenInformation(token, TokenGroups, buf, sizeof buf, &got));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(token);
  HANDLE threadToken = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x7770), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Security, SidRules) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID a = nullptr, b = nullptr, c = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &a));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 9, 9, 9, 9, 9, 9, &b));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 545, 0, 0, 0, 0, 0, 0, &c));
  EXPECT_TRUE(EqualSid(a, b)) << "only the counted sub-authorities matter";
  EXPECT_FALSE(EqualSid(a, c));
  // 8 bytes of revision, count and authority plus 2 sub-authorities of 4 bytes each make 16.
  EXPECT_EQ(GetLengthSid(a), 16u);
  PSID bad = nullptr;
  // A SID made by this call has 1 to 8 sub-authorities, so the counts 0 and 9 on either side must
  // be refused.
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 0, 0, 0, 0, 0, 0, 0, 0, 0, &bad));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &bad));
  BOOL member = FALSE;
  ASSERT_TRUE(CheckTokenMembership(nullptr, c, &member));
  EXPECT_TRUE(member) << "every user is in Users";
  FreeSid(a);
  FreeSid(b);
  FreeSid(c);
}

TEST_F(Security, AccountNamesSizeProtocol) {
  Configure([](platform::MachineSettings& s) {
    s.userName = "Operator";
    s.computerName = "LABELPC";
  });
  struct Case {
    const char* name;
    bool user;
    bool wide;
  };
  const Case kCases[] = {{"GetUserNameA", true, false},
                         {"GetUserNameW", true, true},
                         {"GetComputerNameA", false, false},
                         {"GetComputerNameW", false, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Gives the four functions one signature, so a single sequence of checks covers them all.
    auto call = [&](void* buf, DWORD* size) -> BOOL {
      if (c.user)
        return c.wide ? GetUserNameW(static_cast<LPWSTR>(buf), size)
                      : GetUserNameA(static_cast<LPSTR>(buf), size);
      return c.wide ? GetComputerNameW(static_cast<LPWSTR>(buf), size)
                    : GetComputerNameA(static_cast<LPSTR>(buf), size);
    };
    // "Operator" has 8 characters and "LABELPC" 7, both without the terminator.
    const DWORD length = c.user ? 8 : 7;
    char16_t buf[32] = {};
    DWORD size = length;  // one short: no room for the terminator
    EXPECT_FALSE(call(buf, &size));
    EXPECT_EQ(GetLastError(), DWORD(c.user ? ERROR_INSUFFICIENT_BUFFER : ERROR_BUFFER_OVERFLOW));
    // The size needed includes the terminator for both functions: 9 for the user and 8 for the
    // computer.
    EXPECT_EQ(size, length + 1);
    size = 32;
    ASSERT_TRUE(call(buf, &size));
    // GetUserName counts the terminator on success, GetComputerName does not.
    EXPECT_EQ(size, c.user ? length + 1 : length);
    if (c.wide) {
      EXPECT_EQ(std::u16string(buf), c.user ? u"Operator" : u"LABELPC");
    } else {
      EXPECT_STREQ(reinterpret_cast<char*>(buf), c.user ? "Operator" : "LABELPC");
    }
  }
}

}  // namespace
