// Locale information from the machine's settings: the machine's locale is the user's, the
// system's and every thread's, and its measurement system is the machine's `measure`.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kernel32/code_pages.h"
#include "kernel32/machine.h"
#include "kernel32/text.h"

namespace {

// What Windows answers for the locales a machine may be set to (UTF-8 text).
struct LocaleFacts {
  LCID lcid;
  const char* englishLanguage;  // LOCALE_SENGLANGUAGE
  const char* language;         // LOCALE_SLANGUAGE (as an English user interface shows it)
  const char* nativeLanguage;   // LOCALE_SNATIVELANGNAME
  const char* abbrevLanguage;   // LOCALE_SABBREVLANGNAME
  const char* iso639;           // LOCALE_SISO639LANGNAME
  const char* englishCountry;   // LOCALE_SENGCOUNTRY
  const char* abbrevCountry;    // LOCALE_SABBREVCTRYNAME
  const char* iso3166;          // LOCALE_SISO3166CTRYNAME
  DWORD countryCode;            // LOCALE_ICOUNTRY
  const char* decimal;          // LOCALE_SDECIMAL
  const char* thousand;         // LOCALE_STHOUSAND
  const char* list;             // LOCALE_SLIST
  DWORD measure;                // LOCALE_IMEASURE without the user's setting
  DWORD ansiCodePage;           // LOCALE_IDEFAULTANSICODEPAGE
  DWORD oemCodePage;            // LOCALE_IDEFAULTCODEPAGE
};

constexpr LocaleFacts kLocales[] = {
    {0x0409, "English", "English (United States)", "English", "ENU", "en", "United States", "USA",
     "US", 1, ".", ",", ",", 1, 1252, 437},
    {0x0809, "English", "English (United Kingdom)", "English", "ENG", "en", "United Kingdom", "GBR",
     "GB", 44, ".", ",", ",", 0, 1252, 850},
    {0x0411, "Japanese", "Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "JPN", "ja", "Japan",
     "JPN", "JP", 81, ".", ",", ",", 0, 932, 932},
    {0x0407, "German", "German (Germany)", "Deutsch", "DEU", "de", "Germany", "DEU", "DE", 49, ",",
     ".", ";", 0, 1252, 850},
    {0x040C, "French", "French (France)", "fran\xC3\xA7" "ais", "FRA", "fr", "France", "FRA", "FR",
     33, ",", "\xC2\xA0", ";", 0, 1252, 850},
    {0x0410, "Italian", "Italian (Italy)", "italiano", "ITA", "it", "Italy", "ITA", "IT", 39, ",",
     ".", ";", 0, 1252, 850},
    {0x0C0A, "Spanish", "Spanish (Spain)", "espa\xC3\xB1ol", "ESN", "es", "Spain", "ESP", "ES", 34,
     ",", ".", ";", 0, 1252, 850},
};

const LocaleFacts* FactsOf(LCID lcid) {
  for (const LocaleFacts& f : kLocales)
    if (f.lcid == lcid) return &f;
  return nullptr;
}

LCID MachineLocale() { return platform::Machine().locale; }

// The locale a caller names: the defaults and the machine's own LCID are the machine's locale
// (with the user's settings); LOCALE_INVARIANT answers as U.S. English without them.
const LocaleFacts* ResolveLocale(LCID locale, bool* isUsers) {
  *isUsers = false;
  LCID lcid = locale;
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_NEUTRAL ||
      LANGIDFROMLCID(locale) == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
      LANGIDFROMLCID(locale) == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT) ||
      LANGIDFROMLCID(locale) == LANGIDFROMLCID(MachineLocale())) {
    lcid = MachineLocale();
    *isUsers = true;
  } else if (locale == LOCALE_INVARIANT) {
    lcid = 0x0409;
  }
  const LocaleFacts* facts = FactsOf(LANGIDFROMLCID(lcid));
  // A machine set to a locale outside the table still answers, as U.S. English but with its
  // own identifiers.
  if (!facts && *isUsers) facts = FactsOf(0x0409);
  return facts;
}

// The item as UTF-8 text (numbers in decimal, or hex for LOCALE_ILANGUAGE), and as a number
// when it is one. Returns false for a type this layer does not know.
bool LookUp(const LocaleFacts& f, LCID lcid, bool users, LCTYPE type, std::string* text,
            DWORD* number, bool* isNumber) {
  char buf[16];
  *isNumber = false;
  auto num = [&](DWORD v) {
    *number = v;
    *isNumber = true;
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v));
    *text = buf;
  };
  switch (type) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTLANGUAGE:
      *number = LANGIDFROMLCID(lcid);
      *isNumber = true;
      std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(LANGIDFROMLCID(lcid)));
      *text = buf;
      return true;
    case LOCALE_SLANGUAGE: *text = f.language; return true;
    case LOCALE_SENGLANGUAGE: *text = f.englishLanguage; return true;
    case LOCALE_SNATIVELANGNAME: *text = f.nativeLanguage; return true;
    case LOCALE_SABBREVLANGNAME: *text = f.abbrevLanguage; return true;
    case LOCALE_SISO639LANGNAME: *text = f.iso639; return true;
    case LOCALE_SENGCOUNTRY:
    case LOCALE_SCOUNTRY:
      *text = f.englishCountry;
      return true;
    case LOCALE_SABBREVCTRYNAME: *text = f.abbrevCountry; return true;
    case LOCALE_SISO3166CTRYNAME: *text = f.iso3166; return true;
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTCOUNTRY:
      num(f.countryCode);
      return true;
    case LOCALE_SDECIMAL: *text = f.decimal; return true;
    case LOCALE_STHOUSAND: *text = f.thousand; return true;
    case LOCALE_SGROUPING: *text = "3;0"; return true;
    case LOCALE_SLIST: *text = f.list; return true;
    case LOCALE_IDIGITS: num(2); return true;
    case LOCALE_ILZERO: num(1); return true;
    case LOCALE_IMEASURE: {
      DWORD v = f.measure;
      // The user's choice in the regional settings is the machine's measure setting.
      const std::string& m = platform::Machine().measure;
      if (users && (m == "0" || m == "1")) v = m == "1" ? 1 : 0;
      num(v);
      return true;
    }
    case LOCALE_IDEFAULTANSICODEPAGE: num(f.ansiCodePage); return true;
    case LOCALE_IDEFAULTCODEPAGE: num(f.oemCodePage); return true;
    default: return false;
  }
}

// Looks the item up; 0 with the last error set when it cannot be answered.
template <class Char, class Convert>
int GetLocaleInfoT(LCID Locale, LCTYPE LCType, Char* lpLCData, int cchData, Convert convert) {
  if (cchData < 0 || (cchData > 0 && !lpLCData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool users = false;
  const LocaleFacts* facts = ResolveLocale(Locale, &users);
  if (!facts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LCID lcid = users ? MachineLocale() : (Locale == LOCALE_INVARIANT ? Locale : facts->lcid);
  if (LCType & LOCALE_NOUSEROVERRIDE) users = false;
  bool asNumber = LCType & LOCALE_RETURN_NUMBER;
  LCTYPE type = LCType & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
  std::string text;
  DWORD number = 0;
  bool isNumber = false;
  try {
    if (!LookUp(*facts, lcid, users, type, &text, &number, &isNumber) || (asNumber && !isNumber)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    if (asNumber) {
      // The number fills the buffer as a DWORD; the size is counted in characters.
      int needed = static_cast<int>(sizeof(DWORD) / sizeof(Char));
      if (cchData == 0) return needed;
      if (cchData < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(lpLCData, &number, sizeof number);
      return needed;
    }
    std::basic_string<Char> out = convert(text);
    int needed = static_cast<int>(out.size()) + 1;
    if (cchData == 0) return needed;
    if (cchData < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(lpLCData, out.c_str(), needed * sizeof(Char));
    return needed;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

}  // namespace

int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  return GetLocaleInfoT(Locale, LCType, lpLCData, cchData,
                        [](const std::string& s) { return platform::Utf8ToAnsi(s); });
}

int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  return GetLocaleInfoT(Locale, LCType, lpLCData, cchData,
                        [](const std::string& s) { return platform::Utf8ToUtf16(s); });
}

LANGID WINAPI GetUserDefaultLangID(void) { return LANGIDFROMLCID(MachineLocale()); }
LANGID WINAPI GetSystemDefaultLangID(void) { return LANGIDFROMLCID(MachineLocale()); }
LCID WINAPI GetUserDefaultLCID(void) { return MachineLocale(); }
LCID WINAPI GetSystemDefaultLCID(void) { return MachineLocale(); }
LCID WINAPI GetThreadLocale(void) { return MachineLocale(); }
LANGID WINAPI GetUserDefaultUILanguage(void) { return LANGIDFROMLCID(MachineLocale()); }
LANGID WINAPI GetSystemDefaultUILanguage(void) { return LANGIDFROMLCID(MachineLocale()); }
