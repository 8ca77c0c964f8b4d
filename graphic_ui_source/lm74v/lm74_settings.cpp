#include "lm74_settings.h"

#include <algorithm>
#include <cstring>

#include "devmode_copy.h"

namespace lm74 {

namespace {

// Split offsets of a paper printed over 1, 2, 3 or 4 tapes.
constexpr uint16_t kSplitOffset[4] = {0, 20, 26, 32};
constexpr uint16_t kDefaultPaperId = 262;
constexpr uint32_t kDefaultRow = 5;  // 36 mm: the fallback of every search
constexpr int kCustomTolerance = 10;
constexpr int16_t kMaxCopies = 5000;

uint16_t SplitOffset(uint32_t multipleIndex) { return kSplitOffset[multipleIndex < 4 ? multipleIndex : 0]; }

uint16_t ClampU16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, UINT16_MAX)); }
uint32_t ClampU32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); }
int16_t ClampI16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

bool IsTapeBase(uint32_t id) { return id >= 257 && id <= 262; }

struct Resolutions {
  int16_t quality;
  int16_t y;
};

// The resolutions a merge settles on: 180 for special media, 720 only where the caller asks
// and (for the print quality) small characters are on, else 360.
Resolutions ResolveResolutions(const Devmode& work, DWORD callerFields, int16_t callerY) {
  const bool special = IsSpecial(work.Private);
  Resolutions r{static_cast<int16_t>(special ? 180 : 360), static_cast<int16_t>(special ? 180 : 360)};
  if ((callerFields & DM_PRINTQUALITY) && !special && work.Private.SmallChar == 1 &&
      (callerFields & DM_YRESOLUTION) && callerY == 720)
    r.quality = 720;
  if ((callerFields & DM_YRESOLUTION) && !special && callerY == 720) r.y = 720;
  return r;
}

// A resolution a formula may divide by: the caller's when it is one of ours, else 360.
int64_t UsableResolution(int16_t res) { return (res == 180 || res == 360 || res == 720) ? res : 360; }

uint16_t MarginMmToDots(uint16_t mm, int64_t res) { return ClampU16(((int64_t{mm} * 100000 / 254) * res + 5000) / 10000); }
uint16_t MarginDotsToMm(uint16_t dots, int64_t res) { return ClampU16((int64_t{dots} * 254 + 5 * res) / (10 * res)); }

uint32_t RebuildOptionFlags(const PrivateDevmode& p) {
  uint32_t f = 0;
  if (p.AutoCut == 1) f |= kOptAutoCut;
  if (p.Mirror == 1) f |= kOptMirror;
  if (p.ExpandBit2Option == 1) f |= kOptExpandBit2;
  if (p.ExpandBit3Off == 1) f |= kOptExpandBit3Off;
  if (p.ExpandBit5Option == 1) f |= kOptExpandBit5;
  if (IsSpecial(p) && p.SpecialKind != 2) f |= kOptIronOn;
  return f;
}

void OptionBytesFrom(PrivateDevmode& p, uint32_t f) {
  p.AutoCut = (f & kOptAutoCut) ? 1 : 0;
  p.Mirror = (f & kOptMirror) ? 1 : 0;
  p.ExpandBit2Option = (f & kOptExpandBit2) ? 1 : 0;
  p.ExpandBit3Off = (f & kOptExpandBit3Off) ? 1 : 0;
  p.ExpandBit5Option = (f & kOptExpandBit5) ? 1 : 0;
}

void StoreSelection(PrivateDevmode& p, const MediaEntry& e) {
  p.MediaIndex = e.indexInClass;
  if (e.kind == 0) p.MediaIndexPlain = e.indexInClass;
  if (e.kind == 1) p.MediaIndexIron = e.indexInClass;
  if (e.kind == 2) p.MediaIndexStamp = e.indexInClass;
}

template <typename Pred>
int FirstRow(uint32_t group, Pred pred) {
  for (uint32_t r = 0; r < kMediaCount; ++r)
    if (pred(GetMediaEntry(group, r))) return static_cast<int>(r);
  return -1;
}

// The custom-size match: a fixed length within 10 (and the width within 10 when given), else
// the narrowest medium at least as wide, else 36 mm.
uint32_t CustomRow(const Devmode& dm, uint32_t group, uint8_t c) {
  const DEVMODEW& pub = dm.Public;
  const bool haveWidth = (pub.dmFields & DM_PAPERWIDTH) != 0;
  if (pub.dmFields & DM_PAPERLENGTH) {
    int r = FirstRow(group, [&](const MediaEntry& e) {
      return e.mediaClass == c && e.FixedLength() && std::abs(e.lengthTenthMm - pub.dmPaperLength) <= kCustomTolerance &&
             (!haveWidth || std::abs(e.widthTenthMm - pub.dmPaperWidth) <= kCustomTolerance);
    });
    if (r >= 0) return static_cast<uint32_t>(r);
  }
  if (haveWidth) {
    int best = -1;
    for (uint32_t r = 0; r < kMediaCount; ++r) {
      const MediaEntry e = GetMediaEntry(group, r);
      if (e.mediaClass != c || e.widthTenthMm < pub.dmPaperWidth) continue;
      if (best < 0 || e.widthTenthMm < GetMediaEntry(group, best).widthTenthMm) best = static_cast<int>(r);
    }
    if (best >= 0) return static_cast<uint32_t>(best);
  }
  return kDefaultRow;
}

// Whether a continuous length leaves at least one printable dot after the feed margins.
bool PrintableLengthOk(const DEVMODEW& pub, const PrivateDevmode& priv, int64_t lengthDots) {
  Devmode probe;
  probe.Public = pub;
  probe.Private = priv;
  int32_t user = -1;
  const MediaEntry e = GetMediaEntry(MediaGroupOf(priv), FindMediaIndex(probe, user));
  if (e.FixedLength()) return true;
  return lengthDots - FeedMarginsDots(probe, e, user) >= 1;
}

}  // namespace

MediaEntry GetMediaEntry(uint32_t group, uint32_t row) {
  if (group >= kMediaGroups) group = 0;
  if (row >= kMediaCount) row = 0;
  const MediaRow& r = kMediaRows[row];
  MediaEntry e;
  e.row = row;
  e.indexInClass = r.indexInClass;
  e.mediaClass = r.mediaClass;
  e.kind = r.kind;
  e.paperId = r.paperId;
  e.widthTenthMm = r.widthTenthMm;
  e.imageWidthTenthMm = r.imageWidthTenthMm;
  e.widthDots = r.widthDots[group];
  e.imageWidthDots = r.imageWidthDots[group];
  e.lengthTenthMm = r.lengthTenthMm;
  e.imageLengthTenthMm = r.imageLengthTenthMm;
  e.lengthDots = r.lengthDots;
  e.imageLengthDots = r.imageLengthDots;
  e.marginDots = r.marginDots[group];
  e.multipleIndex = r.multipleIndex;
  e.metricNameId = r.metricNameId;
  e.inchNameId = r.inchNameId;
  return e;
}

int64_t TenthMmToDots(int64_t tenthMm, int64_t resolution) {
  return (tenthMm * 10000 / 254 * resolution + 5000) / 10000;
}

void SetDefaultDevmode(Devmode& dm, std::u16string_view deviceName, uint32_t ansiCodePage) {
  std::memset(&dm, 0, sizeof dm);
  DEVMODEW& pub = dm.Public;
  const size_t n = std::min<size_t>(deviceName.size(), CCHDEVICENAME - 1);
  for (size_t i = 0; i < n; ++i) pub.dmDeviceName[i] = deviceName[i];
  pub.dmSpecVersion = DM_SPECVERSION;
  pub.dmDriverVersion = kDriverVersion;
  pub.dmSize = kPublicSize;
  pub.dmDriverExtra = kPrivateSize;
  pub.dmFields = 0x1650F;
  pub.dmOrientation = 2;
  pub.dmPaperSize = kDefaultPaperId;
  pub.dmPaperLength = 1000;
  pub.dmPaperWidth = 360;
  pub.dmScale = 100;
  pub.dmCopies = 1;
  pub.dmPrintQuality = 360;
  pub.dmColor = 1;
  pub.dmDuplex = 1;
  pub.dmYResolution = 360;
  pub.dmTTOption = 3;
  pub.dmCollate = 0;

  PrivateDevmode& p = dm.Private;
  OptionBlock& b = p.Block;
  b.Format = kBlockFormat;
  b.InFlags = 0;
  b.OutFlags = 0x6F;
  b.PaperId = kDefaultPaperId;
  b.ClassRequest = 0;
  b.Margin = 28;
  b.SplitSel = 1;
  b.BlockLengthDots = 1415;
  b.OptionFlags = kOptExpandBit2;
  std::memcpy(b.Tag, "CVLM", 4);
  std::memcpy(p.Signature, "PRIV", 4);
  p.PrivFlags = IsDefaultCodePage(ansiCodePage) ? 0x30A0 : 0x3000;
  p.ColorAdjustment = COLORADJUSTMENT{sizeof(COLORADJUSTMENT), 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
  p.MediaIndex = 5;
  p.MediaIndexPlain = 5;
  p.HalftoneMode = 3;
  p.LengthDots = 1414;
  p.LengthTenthMm = 1000;
  p.ExpandBit2Option = 1;
  p.SpecialKind = 1;
  p.MonitorEnable = 1;
  p.FeedMarginOption = 1;
  p.FeedMarginDots = ClampU16((int64_t{pub.dmYResolution} * 787 + 5000) / 10000);
}

int CopyDevmodeVersioned(std::span<const uint8_t> caller, Devmode& work) {
  return graphic::CopyDevmodeBytes(caller, work.Public, graphic::StructBytes(work.Private));
}

uint32_t FindMediaIndex(const Devmode& dm, int32_t& userPaper) {
  const PrivateDevmode& p = dm.Private;
  const uint32_t group = MediaGroupOf(p);
  const bool valid = BlockValid(p);
  const OptionBlock& b = p.Block;
  userPaper = -1;

  uint8_t c = IsSpecial(p) ? 1 : 0;
  if (valid && (b.InFlags & kFlagClass)) {
    if (b.ClassRequest == 0) c = 0;
    if (b.ClassRequest == 4) c = 1;
  }
  uint8_t k = p.SpecialKind;
  if (valid) {
    if (c == 0)
      k = 0;
    else if (b.InFlags & kFlagOptions)
      k = (b.OptionFlags & kOptIronOn) ? 1 : 2;
  }
  const uint16_t size = static_cast<uint16_t>(dm.Public.dmPaperSize);
  auto found = [](int r) { return r >= 0; };

  int r = FirstRow(group, [&](const MediaEntry& e) {
    return e.mediaClass == c && (c == 0 || e.kind == k) && e.paperId == size;
  });
  if (found(r)) return static_cast<uint32_t>(r);
  if (size == kPaperCustom) return CustomRow(dm, group, c);
  if (size >= kPaperUserFirst && static_cast<uint32_t>(size - kPaperUserFirst) < UserPaperCount(p)) {
    const uint32_t n = size - kPaperUserFirst;
    const uint32_t base = p.UserPapers[n].BasePaperId;
    r = FirstRow(group, [&](const MediaEntry& e) { return e.mediaClass == c && e.paperId == base; });
    if (found(r)) {
      userPaper = static_cast<int32_t>(n);
      return static_cast<uint32_t>(r);
    }
  }
  if (!valid) {
    r = FirstRow(group, [&](const MediaEntry& e) { return e.mediaClass == 0 && e.paperId == size; });
    if (found(r)) return static_cast<uint32_t>(r);
    if (size == kDefaultPaperId) {
      r = FirstRow(group, [&](const MediaEntry& e) {
        return e.mediaClass == c && e.kind == 0 && e.paperId == kDefaultPaperId;
      });
      if (found(r)) return static_cast<uint32_t>(r);
    }
  } else {
    const uint16_t id = (b.InFlags & kFlagPaper) ? b.PaperId : size;
    auto classKindId = [&](const MediaEntry& e) { return e.mediaClass == c && e.kind == k && e.paperId == id; };
    auto classKind = [&](const MediaEntry& e) { return e.mediaClass == c && e.kind == k; };
    auto classId = [&](const MediaEntry& e) { return e.mediaClass == c && e.paperId == id; };
    if (found(r = FirstRow(group, classKindId))) return static_cast<uint32_t>(r);
    if ((b.InFlags & kFlagOptions) && found(r = FirstRow(group, classKind))) return static_cast<uint32_t>(r);
    if ((b.InFlags & kFlagPaper) && found(r = FirstRow(group, classId))) return static_cast<uint32_t>(r);
    if (found(r = FirstRow(group, classKind))) return static_cast<uint32_t>(r);
    if (found(r = FirstRow(group, classId))) return static_cast<uint32_t>(r);
    r = FirstRow(group, [&](const MediaEntry& e) { return e.mediaClass == c && e.kind == 1 && e.paperId == kPaperIronOn; });
    if (found(r)) return static_cast<uint32_t>(r);
  }
  r = FirstRow(group, [&](const MediaEntry& e) { return e.mediaClass == 0 && e.paperId == kDefaultPaperId; });
  return found(r) ? static_cast<uint32_t>(r) : 0;
}

void SyncPrivateOptions(Devmode& work) {
  PrivateDevmode& p = work.Private;
  if (!BlockValid(p)) return;
  OptionBlock& b = p.Block;
  DEVMODEW& pub = work.Public;
  const int64_t res = UsableResolution(ResolveResolutions(work, pub.dmFields, pub.dmYResolution).y);

  if (b.InFlags & kFlagClass) {
    if (b.ClassRequest == 0) p.SpecialMedia = 0;
    if (b.ClassRequest == 4) p.SpecialMedia = 1;
  } else {
    b.ClassRequest = IsSpecial(p) ? 4 : 0;
  }

  if (b.InFlags & kFlagOptions) {
    OptionBytesFrom(p, b.OptionFlags);
    p.SpecialKind = !IsSpecial(p) ? 0 : (b.OptionFlags & kOptIronOn) ? 1 : 2;
    const bool ironOnPaper = (b.InFlags & kFlagPaper) ? b.PaperId == kPaperIronOn : pub.dmPaperSize == kPaperIronOn;
    if (ironOnPaper) {
      if (!(b.InFlags & kFlagPaper)) b.PaperId = kPaperIronOn;
      b.OptionFlags |= kOptIronOn;
      p.SpecialKind = 1;
    }
  } else {
    b.OptionFlags = RebuildOptionFlags(p);
    if (IsSpecial(p) && p.SpecialKind != 2) p.SpecialKind = 1;
  }

  if (b.InFlags & kFlagSplit) {
    p.MultipleIndex = (b.SplitSel >= 2 && b.SplitSel <= 4) ? static_cast<uint8_t>(b.SplitSel - 1) : 0;
  } else {
    b.SplitSel = static_cast<uint16_t>((p.MultipleIndex < 4 ? p.MultipleIndex : 0) + 1);
  }
  const uint16_t d = SplitOffset(p.MultipleIndex);

  if (b.InFlags & kFlagPaper) {
    uint32_t id = b.PaperId;
    if (IsTapeBase(id) && !IsSpecial(p)) id += d;
    pub.dmPaperSize = ClampI16(id);
  } else {
    const uint16_t size = static_cast<uint16_t>(pub.dmPaperSize);
    uint32_t current = size;
    if (size == kPaperCustom) {
      int32_t user = -1;
      current = GetMediaEntry(MediaGroupOf(p), FindMediaIndex(work, user)).paperId;
    } else if (size >= kPaperUserFirst && static_cast<uint32_t>(size - kPaperUserFirst) < UserPaperCount(p)) {
      current = p.UserPapers[size - kPaperUserFirst].BasePaperId;
    }
    // Only a tape id minus its split offset is a base tape; anything else is reported as is.
    if (!IsSpecial(p) && current >= d && IsTapeBase(current - d)) current -= d;
    b.PaperId = ClampU16(current);
  }

  if (b.InFlags & kFlagMarginMm) {
    p.FeedMarginOption = 0;
    p.FeedMarginDots = MarginMmToDots(b.Margin, res);
  }
  if (b.InFlags & kFlagMarginDots) {
    p.FeedMarginOption = 1;
    p.FeedMarginDots = b.Margin;
  } else if (p.FeedMarginOption == 1) {
    b.OutFlags = static_cast<uint16_t>((b.OutFlags | kFlagMarginDots) & ~kFlagMarginMm);
    b.Margin = p.FeedMarginDots;
  } else {
    b.OutFlags = static_cast<uint16_t>((b.OutFlags | kFlagMarginMm) & ~kFlagMarginDots);
    b.Margin = MarginDotsToMm(p.FeedMarginDots, res);
  }

  int32_t user = -1;
  StoreSelection(p, GetMediaEntry(MediaGroupOf(p), FindMediaIndex(work, user)));
}

void ApplyPaperSelection(Devmode& device, Devmode& work, DWORD callerFields) {
  PrivateDevmode& wp = work.Private;
  const uint16_t size = static_cast<uint16_t>(work.Public.dmPaperSize);
  int32_t user = -1;
  const uint32_t row = FindMediaIndex(work, user);
  const MediaEntry e = GetMediaEntry(MediaGroupOf(wp), row);
  for (PrivateDevmode* p : {&device.Private, &wp}) {
    StoreSelection(*p, e);
    p->SpecialMedia = e.mediaClass;
    p->SpecialKind = e.kind;
    p->MultipleIndex = static_cast<uint8_t>(e.multipleIndex);
    p->UserPaperSlot = user >= 0 ? static_cast<uint8_t>(user + 1) : 0;
  }
  DEVMODEW& pub = device.Public;
  if (size == kPaperCustom || user >= 0)
    pub.dmPaperSize = static_cast<int16_t>(size);
  else
    pub.dmPaperSize = static_cast<int16_t>(e.paperId);
  pub.dmPaperWidth = ClampI16(e.widthTenthMm);

  const int64_t res = ResolveResolutions(work, callerFields, work.Public.dmYResolution).y;
  const PrivateDevmode& lengths = HasPrivSignature(wp) ? wp : device.Private;
  int64_t tenthMm = lengths.LengthTenthMm;
  int64_t dots = lengths.LengthDots;
  bool checkPrintable = true;
  if (BlockValid(wp) && (wp.Block.InFlags & kFlagLength) && wp.Block.BlockLengthDots > 0) {
    dots = wp.Block.BlockLengthDots;
    const int64_t scaled = dots * 254;
    tenthMm = scaled / res + ((scaled % res) * 2 > res ? 1 : 0);
  } else if (user >= 0) {
    // A user paper's own length stands, even on a medium of fixed length.
    tenthMm = (int64_t{wp.UserPapers[user].LengthHundredthMm} + 5) / 10;
    dots = TenthMmToDots(tenthMm, res);
  } else if (e.FixedLength()) {
    tenthMm = e.lengthTenthMm;
    dots = e.lengthDots;
    checkPrintable = false;
  } else {
    tenthMm = pub.dmPaperLength;
    dots = TenthMmToDots(tenthMm, res);
  }
  DEVMODEW probe = work.Public;
  probe.dmYResolution = static_cast<int16_t>(res);
  probe.dmPrintQuality = ResolveResolutions(work, callerFields, work.Public.dmYResolution).quality;
  probe.dmPaperSize = pub.dmPaperSize;
  const bool usable = tenthMm > 0 && tenthMm <= INT16_MAX &&
                      (!checkPrintable || PrintableLengthOk(probe, HasPrivSignature(wp) ? wp : device.Private, dots));
  if (usable) {
    for (PrivateDevmode* p : {&device.Private, &wp}) {
      p->LengthTenthMm = ClampU32(tenthMm);
      p->LengthDots = ClampU32(dots);
    }
  }
  // A length that would leave nothing to print keeps the one the device had.
  pub.dmPaperLength = ClampI16(usable ? tenthMm : device.Private.LengthTenthMm);
}

void UpdatePrivateMedia(const Devmode& work, Devmode& device) {
  const PrivateDevmode& wp = work.Private;
  if (!BlockValid(wp)) return;
  const OptionBlock& wb = wp.Block;
  PrivateDevmode& p = device.Private;
  OptionBlock& b = p.Block;
  const int64_t res = UsableResolution(device.Public.dmYResolution);

  if (wb.InFlags & kFlagClass) {
    p.SpecialMedia = wb.ClassRequest != 0 ? 1 : 0;
    if (p.SpecialMedia) p.SpecialKind = (wb.OptionFlags & kOptIronOn) ? 1 : 2;
  }
  int32_t user = -1;
  const MediaEntry e = GetMediaEntry(MediaGroupOf(p), FindMediaIndex(device, user));

  uint16_t in = 0;
  uint16_t out = kFlagPaper;
  b.Format = kBlockFormat;
  if (wb.InFlags & kFlagPaper) {
    in |= kFlagPaper;
    b.PaperId = wb.PaperId;
  } else {
    b.PaperId = e.mediaClass == 1 ? e.paperId : static_cast<uint16_t>(e.paperId - SplitOffset(e.multipleIndex));
  }
  out |= kFlagClass;
  if (wb.InFlags & kFlagClass) {
    in |= kFlagClass;
    b.ClassRequest = wb.ClassRequest;
  } else {
    b.ClassRequest = IsSpecial(p) ? 4 : 0;
  }
  if (wb.InFlags & kFlagMarginMm) {
    in |= kFlagMarginMm;
    out |= kFlagMarginMm;
    p.FeedMarginOption = 0;
    p.FeedMarginDots = MarginMmToDots(wb.Margin, res);
  }
  if (wb.InFlags & kFlagMarginDots) {
    out |= kFlagMarginDots;
    p.FeedMarginOption = 1;
    p.FeedMarginDots = wb.Margin;
    b.Margin = wb.Margin;
  } else if (p.FeedMarginOption == 1) {
    out = static_cast<uint16_t>((out | kFlagMarginDots) & ~kFlagMarginMm);
    b.Margin = p.FeedMarginDots;
  } else {
    out = static_cast<uint16_t>((out | kFlagMarginMm) & ~kFlagMarginDots);
    b.Margin = MarginDotsToMm(p.FeedMarginDots, res);
  }
  out |= kFlagSplit;
  if (wb.InFlags & kFlagSplit) {
    in |= kFlagSplit;
    b.SplitSel = wb.SplitSel;
    p.MultipleIndex = wb.SplitSel > 1 ? static_cast<uint8_t>(e.multipleIndex) : 0;
  } else {
    b.SplitSel = static_cast<uint16_t>((p.MultipleIndex < 4 ? p.MultipleIndex : 0) + 1);
  }
  out |= kFlagLength;
  if (wb.InFlags & kFlagLength) {
    in |= kFlagLength;
    b.BlockLengthDots = wb.BlockLengthDots;
  } else {
    const uint32_t lengthDots = p.LengthDots;
    b.BlockLengthDots = static_cast<int32_t>(std::min<uint32_t>(lengthDots, INT32_MAX));
  }
  out |= kFlagOptions;
  if (wb.InFlags & kFlagOptions) {
    in |= kFlagOptions;
    b.OptionFlags = wb.OptionFlags;
    OptionBytesFrom(p, wb.OptionFlags);
  } else {
    b.OptionFlags = RebuildOptionFlags(p);
  }
  in |= wb.InFlags & kFlagPassThrough;
  b.InFlags = in;
  b.OutFlags = out;
  StoreSelection(p, GetMediaEntry(MediaGroupOf(p), FindMediaIndex(device, user)));
}

BOOL MergeDevmode(Devmode& device, std::span<const uint8_t> caller, PrinterDataSource* data) {
  if (caller.empty()) return TRUE;
  Devmode work = device;
  if (CopyDevmodeVersioned(caller, work) < 0) return FALSE;
  const DWORD fields = work.Public.dmFields;
  const int16_t callerY = work.Public.dmYResolution;
  // The caller's count must not reach past the slots its private part has.
  work.Private.UserPaperCount = static_cast<uint16_t>(UserPaperCount(work.Private));

  SyncPrivateOptions(work);

  DEVMODEW& pub = device.Public;
  const DEVMODEW& wpub = work.Public;
  if (fields & DM_ORIENTATION) {
    pub.dmOrientation = (wpub.dmOrientation == 1 || wpub.dmOrientation == 2) ? wpub.dmOrientation : 2;
    pub.dmFields |= DM_ORIENTATION;
  }
  if (fields & DM_PAPERLENGTH) {
    pub.dmPaperLength = wpub.dmPaperLength;
    pub.dmFields |= DM_PAPERLENGTH;
  }
  if (fields & DM_PAPERWIDTH) {
    pub.dmPaperWidth = wpub.dmPaperWidth;
    pub.dmFields |= DM_PAPERWIDTH;
  }
  // A block that asks for a paper or a class selects it as a DM_PAPERSIZE would.
  const bool blockSelects = BlockValid(work.Private) && (work.Private.Block.InFlags & (kFlagPaper | kFlagClass));
  if ((fields & DM_PAPERSIZE) || blockSelects) {
    ApplyPaperSelection(device, work, fields);
    if (fields & DM_PAPERSIZE) pub.dmFields |= DM_PAPERSIZE;
  }
  if (fields & DM_FORMNAME) {
    std::memset(pub.dmFormName, 0, sizeof pub.dmFormName);
    for (size_t i = 0; i + 1 < CCHFORMNAME && wpub.dmFormName[i] != 0; ++i) pub.dmFormName[i] = wpub.dmFormName[i];
    pub.dmFields |= DM_FORMNAME;
  }
  if (fields & DM_COPIES) {
    pub.dmCopies = (wpub.dmCopies >= 1 && wpub.dmCopies <= kMaxCopies) ? wpub.dmCopies : 1;
    pub.dmFields |= DM_COPIES;
  }
  const Resolutions r = ResolveResolutions(work, fields, callerY);
  pub.dmPrintQuality = r.quality;
  pub.dmYResolution = r.y;
  pub.dmFields |= fields & (DM_PRINTQUALITY | DM_YRESOLUTION);

  if (HasPrivSignature(work.Private)) {
    const uint32_t previousTenthMm = device.Private.LengthTenthMm;
    const uint32_t previousDots = device.Private.LengthDots;
    device.Private = work.Private;
    PrivateDevmode& p = device.Private;
    const int64_t dots = TenthMmToDots(pub.dmPaperLength, r.y);
    int32_t user = -1;
    const bool fixed = GetMediaEntry(MediaGroupOf(p), FindMediaIndex(device, user)).FixedLength();
    if (pub.dmPaperLength > 0 && (fixed || PrintableLengthOk(pub, p, dots))) {
      p.LengthTenthMm = static_cast<uint32_t>(pub.dmPaperLength);
      p.LengthDots = ClampU32(dots);
    } else {
      p.LengthTenthMm = previousTenthMm;
      p.LengthDots = previousDots;
      pub.dmPaperLength = ClampI16(previousTenthMm);
    }
    if ((fields & DM_YRESOLUTION) && (callerY == 720 || callerY == 360 || callerY == 180))
      p.FeedMarginDots = ClampU16(int64_t{work.Private.FeedMarginDots} * r.y / callerY);
    else
      p.FeedMarginDots = ClampU16((int64_t{r.y} * 787 + 5000) / 10000);
    uint32_t value = 0;
    if (data && data->ReadDword(u"MonitorEnable", value)) p.MonitorEnable = static_cast<uint8_t>(value);
    if (data && data->ReadDword(u"SmallChar", value)) p.SmallChar = static_cast<uint8_t>(value);
    p.MediaGroup = (p.SmallChar == 1 && pub.dmYResolution == 720 && p.SpecialMedia != 1) ? 1 : 0;
  }
  UpdatePrivateMedia(work, device);
  return TRUE;
}

int64_t FeedMarginsDots(const Devmode& dm, const MediaEntry& e, int32_t userPaper) {
  const PrivateDevmode& p = dm.Private;
  if (e.FixedLength()) return e.lengthDots - e.imageLengthDots;
  if (userPaper >= 0 && static_cast<uint32_t>(userPaper) < UserPaperCount(p))
    return 2 * ((int64_t{p.UserPapers[userPaper].MarginHundredthMm} * dm.Public.dmYResolution / 254 + 5) / 10);
  if (BlockValid(p) && (p.Block.OutFlags & kFlagMarginDots)) return 2 * int64_t{p.Block.Margin};
  if (p.FeedMarginOption == 1) return 2 * int64_t{p.FeedMarginDots};
  if (e.mediaClass == 0) {
    const int64_t q = dm.Public.dmPrintQuality;
    return (q > 0 ? dm.Public.dmYResolution / q : 1) * 28;
  }
  return 14;
}

BOOL GetPrintableArea(const Devmode& dm, uint32_t row, int32_t userPaper, int32_t& sizeX, int32_t& sizeY) {
  const DEVMODEW& pub = dm.Public;
  const PrivateDevmode& p = dm.Private;
  const int64_t e = int64_t{pub.dmPrintQuality} * pub.dmScale / 100;
  const int64_t r = int64_t{pub.dmYResolution} * pub.dmScale / 100;
  if (e <= 0 || r <= 0) return FALSE;
  const MediaEntry entry = GetMediaEntry(MediaGroupOf(p), row);
  const int64_t margins = FeedMarginsDots(dm, entry, userPaper);
  int64_t length;
  if (entry.FixedLength()) {
    length = int64_t{entry.imageLengthDots} * r / e;
  } else {
    length = int64_t{p.LengthDots} - margins;
    bool done = false;
    const int64_t block = p.Block.BlockLengthDots;
    if (BlockValid(p) && (p.Block.InFlags & kFlagLength) && block > margins) {
      if (std::abs(block - int64_t{p.LengthDots}) <= 1) {
        length += 1;
        done = true;
      } else {
        length = block - margins;
      }
    }
    if (!done) length += 1;
  }
  if (length < 1) return FALSE;
  const int32_t along = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
  const int32_t across = entry.imageWidthDots;
  if (pub.dmOrientation == 1) {
    sizeX = across;
    sizeY = along;
  } else {
    sizeX = along;
    sizeY = across;
  }
  return TRUE;
}

}  // namespace lm74
