// SIDs, the process token and the account names. Every process of a machine runs as its one
// user; the token's groups follow the machine's isAdmin setting, so the group-membership test
// and the registry's access checks give the same answer.
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel32/handles.h"
#include "kernel32/machine.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"

namespace platform {
namespace {

// Builds SIDs, the token's groups and privileges and the account names from constants and the
// machine's settings, and serves them through the Win32 calls at the end. A token object holds
// nothing but the access mask it was opened with; TokenOf checks handle and mask, and the answer
// is then computed afresh from Machine(). CheckTokenMembership and the TokenGroups query both go
// through TokenGroupsOfMachine, so they cannot disagree. Variable-sized results are measured
// before the buffer is written, so a caller can ask for the size, allocate and call again.
constexpr BYTE kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
constexpr BYTE kWorldAuthority[6] = {0, 0, 0, 0, 0, 1};

// The machine's user: S-1-5-21-<machine>-1000, the same SID that names its key under HKEY_USERS.
constexpr DWORD kUserSubAuthorities[] = {21, 1844237615, 1957994488, 725345543, 1000};

// What a token handle refers to. It carries no user, groups or privilege state, so two tokens
// differ only in the access they grant.
class TokenObject : public KernelObject {
 public:
  explicit TokenObject(DWORD access) : access_(access) {}
  DWORD Access() const { return access_; }

 private:
  // The mask exactly as the opener asked for it; TokenOf tests it on later calls, not
  // OpenProcessToken.
  DWORD access_;
};

// Lays out a SID as bytes: revision, count, six authority bytes, then four bytes for each
// sub-authority. One sub-authority gives 8 + 4 = 12 bytes, and the user's five give 28. The length
// is thus a multiple of 4, which keeps SIDs packed one after another aligned for their DWORDs.
std::vector<BYTE> MakeSid(const BYTE (&authority)[6], std::initializer_list<DWORD> subs) {
  std::vector<BYTE> sid(8 + 4 * subs.size());
  sid[0] = SID_REVISION;
  sid[1] = static_cast<BYTE>(subs.size());
  // The authority is stored with its most significant byte first, so it is copied as bytes; the
  // sub-authorities below go in as native DWORDs.
  std::memcpy(&sid[2], authority, 6);
  size_t i = 8;
  for (DWORD s : subs) {
    std::memcpy(&sid[i], &s, 4);
    i += 4;
  }
  return sid;
}

std::vector<BYTE> UserSid() {
  const auto& s = kUserSubAuthorities;
  return MakeSid(kNtAuthority, {s[0], s[1], s[2], s[3], s[4]});
}

struct Group {
  std::vector<BYTE> sid;
  DWORD attributes;
};

// The groups of the machine's user. Administrators is present either way, as on Windows, but
// enabled only for an administrator (a standard user's token does not have it at all).
std::vector<Group> TokenGroupsOfMachine() {
  // The flags of a group that is switched on and cannot be switched off. CheckTokenMembership
  // looks at SE_GROUP_ENABLED alone.
  constexpr DWORD kOn = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
  std::vector<Group> groups;
  groups.push_back({MakeSid(kWorldAuthority, {SECURITY_WORLD_RID}), kOn});
  // By this test a standard user's list simply lacks the entry: five groups for an administrator,
  // four otherwise. CheckTokenMembership then answers FALSE for Administrators because it finds no
  // match.
  if (Machine().isAdmin)
    groups.push_back({MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}),
                      kOn | SE_GROUP_OWNER});
  groups.push_back(
      {MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}), kOn});
  groups.push_back({MakeSid(kNtAuthority, {SECURITY_INTERACTIVE_RID}), kOn});
  groups.push_back({MakeSid(kNtAuthority, {SECURITY_AUTHENTICATED_USER_RID}), kOn});
  return groups;
}

// Reads just the first two bytes, as a SID does not carry the size of its buffer. A count of 0
// passes, and so does one up to SID_MAX_SUB_AUTHORITIES.
bool ValidSid(const void* p) {
  if (!p) return false;
  const BYTE* b = static_cast<const BYTE*>(p);
  return b[0] == SID_REVISION && b[1] <= SID_MAX_SUB_AUTHORITIES;
}

// Trusts the count byte, so the caller must have had ValidSid accept the pointer first.
size_t SidLength(const void* p) { return 8 + 4 * static_cast<const BYTE*>(p)[1]; }

bool SidEquals(const void* a, const void* b) {
  // The order matters: both SIDs must be valid before SidLength reads their counts, and the
  // lengths must agree before memcmp, or it could read past the shorter one.
  return ValidSid(a) && ValidSid(b) && SidLength(a) == SidLength(b) &&
         std::memcmp(a, b, SidLength(a)) == 0;
}

// The pseudo-handle of the current process is the constant -1, not an entry made by InsertHandle,
// so it has to be recognised before the handle lookup.
bool IsCurrentProcess(HANDLE h) { return h == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

// One row serves both directions: LookupPrivilege goes from name to LUID, and Holds goes from LUID
// to whether the user has it. A new privilege needs a row here for either to know it.
struct Privilege {
  const char* name;
  DWORD luid;
  bool everyUser;  // held by a standard user too, not only by administrators
};
// The privileges of a workstation's users, with the LUIDs Windows gives them.
constexpr Privilege kPrivileges[] = {
    {"SeShutdownPrivilege", 19, true},      {"SeChangeNotifyPrivilege", 23, true},
    {"SeUndockPrivilege", 25, true},        {"SeIncreaseWorkingSetPrivilege", 33, true},
    {"SeTimeZonePrivilege", 34, true},      {"SeDebugPrivilege", 20, false},
    {"SeBackupPrivilege", 17, false},       {"SeRestorePrivilege", 18, false},
    {"SeLoadDriverPrivilege", 10, false},   {"SeSystemtimePrivilege", 12, false},
    {"SeTakeOwnershipPrivilege", 9, false}, {"SeSecurityPrivilege", 8, false},
};

// A LUID that is not in the table and one reserved for administrators both give false. For a
// standard user 23 is held and 20 is not; with isAdmin set both are.
bool Holds(const LUID& luid) {
  for (const Privilege& p : kPrivileges)
    if (luid.HighPart == 0 && luid.LowPart == p.luid) return p.everyUser || Machine().isAdmin;
  return false;
}

BOOL LookupPrivilege(const std::string& name, PLUID luid) {
  if (!luid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Finding a name says nothing about holding it: a standard user can look up SeDebugPrivilege and
  // learns only from AdjustTokenPrivileges that it is not held.
  for (const Privilege& p : kPrivileges) {
    if (NamesEqual(p.name, name)) {
      luid->LowPart = p.luid;
      luid->HighPart = 0;
      return TRUE;
    }
  }
  SetLastError(ERROR_NO_SUCH_PRIVILEGE);
  return FALSE;
}

// The gate for calls that take a token handle. It sets the last error itself, so callers just
// return FALSE on null: ERROR_INVALID_HANDLE when the handle is not a token, ERROR_ACCESS_DENIED
// when the token lacks a needed right.
std::shared_ptr<TokenObject> TokenOf(HANDLE h, DWORD needed) {
  auto token = LookupHandleAs<TokenObject>(h);
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Each bit of `needed` must have been granted; testing for a nonzero result would let a partial
  // match through.
  if ((token->Access() & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return token;
}

// Token information is a header with pointers into the SIDs that follow it in the same buffer.
BOOL FillTokenInformation(TOKEN_INFORMATION_CLASS cls, LPVOID buffer, DWORD length,
                          PDWORD returnLength) {
  std::vector<Group> groups;
  size_t header = 0;
  // First pass: works out the size of the fixed part and gathers the SIDs to follow it. The buffer
  // is not touched until the total is known.
  switch (cls) {
    case TokenUser:
      groups.push_back({UserSid(), 0});
      header = sizeof(TOKEN_USER);
      break;
    case TokenGroups:
      groups = TokenGroupsOfMachine();
      header = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
      break;
    case TokenPrivileges:
      header = offsetof(TOKEN_PRIVILEGES, Privileges) + 2 * sizeof(LUID_AND_ATTRIBUTES);
      break;
    case TokenElevation:
    case TokenElevationType:
      // Kept by Windows from Vista on.
      if (Machine().version != WindowsVersion::Vista) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      header = sizeof(DWORD);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // With 8-byte pointers TokenUser needs 16 + 28 = 44 bytes. TokenGroups for an administrator
  // needs 8 + 5 * 16 = 88 for the header and 12 + 16 + 16 + 12 + 12 = 68 for the SIDs, 156 in all.
  size_t need = header;
  for (const Group& g : groups) need += g.sid.size();
  if (!returnLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *returnLength = static_cast<DWORD>(need);
  // The needed size has been stored by now, so a call with a null buffer and length 0 works as a
  // size query, though it returns FALSE.
  if (!buffer || length < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* out = static_cast<BYTE*>(buffer);
  // Fields not set below rely on this zeroing: the HighPart of both LUIDs, and the Attributes of
  // the first privilege, where zero means disabled.
  std::memset(out, 0, need);
  BYTE* sids = out + header;
  // Appends one SID to the tail and points the entry at it. `sids` moves on with each call, so the
  // tail must be filled in step with the sizes summed above. The pointers refer into the caller's
  // buffer and go stale if its bytes are copied elsewhere.
  auto place = [&](const Group& g, SID_AND_ATTRIBUTES* entry) {
    std::memcpy(sids, g.sid.data(), g.sid.size());
    entry->Sid = sids;
    entry->Attributes = g.attributes;
    sids += g.sid.size();
  };
  switch (cls) {
    case TokenUser:
      place(groups[0], &reinterpret_cast<TOKEN_USER*>(out)->User);
      break;
    case TokenGroups: {
      auto* tg = reinterpret_cast<TOKEN_GROUPS*>(out);
      tg->GroupCount = static_cast<DWORD>(groups.size());
      SID_AND_ATTRIBUTES* entries =
          reinterpret_cast<SID_AND_ATTRIBUTES*>(out + offsetof(TOKEN_GROUPS, Groups));
      for (size_t i = 0; i < groups.size(); ++i) place(groups[i], &entries[i]);
      break;
    }
    case TokenPrivileges: {
      auto* tp = reinterpret_cast<TOKEN_PRIVILEGES*>(out);
      tp->PrivilegeCount = 2;
      LUID_AND_ATTRIBUTES* p =
          reinterpret_cast<LUID_AND_ATTRIBUTES*>(out + offsetof(TOKEN_PRIVILEGES, Privileges));
      p[0].Luid.LowPart = 19;  // SeShutdownPrivilege, held but off until adjusted
      p[1].Luid.LowPart = 23;  // SeChangeNotifyPrivilege
      p[1].Attributes = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;
      break;
    }
    case TokenElevation:
      reinterpret_cast<TOKEN_ELEVATION*>(out)->TokenIsElevated = Machine().isAdmin ? 1 : 0;
      break;
    case TokenElevationType: {
      DWORD type = Machine().isAdmin ? TokenElevationTypeFull : TokenElevationTypeDefault;
      std::memcpy(out, &type, sizeof type);
      break;
    }
    default:
      break;
  }
  return TRUE;
}

// Sizes are in characters, terminator included on input. On success the user-name calls report it
// too and the computer-name calls do not: "PC" needs room for 3, and comes back as 3 for the
// former and 2 for the latter. A short or null buffer gets the needed count and the caller's
// choice of error.
template <class Char>
BOOL CopyAccountName(const std::basic_string<Char>& name, Char* buffer, LPDWORD size,
                     bool countsTerminatorOnSuccess, DWORD shortError) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD need = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < need) {
    *size = need;
    SetLastError(shortError);
    return FALSE;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = 0;
  *size = countsTerminatorOnSuccess ? need : need - 1;
  return TRUE;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

WINADVAPI BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                               BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                               DWORD nSubAuthority1, DWORD nSubAuthority2,
                                               DWORD nSubAuthority3, DWORD nSubAuthority4,
                                               DWORD nSubAuthority5, DWORD nSubAuthority6,
                                               DWORD nSubAuthority7, PSID* pSid) {
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Collected in an array so that the first nSubAuthorityCount of them can be copied in one go;
  // arguments beyond the count are ignored.
  const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                         nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
  size_t size = 8 + 4 * nSubAuthorityCount;
  // Must stay a BYTE array from new[], since FreeSid releases it with delete[]. Two
  // sub-authorities take 8 + 4 * 2 = 16 bytes.
  BYTE* sid = new (std::nothrow) BYTE[size];
  if (!sid) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  sid[0] = SID_REVISION;
  sid[1] = nSubAuthorityCount;
  std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
  std::memcpy(sid + 8, subs, 4 * nSubAuthorityCount);
  *pSid = sid;
  return TRUE;
}

WINADVAPI PVOID WINAPI FreeSid(PSID pSid) {
  // Deleting null does nothing, so a null SID is accepted. The null result lets callers clear
  // their pointer in the same statement.
  delete[] static_cast<BYTE*>(pSid);
  return nullptr;
}

WINADVAPI BOOL WINAPI IsValidSid(PSID pSid) { return ValidSid(pSid) ? TRUE : FALSE; }

WINADVAPI DWORD WINAPI GetLengthSid(PSID pSid) {
  return ValidSid(pSid) ? static_cast<DWORD>(SidLength(pSid)) : 0;
}

WINADVAPI BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  // A FALSE result leaves ERROR_SUCCESS behind, for SIDs that differ and for invalid ones alike.
  SetLastError(ERROR_SUCCESS);
  return SidEquals(pSid1, pSid2) ? TRUE : FALSE;
}

WINADVAPI BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
  if (!IsMember || !ValidSid(SidToCheck)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Tokens opened here are primary tokens; only the caller's own (NULL) is checked.
  if (TokenHandle) {
    if (!TokenOf(TokenHandle, TOKEN_QUERY)) return FALSE;
    SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
    return FALSE;
  }
  *IsMember = FALSE;
  // The temporary vector lives until the whole condition has been evaluated, so its data pointer
  // holds for the comparison.
  if (SidEquals(SidToCheck, UserSid().data())) *IsMember = TRUE;
  for (const Group& g : TokenGroupsOfMachine())
    if ((g.attributes & SE_GROUP_ENABLED) && SidEquals(SidToCheck, g.sid.data())) *IsMember = TRUE;
  return TRUE;
}

WINADVAPI BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess,
                                       PHANDLE TokenHandle) {
  if (!TokenHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Every process of the machine runs as the same user, so any process handle has this token.
  if (!IsCurrentProcess(ProcessHandle) && !LookupHandle(ProcessHandle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The requested access is recorded without being judged; a token opened without TOKEN_QUERY is
  // refused later, in GetTokenInformation.
  auto token = std::shared_ptr<TokenObject>(new (std::nothrow) TokenObject(DesiredAccess));
  if (!token) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HANDLE h = InsertHandle(token);
  if (!h) return FALSE;
  *TokenHandle = h;
  return TRUE;
}

// No thread has a token of its own here. ERROR_NO_TOKEN is the answer on which callers commonly
// fall back to OpenProcessToken.
WINADVAPI BOOL WINAPI OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE TokenHandle) {
  if (TokenHandle) *TokenHandle = nullptr;
  SetLastError(ERROR_NO_TOKEN);
  return FALSE;
}

WINADVAPI BOOL WINAPI GetTokenInformation(HANDLE TokenHandle,
                                          TOKEN_INFORMATION_CLASS TokenInformationClass,
                                          LPVOID TokenInformation, DWORD TokenInformationLength,
                                          PDWORD ReturnLength) {
  // The token is needed just for the access check; what is reported comes from the machine's
  // settings.
  if (!TokenOf(TokenHandle, TOKEN_QUERY)) return FALSE;
  return FillTokenInformation(TokenInformationClass, TokenInformation, TokenInformationLength,
                              ReturnLength);
}

WINADVAPI BOOL WINAPI LookupPrivilegeValueA(LPCSTR, LPCSTR lpName, PLUID lpLuid) {
  return LookupPrivilege(AnsiToUtf8(lpName), lpLuid);
}

WINADVAPI BOOL WINAPI LookupPrivilegeValueW(LPCWSTR, LPCWSTR lpName, PLUID lpLuid) {
  return LookupPrivilege(WideToUtf8(lpName), lpLuid);
}

WINADVAPI BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL, PTOKEN_PRIVILEGES NewState,
                                            DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState,
                                            PDWORD ReturnLength) {
  if (!TokenOf(TokenHandle, TOKEN_ADJUST_PRIVILEGES)) return FALSE;
  if (PreviousState) {
    // The previous state is always an empty list, so the count field alone is enough: 4 bytes. The
    // size is stored before the length check so that a caller with too short a buffer learns it.
    DWORD need = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges));
    if (ReturnLength) *ReturnLength = need;
    if (BufferLength < need) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    PreviousState->PrivilegeCount = 0;
  }
  // Windows reports privileges the user does not hold after a successful return.
  DWORD result = ERROR_SUCCESS;
  // One privilege that is not held is enough to change the result, and the call still returns
  // TRUE. Callers have to read the last error to tell full from partial success.
  if (NewState)
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i)
      if (!Holds(NewState->Privileges[i].Luid)) result = ERROR_NOT_ALL_ASSIGNED;
  SetLastError(result);
  return TRUE;
}

WINADVAPI BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  return CopyAccountName(Utf8ToAnsi(Machine().userName), lpBuffer, pcbBuffer, true,
                         ERROR_INSUFFICIENT_BUFFER);
}

WINADVAPI BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  return CopyAccountName(Utf8ToUtf16(Machine().userName), lpBuffer, pcbBuffer, true,
                         ERROR_INSUFFICIENT_BUFFER);
}

WINBASEAPI BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  return CopyAccountName(Utf8ToAnsi(Machine().computerName), lpBuffer, nSize, false,
                         ERROR_BUFFER_OVERFLOW);
}

WINBASEAPI BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  return CopyAccountName(Utf8ToUtf16(Machine().computerName), lpBuffer, nSize, false,
                         ERROR_BUFFER_OVERFLOW);
}

}  // extern "C"
