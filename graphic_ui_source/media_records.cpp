/*
 * Turns model paper data into a table of media records, loads the user paper file, and picks the
 * record and printable area for a DEVMODE. The table comes first: the searches walk it up to its
 * terminator, and the index they return is stored in the DEVMODE and later used to look the record
 * up again. User papers only add a length and a margin to a model record, which they name by paper
 * id. ApplyPaperSelection writes the chosen media fields and lengths to the device DEVMODE, and
 * GetPrintableArea reads those lengths back.
 */
#include "media_records.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/byte_io.h"
#include "wide_text.h"

namespace graphic {

using byte_io::GetLE;
using L = PrivateLayout;

// ---- Media table -----------------------------------------------------------------------------

BOOL BuildMediaTable(const BuildDescriptor& build, std::span<const LmdPaper> papers,
                     uint8_t seriesCode, MediaTable* out) {
  // Index 0xFFFF belongs to the terminator and indexes are 16 bits wide, so at most 0xFFFE papers
  // fit.
  if (out == nullptr || papers.size() >= 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_ptr<MediaRecord[]> records(new (std::nothrow) MediaRecord[papers.size() + 1]);
  if (!records) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  bool labelSeries = seriesCode == '0' || seriesCode == '3';
  for (size_t i = 0; i < papers.size(); ++i) {
    const LmdPaper& p = papers[i];
    MediaRecord& r = records[i];
    // The index must equal the row, because the searches return this field and their callers pass
    // it back to MediaTable::At.
    r.index = static_cast<uint16_t>(i);
    // Only these two types in the label series leave the plain class: type 2 becomes class 1,
    // subclass 1, and type 5 becomes class 1, subclass 2.
    if (labelSeries && (p.nType == 2 || p.nType == 5)) {
      r.mediaClass = 1;
      r.subclass = p.nType == 2 ? 1 : 2;
    }
    r.paperId = p.nPaperSize;
    // The first four words run across the paper and the last four along it, each as paper, image
    // area, paper in dots, image area in dots. The rest of the code relies on this order: words 0
    // and 4 are matched against DEVMODE sizes, words 3 and 7 give the printable area.
    std::array<uint16_t, 4> width = {p.nPaperWidth, p.nImageAreaWidth, p.nPaperWidthRes,
                                     p.nImageAreaWidthRes};
    std::array<uint16_t, 4> length = {p.nPaperLength, p.nImageAreaLength, p.nPaperLengthRes,
                                      p.nImageAreaLengthRes};
    // A rotated paper trades its two groups of words, so word 0 is still the extent across the
    // feed. Orientation 2 records that this was done.
    bool swap = build.media.swapsRotated && p.Rotated();
    for (size_t w = 0; w < 4; ++w) {
      r.words[w] = static_cast<int16_t>(swap ? length[w] : width[w]);
      r.words[4 + w] = static_cast<int16_t>(swap ? width[w] : length[w]);
    }
    r.marginAcross = static_cast<int32_t>(r.words[2]) - r.words[3];
    r.pinOffset = build.media.hasPinOffset ? p.wPinOffsetRight : 0;
    r.parts = static_cast<uint8_t>(p.wSplit);
    r.orientation = swap ? 2 : 1;
    r.nType = p.nType;
    if (build.media.carriesPaperRecord) r.paperRecord = p.raw;
  }
  // Index, paper id and words are all ones in both terminator forms. The remaining fields are
  // overwritten only for kAllOnes and otherwise keep their initial values.
  MediaRecord& t = records[papers.size()];
  t.index = 0xFFFF;
  t.paperId = 0xFFFF;
  t.words.fill(-1);
  if (build.media.terminator == TerminatorForm::kAllOnes) {
    t.mediaClass = 0xFF;
    t.subclass = 0xFF;
    t.marginAcross = -1;
    t.pinOffset = 0xFFFFFFFF;
    t.parts = 0xFF;
    t.reserved = {0xFFFFFFFF, 0xFFFFFFFF};
    t.orientation = 0xFFFF;
    t.nType = 0xFFFF;
    t.paperRecord.fill(0xFF);
  }
  out->records = std::move(records);
  // The count leaves out the terminator, although the array holds one record more.
  out->count = static_cast<uint32_t>(papers.size());
  return TRUE;
}

// ---- User paper file -------------------------------------------------------------------------

namespace {
size_t UserOffset(uint32_t i) { return static_cast<size_t>(i) * kUserPaperRecordSize; }
}  // namespace

// The four accessors read packed fields that follow one another from byte 128 of a record. The
// 32-bit ones start at 130, 134 and 138, which are not multiples of four, so they go through GetLE
// and not through a struct.
uint16_t UserPaperTable::Class(uint32_t i) const {
  return GetLE<uint16_t>(bytes, UserOffset(i) + 128, 0xFFFF);
}
uint32_t UserPaperTable::BasePaperId(uint32_t i) const {
  return GetLE<uint32_t>(bytes, UserOffset(i) + 130, 0xFFFFFFFF);
}
uint32_t UserPaperTable::LengthHundredthMm(uint32_t i) const {
  return GetLE<uint32_t>(bytes, UserOffset(i) + 134, 0);
}
uint32_t UserPaperTable::MarginHundredthMm(uint32_t i) const {
  return GetLE<uint32_t>(bytes, UserOffset(i) + 138, 0);
}

// The output is reset first, so a refused file leaves an empty table and not the previous one. A
// file that ends early is still accepted, with the records that are whole.
BOOL ParseUserPaperFile(std::span<const uint8_t> file, UserPaperTable* out) {
  *out = UserPaperTable();
  if (file.size() >= kUserPaperFileLimit || file.size() < 6) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  uint16_t announced = GetLE<uint16_t>(file, 4);
  uint32_t n = 0;
  // The announced count is only an upper bound: copying also stops at the table's slot limit and
  // at the first record that does not fit in the file. A file announcing 10 records but holding 3
  // gives a count of 3.
  while (n < announced && n < kUserPaperSlots &&
         byte_io::Fits(file.size(), kUserPaperHeader + UserOffset(n), kUserPaperRecordSize)) {
    std::memcpy(out->bytes.data() + UserOffset(n), file.data() + kUserPaperHeader + UserOffset(n),
                kUserPaperRecordSize);
    ++n;
  }
  out->count = n;
  return TRUE;
}

// Replaces the driver file's extension with DAT or appends one: C:\a.b\DRV.DLL gives
// C:\a.b\DRV.DAT, and C:\a.b\DRV gives the same name. Returns FALSE for a null path or when the
// result does not fit in cch.
BOOL UserPaperFileName(LPCWSTR driverPath, LPWSTR out, DWORD cch) {
  if (driverPath == nullptr) return FALSE;
  std::u16string_view path(driverPath, WideLength(driverPath, 32767));
  // Only a '.' in the file name itself starts its extension; one in a folder name does not.
  size_t nameStart = path.find_last_of(u"\\/:");
  nameStart = nameStart == std::u16string_view::npos ? 0 : nameStart + 1;
  size_t dot = path.rfind(u'.');
  WideBuilder w(out, cch);
  if (dot != std::u16string_view::npos && dot >= nameStart) {
    w.Append(path.substr(0, dot + 1));
    w.Append(u"DAT");
  } else {
    w.Append(path);
    w.Append(u".DAT");
  }
  return w.ok() ? TRUE : FALSE;
}

BOOL ReadUserPaperFile(DriverEnvironment& env, LPCWSTR driverPath, UserPaperTable* out) {
  WCHAR name[MAX_PATH];
  if (!UserPaperFileName(driverPath, name, MAX_PATH)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::array<uint8_t, kUserPaperFileLimit> head{};
  DWORD fileSize = 0;
  if (!env.ReadFileHead(name, head.data(), static_cast<DWORD>(head.size()), &fileSize)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The buffer holds kUserPaperFileLimit bytes, so this check must come before the span below is
  // built from fileSize.
  if (fileSize >= kUserPaperFileLimit) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return ParseUserPaperFile(std::span<const uint8_t>(head.data(), fileSize), out);
}

// Takes 64 bits so that a length computed from application values is limited before it is
// narrowed.
int32_t ClampLength(const BuildDescriptor& build, int64_t tenthMm) {
  return static_cast<int32_t>(std::clamp<int64_t>(tenthMm, build.lengthMin, build.lengthMax));
}

// ---- Paper matching --------------------------------------------------------------------------

// lmvr3v without a cutter passes over split records in every search.
bool MediaRecordAllowed(const Devmode& dm, const MediaRecord& r) {
  // The field counts only in builds whose private part has it; elsewhere split records are
  // allowed.
  if (dm.Has(&L::SplitMediaAllowed) && dm.U8(&L::SplitMediaAllowed) == 0 && r.parts != 0)
    return false;
  return true;
}

namespace {

// Both limits are exclusive and in tenths of a millimetre: lengths may differ by up to 0.7 mm,
// widths by up to 1 mm.
bool NearLength(int64_t a, int64_t l) { return (a > l ? a - l : l - a) < 8; }
bool NearWidth(int64_t a, int64_t w) { return (a > w ? a - w : w - a) < 11; }

// The class a DEVMODE's search is made in. lmvr3v compares MediaClass alone.
uint8_t SearchClass(const Devmode& dm) {
  OptionBlock block = dm.Block();
  // In builds with this flag, a valid option block that sets the class bit moves the search to
  // class 0, whatever MediaClass holds.
  if (dm.build().classRequestSearchesPlain && block.Valid() && (block.InFlags & kBlockClass)) return 0;
  return dm.U8(&L::MediaClass);
}

bool Eligible(const Devmode& dm, const MediaRecord& r) { return MediaRecordAllowed(dm, r); }

// The first record a search may select, for the last resorts.
const MediaRecord* FirstEligible(const Devmode& dm, const MediaTable& media) {
  for (const MediaRecord& r : media.Records()) {
    if (r.IsTerminator()) break;
    if (Eligible(dm, r)) return &r;
  }
  return nullptr;
}

std::optional<uint32_t> FindPaperId(const Devmode& dm, const PaperContext& ctx, uint8_t cls,
                                    uint32_t paperId) {
  for (const MediaRecord& r : ctx.media.Records()) {
    if (r.IsTerminator()) break;
    if (r.mediaClass == cls && r.paperId == paperId && Eligible(dm, r)) return r.index;
  }
  return std::nullopt;
}

// User papers of the DEVMODE's range: 317 .. 316 + count.
std::optional<uint32_t> UserPaperNumber(int32_t paperSize, uint32_t userCount) {
  // The sum is 64-bit, so a large count cannot wrap. With 5 user papers, size 319 gives number 2,
  // and 322 is already outside the range.
  if (paperSize >= kUserPaperIdBase && paperSize < kUserPaperIdBase + static_cast<int64_t>(userCount))
    return static_cast<uint32_t>(paperSize - kUserPaperIdBase);
  return std::nullopt;
}

// Step 1 of the custom-size match: a model record by both extents, then the user papers.
// With lastUserWins the last matching user paper in file order is taken and wins over a model
// record (the selection of the merge); otherwise the model record comes first.
struct SizeMatch {
  // Index is the media record; userPaper is the zero-based number in the user file, or -1 when a
  // model record matched by itself.
  uint32_t index;
  int32_t userPaper;
};

std::optional<SizeMatch> MatchBothExtents(const Devmode& dm, const PaperContext& ctx, uint8_t cls,
                                          bool lastUserWins) {
  const DEVMODEW& p = dm.pub();
  int64_t len = p.dmPaperLength;
  int64_t wid = p.dmPaperWidth;
  std::optional<SizeMatch> model;
  for (const MediaRecord& r : ctx.media.Records()) {
    if (r.IsTerminator()) break;
    if (r.mediaClass == cls && Eligible(dm, r) && NearLength(r.words[4], len) &&
        NearWidth(r.words[0], wid)) {
      model = SizeMatch{r.index, -1};
      break;
    }
  }
  if (model && !lastUserWins) return model;
  std::optional<SizeMatch> user;
  for (uint32_t u = 0; u < ctx.UserCount(); ++u) {
    if (ctx.users->Class(u) != cls) continue;
    // Hundredths are rounded to the DEVMODE's tenths of a millimetre: 2974 becomes 297 and 2975
    // becomes 298.
    int64_t userLen = (static_cast<int64_t>(ctx.users->LengthHundredthMm(u)) + 5) / 10;
    if (!NearLength(userLen, len)) continue;
    for (const MediaRecord& r : ctx.media.Records()) {
      if (r.IsTerminator()) break;
      // A user paper has no width of its own here, so the width is tested on the model record it
      // is based on. That record's index is what gets selected.
      if (r.paperId == ctx.users->BasePaperId(u) && Eligible(dm, r) && NearWidth(r.words[0], wid)) {
        user = SizeMatch{r.index, static_cast<int32_t>(u)};
        break;
      }
    }
    if (user && !lastUserWins) return user;
  }
  // With lastUserWins the loop above did not stop at the first hit, so user holds the last match
  // and is returned ahead of the model record.
  if (user) return user;
  return model;
}

// Step 2: continuous records by width, split records only as multiples of a reference width.
std::optional<uint32_t> MatchWidth(const Devmode& dm, const PaperContext& ctx, uint8_t cls) {
  int64_t wid = dm.pub().dmPaperWidth;
  // The first reference is a fixed record of the model data; a shorter table has none yet.
  const MediaRecord* ref = ctx.media.At(0, ctx.build.firstWidthReference);
  bool seenPlain = false;
  std::optional<uint32_t> best;
  int64_t bestWidth = 0;
  for (const MediaRecord& r : ctx.media.Records()) {
    if (r.IsTerminator()) break;
    if (r.mediaClass != cls || !r.Continuous() || !Eligible(dm, r)) continue;
    bool counts;
    if (r.parts == 0) {
      // An unsplit record close to the wanted width ends the search at once, even if a wider
      // candidate was noted earlier.
      if (NearWidth(r.words[0], wid)) return r.index;
      counts = true;
      // The first unsplit record replaces the fixed reference, and later ones do so only when
      // wider. Testing seenPlain first also keeps a null ref from being read.
      if (!seenPlain || r.words[3] > ref->words[3]) ref = &r;
      seenPlain = true;
    } else {
      // A split record must be exactly parts + 1 references wide in printable dots: with a
      // reference of 200 dots and parts 1, only 400 counts.
      counts = ref != nullptr &&
               static_cast<int64_t>(r.words[3]) == static_cast<int64_t>(r.parts + 1) * ref->words[3];
    }
    // Keeps the narrowest record that still covers the wanted width. For 500, candidates of 1000
    // and then 800 leave 800; on equal widths the earlier record stays.
    if (counts && r.words[0] >= wid && (!best || r.words[0] < bestWidth)) {
      best = r.index;
      bestWidth = r.words[0];
    }
  }
  return best;
}

}  // namespace

// Rebuilds the user's DEVMODE in this build's layout. An unusable public part gives nothing, while
// an unusable private part only leaves privateValid false, so callers must test that flag before
// they read private fields.
std::optional<PerUserDevmode> GetPerUserDevmode(DriverEnvironment* env, const BuildDescriptor& build) {
  if (env == nullptr) return std::nullopt;
  std::array<uint8_t, kMaxDevmodeSize> raw{};
  DWORD needed = 0;
  if (!env->GetPerUserDevmode(raw.data(), static_cast<DWORD>(raw.size()), &needed) || needed == 0)
    return std::nullopt;
  // The size reported may exceed the buffer, so only the bytes that are really there are examined.
  size_t have = std::min<size_t>(needed, raw.size());
  std::span<const uint8_t> bytes(raw.data(), have);
  uint16_t dmSize = GetLE<uint16_t>(bytes, offsetof(DEVMODEW, dmSize));
  uint16_t extra = GetLE<uint16_t>(bytes, offsetof(DEVMODEW, dmDriverExtra));
  // The public part must reach at least to the end of dmFields and lie within the data received.
  if (dmSize < offsetof(DEVMODEW, dmFields) + 4 || dmSize > have) return std::nullopt;

  PerUserDevmode pu{Devmode(build), false};
  std::array<uint8_t, kMaxDevmodeSize> image{};
  // A shorter public part leaves the rest zero, and a longer one is cut off. The private part
  // therefore moves from dmSize in the source to the fixed kPublicDevmodeSize in the image.
  std::memcpy(image.data(), raw.data(), std::min<size_t>(dmSize, kPublicDevmodeSize));
  // Its private part is used only when it is ours and whole.
  if (extra >= build.priv.size && byte_io::Fits(have, dmSize, build.priv.size)) {
    std::memcpy(image.data() + kPublicDevmodeSize, raw.data() + dmSize, build.priv.size);
    pu.dm.CopyFrom(image);
    pu.privateValid = pu.dm.HasSignature() && pu.dm.Block().Valid();
    if (!pu.privateValid) {
      // The private bytes had to be loaded before they could be checked. When they fail, they are
      // zeroed and the DEVMODE is loaded again with its public part only.
      std::memset(image.data() + kPublicDevmodeSize, 0, build.priv.size);
      pu.dm.CopyFrom(image);
    }
  } else {
    pu.dm.CopyFrom(image);
  }
  return pu;
}

// Tries both extents first and falls back to the width alone. A length without a width matches
// nothing, and a user paper that matched is reported only by its model record's index.
std::optional<uint32_t> MatchCustomPaper(const Devmode& dm, const PaperContext& ctx) {
  uint8_t cls = dm.U8(&L::MediaClass);
  DWORD fields = dm.pub().dmFields;
  if ((fields & DM_PAPERLENGTH) && (fields & DM_PAPERWIDTH)) {
    if (auto m = MatchBothExtents(dm, ctx, cls, false)) return m->index;
  }
  if (fields & DM_PAPERWIDTH) return MatchWidth(dm, ctx, cls);
  return std::nullopt;
}

// Searches from the most specific request to the least: the paper id, a custom size, a user paper,
// the per-user DEVMODE, the saved default, the build's fallback paper and finally the first
// eligible record. The result tells which step succeeded, and ApplyPaperSelection branches on it.
MediaLookup FindMediaIndex(const Devmode& dm, const PaperContext& ctx) {
  uint8_t cls = SearchClass(dm);
  int32_t paper = dm.pub().dmPaperSize;
  auto found = [](uint32_t index, MediaFound how, int32_t user = -1) {
    return MediaLookup{index, user, how};
  };
  // Paper ids are compared unsigned, so a negative size must be kept out; cast, it would become a
  // huge id.
  if (paper >= 0) {
    if (auto i = FindPaperId(dm, ctx, cls, static_cast<uint32_t>(paper)))
      return found(*i, MediaFound::kModelPaper);
  }
  if (paper == DMPAPER_USER) {
    if (auto i = MatchCustomPaper(dm, ctx)) return found(*i, MediaFound::kCustomSize);
  }
  if (auto u = UserPaperNumber(paper, ctx.UserCount())) {
    if (auto i = FindPaperId(dm, ctx, cls, ctx.users->BasePaperId(*u)))
      return found(*i, MediaFound::kUserPaper, static_cast<int32_t>(*u));
  }
  if (auto pu = GetPerUserDevmode(ctx.env, ctx.build)) {
    int32_t puPaper = pu->dm.pub().dmPaperSize;
    // A foreign MediaBase would shift every index; such a DEVMODE is not searched from.
    if (!pu->privateValid || pu->dm.I32(&L::MediaBase) == 0) {
      if (puPaper >= 0) {
        if (auto i = FindPaperId(dm, ctx, cls, static_cast<uint32_t>(puPaper)))
          return found(*i, MediaFound::kPerUser);
      }
      if (puPaper == DMPAPER_USER) {
        // The custom size is matched with the per-user DEVMODE's own extents and class, while the
        // id searches around it keep the class of the job.
        if (auto i = MatchCustomPaper(pu->dm, ctx)) return found(*i, MediaFound::kPerUser);
      }
      if (auto u = UserPaperNumber(puPaper, ctx.UserCount())) {
        if (auto i = FindPaperId(dm, ctx, cls, ctx.users->BasePaperId(*u)))
          return found(*i, MediaFound::kPerUser, static_cast<int32_t>(*u));
      }
    }
  }
  if (ctx.defaultPaperId >= 0) {
    if (auto i = FindPaperId(dm, ctx, cls, static_cast<uint32_t>(ctx.defaultPaperId)))
      return found(*i, MediaFound::kSavedDefault);
  }
  if (auto i = FindPaperId(dm, ctx, cls, static_cast<uint32_t>(ctx.build.fallbackPaperId)))
    return found(*i, MediaFound::kFallbackPaper);
  // The first record, or on a model that takes no split media its first single label, so that
  // the last resort obeys the same rule as every search before it.
  if (const MediaRecord* r = FirstEligible(dm, ctx.media)) return found(r->index, MediaFound::kFirstRecord);
  // Reached when no record is eligible, including an empty table. Index 0 may then name no record,
  // so the caller has to check the lookup for null.
  return found(0, MediaFound::kFirstRecord);
}

namespace {

// Selects a record for the device: media fields, width and the paper's length.
void SelectRecord(Devmode& device, const Devmode& work, const PaperContext& ctx,
                  const MediaRecord& r, int32_t userPaper) {
  const BuildDescriptor& b = ctx.build;
  DEVMODEW& p = device.pub();
  device.SetU16(&L::MediaIndex, r.index);
  // Changes only when a class 0 record is chosen, so the last plain choice survives while another
  // class is selected.
  if (r.mediaClass == 0) device.SetU16(&L::MediaIndexPlain, r.index);
  device.SetU8(&L::MediaClass, r.mediaClass);
  device.SetU8(&L::SplitType, r.parts);
  p.dmPaperWidth = r.words[0];
  // The slot is one-based because 0 means no user paper: the first user paper is stored as 1.
  device.SetU8(&L::UserPaperSlot, userPaper >= 0 ? static_cast<uint8_t>(userPaper + 1) : 0);

  if (!r.Continuous()) {
    device.SetU32(&L::LengthTenthMm, static_cast<uint32_t>(std::max<int32_t>(r.words[4], 0)));
    device.SetI32(&L::LengthDots, r.words[6]);
  } else {
    std::optional<int64_t> length;
    OptionBlock block = work.Block();
    // The length of continuous media comes from the user paper, then the option block, then
    // dmPaperLength. With none of them the device keeps the length it already has.
    if (userPaper >= 0 && static_cast<uint32_t>(userPaper) < ctx.UserCount()) {
      length = (static_cast<int64_t>(ctx.users->LengthHundredthMm(static_cast<uint32_t>(userPaper))) + 5) / 10;
    } else if (block.Valid() && (block.InFlags & kBlockLength)) {
      // BlockLengthDots comes from the application: 64-bit, so no value can overflow.
      int64_t x = (static_cast<int64_t>(block.BlockLengthDots) * 100000 / 300) * 254;
      // Rounds the 300 dpi length to tenths of a millimetre: 300 dots give exactly 254, and 100
      // dots give 8466582, which is 84 with a remainder of 66582 and so becomes 85.
      length = x / 100000 + ((x % 100000) > 50001 ? 1 : 0);
    } else if (work.pub().dmFields & DM_PAPERLENGTH) {
      length = work.pub().dmPaperLength;
    }
    if (length) {
      // The dots are derived from the limited length, so LengthTenthMm and LengthDots describe the
      // same paper.
      int32_t tenth = ClampLength(b, *length);
      device.SetU32(&L::LengthTenthMm, static_cast<uint32_t>(tenth));
      device.SetI32(&L::LengthDots, static_cast<int32_t>(TenthMmToDots(tenth, p.dmYResolution)));
    }
  }
  // The public field is a signed 16-bit value, so longer papers show as 32767 there while
  // LengthTenthMm keeps the full length.
  p.dmPaperLength = static_cast<short>(std::clamp<int64_t>(device.U32(&L::LengthTenthMm), 0, 0x7FFF));
}

}  // namespace

// Reads the request from work and writes the outcome to device. A custom size is resolved here
// with its own fallbacks and keeps DMPAPER_USER; other sizes go through FindMediaIndex.
void ApplyPaperSelection(Devmode& device, const Devmode& work, const PaperContext& ctx) {
  const DEVMODEW& w = work.pub();
  uint8_t cls = SearchClass(work);
  auto record = [&](uint32_t index) { return ctx.media.At(0, index); };

  if (w.dmPaperSize == DMPAPER_USER) {
    device.pub().dmPaperSize = DMPAPER_USER;
    std::optional<SizeMatch> choice;
    if ((w.dmFields & DM_PAPERLENGTH) && (w.dmFields & DM_PAPERWIDTH))
      choice = MatchBothExtents(work, ctx, cls, true);
    if (!choice && (w.dmFields & DM_PAPERWIDTH)) {
      if (auto i = MatchWidth(work, ctx, cls)) {
        choice = SizeMatch{*i, -1};
      } else {
        // The widest continuous record of the class, the default record the first candidate
        // (when the model may take it at all).
        const MediaRecord* widest = record(ctx.build.defaultMediaIndex);
        if (widest && !Eligible(work, *widest)) widest = nullptr;
        for (const MediaRecord& r : ctx.media.Records()) {
          if (r.IsTerminator()) break;
          if (r.mediaClass == cls && r.Continuous() && Eligible(work, r) &&
              (widest == nullptr || r.words[0] > widest->words[0]))
            widest = &r;
        }
        if (widest) choice = SizeMatch{widest->index, -1};
      }
    }
    // This also catches a custom size without a width, for which neither search above ran.
    if (!choice) {
      // The default record, or on a model that takes no split media and finds it split, the
      // first single label.
      const MediaRecord* def = record(ctx.build.defaultMediaIndex);
      if (def && !Eligible(work, *def)) def = FirstEligible(work, ctx.media);
      choice = SizeMatch{def ? def->index : 0u, -1};
    }
    if (const MediaRecord* r = record(choice->index))
      SelectRecord(device, work, ctx, *r, choice->userPaper);
    return;
  }

  MediaLookup found = FindMediaIndex(work, ctx);
  const MediaRecord* r = record(found.index);
  if (r == nullptr) return;  // an empty table: nothing to select
  // Also covers a user paper found through the per-user DEVMODE. The public size becomes its
  // DEVMODE id, so user paper 2 is stored as 319.
  if (found.userPaper >= 0) {
    device.pub().dmPaperSize = static_cast<short>(kUserPaperIdBase + found.userPaper);
    SelectRecord(device, work, ctx, *r, found.userPaper);
    return;
  }
  if (found.found == MediaFound::kModelPaper) {
    device.pub().dmPaperSize = w.dmPaperSize;
    SelectRecord(device, work, ctx, *r, -1);
    return;
  }
  // The requested paper was not found, so the user's saved settings are preferred to the record
  // from the lookup. This holds for the default and fallback results too, not only for kPerUser.
  if (found.found != MediaFound::kCustomSize) {
    if (auto pu = GetPerUserDevmode(ctx.env, ctx.build)) {
      // Its media fields later index the media table: taken only when they point into it.
      const Devmode& u = pu->dm;
      if (pu->privateValid && u.I32(&L::MediaBase) == 0 && u.U16(&L::MediaIndex) < ctx.media.count) {
        DEVMODEW& p = device.pub();
        p.dmPaperSize = u.pub().dmPaperSize;
        p.dmPaperWidth = u.pub().dmPaperWidth;
        p.dmPaperLength = u.pub().dmPaperLength;
        device.SetU32(&L::LengthTenthMm, u.U32(&L::LengthTenthMm));
        device.SetU32(&L::LengthDots, u.U32(&L::LengthDots));
        device.SetU16(&L::MediaIndex, u.U16(&L::MediaIndex));
        device.SetI32(&L::MediaBase, 0);
        device.SetU8(&L::MediaClass, u.U8(&L::MediaClass));
        device.SetU8(&L::SplitType, u.U8(&L::SplitType));
        if (r->mediaClass == 0) device.SetU16(&L::MediaIndexPlain, r->index);
        device.SetU8(&L::UserPaperSlot, 0);
        return;
      }
    }
  }
  // Without usable per-user settings the substitute record is selected, and the public size names
  // that paper, not the one requested.
  device.pub().dmPaperSize = static_cast<short>(r->paperId);
  SelectRecord(device, work, ctx, *r, -1);
}

// ---- Printable area --------------------------------------------------------------------------

namespace {

// lm72pcv deducts fixed amounts for its four margin presets.
int64_t PresetDeduction(uint16_t feedMarginDots) {
  // The upper bounds 112 and 169 are inclusive but 354 is not: 353 gives 340 and 354 gives 708.
  if (feedMarginDots <= 112) return 114;
  if (feedMarginDots <= 169) return 226;
  if (feedMarginDots < 354) return 340;
  return 708;
}

}  // namespace

BOOL GetPrintableArea(const Devmode& dm, const PaperContext& ctx, uint32_t mediaIndex,
                      int32_t userPaper, LONG* width, LONG* height) {
  const DEVMODEW& p = dm.pub();
  const MediaRecord* r = ctx.media.At(dm.I32(&L::MediaBase), mediaIndex);
  int64_t quality = p.dmPrintQuality;
  // The effective resolution shrinks with the scale: 300 dpi at 50 percent gives 150. Zero or
  // negative results are refused below because e is a divisor further down.
  int64_t e = static_cast<int64_t>(p.dmScale) * quality / 100;
  if (r == nullptr || quality <= 0 || e <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t res = static_cast<int64_t>(p.dmYResolution) * e / quality;
  int64_t w = r->words[3];
  int64_t h;
  // Word 6 is nonzero for a label of fixed length, whose image length is only converted by the
  // ratio of the resolutions. With res 600 and e 300, 1000 dots become 2000.
  if (r->words[6] != 0) {
    h = res * r->words[7] / e;
  } else {
    OptionBlock block = dm.Block();
    int64_t margins;
    bool user = userPaper >= 0 && static_cast<uint32_t>(userPaper) < ctx.UserCount();
    if (user) {
      // Converts hundredths of a millimetre to dots, with an extra decimal digit for rounding: 300
      // at 300 dpi gives 354, plus 5 is 359, so 35 dots. The margin is then counted at both ends,
      // 70 in all.
      int64_t m = (static_cast<int64_t>(p.dmYResolution) *
                       ctx.users->MarginHundredthMm(static_cast<uint32_t>(userPaper)) / 254 + 5) / 10;
      margins = 2 * m;
    } else if (block.Valid() && (block.OutFlags & kBlockMarginDots)) {
      margins = 2 * static_cast<int64_t>(block.Margin);
    } else if (ctx.build.feedMarginPresets) {
      // The preset amount is the whole deduction and is not doubled like the other margins.
      margins = PresetDeduction(dm.U16(&L::FeedMarginDots));
    } else {
      margins = 2 * static_cast<int64_t>(dm.U16(&L::FeedMarginDots));
    }
    int64_t lengthDots = dm.I32(&L::LengthDots);
    h = lengthDots - margins;
    if (block.Valid() && (block.InFlags & kBlockLength)) {
      int64_t t = block.BlockLengthDots;
      int64_t diff = t > lengthDots ? t - lengthDots : lengthDots - t;
      // A requested length replaces LengthDots only when they differ by more than one dot, which
      // leaves room for rounding through tenths of a millimetre. With LengthDots 1000 and margins
      // 70, a request of 1001 keeps 930 and one of 1200 gives 1130, before the extra dot is added.
      if (t > margins && diff > 1) h = t - margins;
    }
    h += 1;
  }
  // A margin as large as the label leaves no page: the device is not created.
  if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The swap comes last, since everything above treats w as the extent across the feed and h as
  // the one along it.
  if (p.dmOrientation == DMORIENT_LANDSCAPE) std::swap(w, h);
  *width = static_cast<LONG>(w);
  *height = static_cast<LONG>(h);
  return TRUE;
}

}  // namespace graphic
