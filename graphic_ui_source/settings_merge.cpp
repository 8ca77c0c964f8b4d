/*
 * Folds an application's DEVMODE into the device's. MergeDevmode lays the caller's bytes over a
 * work copy, and SyncPrivateOptions settles there whether the option block or the internal bytes
 * win. The flagged public fields and then the private part move to the device, where lengths and
 * margin are worked out again. UpdatePrivateMedia comes last and writes the resolved values into
 * the device's block. KeepSelectionInTables runs both before the first return and after the
 * private part is copied, since either source can hold an index beyond the media table.
 */
#include "settings_merge.h"

#include <algorithm>
#include <cstring>

#include "common/byte_io.h"
#include "devmode_copy.h"
#include "wide_text.h"

namespace graphic {

using byte_io::GetLE;
using L = PrivateLayout;

// Works in 1/100000 mm and adds half a millimetre before the last division: 57 dots at 300 dpi
// give 482600, which rounds to 5. A resolution of 0 or less gives 0 instead of a division by zero.
uint16_t MarginMillimetres(uint16_t feedMarginDots, int32_t yResolution) {
  if (yResolution <= 0) return 0;
  int64_t v = (static_cast<int64_t>(feedMarginDots) * 2540000 / yResolution + 50000) / 100000;
  return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

// At 300 dpi MarginMillimetres reports the presets 57, 113, 170 and 354 as 5, 10, 14 and 30 mm.
// Each of these maps back to its own preset here, so changing a limit can break that round trip.
uint16_t PresetMarginFromMm(uint32_t mm) {
  if (mm <= 7) return 57;
  if (mm <= 11) return 113;
  if (mm <= 24) return 170;
  return 354;
}

// Each limit lies one dot below the next preset, so a value between two presets drops to the lower
// one: 169 gives 113 and 170 stays 170. Anything under 57, 0 included, is raised to 57.
uint16_t PresetMarginFromDots(uint32_t dots) {
  if (dots <= 112) return 57;
  if (dots <= 169) return 113;
  if (dots <= 353) return 170;
  return 354;
}

namespace {

// Margin in whole mm to dots at 300 dpi, as the block's millimetre margin is converted.
uint16_t MmToMarginDots(const BuildDescriptor& b, uint32_t mm) {
  if (b.feedMarginPresets) return PresetMarginFromMm(mm);
  // The inner division gives ten-thousandths of an inch, cut to a whole number, and the outer one
  // rounds to dots: 5 mm gives 1968, then 595400 / 10000, so 59 dots.
  int64_t v = ((static_cast<int64_t>(mm) * 100000 / 254) * 300 + 5000) / 10000;
  return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

uint16_t DotsToMarginDots(const BuildDescriptor& b, uint32_t dots) {
  return b.feedMarginPresets ? PresetMarginFromDots(dots) : static_cast<uint16_t>(dots);
}

// The option bytes from OptionFlags.
void OptionsFromFlags(Devmode& dm, uint32_t flags) {
  dm.SetU8(&L::AutoCut, (flags & kOptAutoCut) ? 1 : 0);
  dm.SetU8(&L::Mirror, (flags & kOptMirror) ? 1 : 0);
  // This flag is stored the other way round: a set bit clears the byte, so a flag word of 0 leaves
  // the option on. FlagsFromOptions inverts it again.
  dm.SetU8(&L::ExpandBit3Option, (flags & kOptExpandBit3Off) ? 0 : 1);
  dm.SetU8(&L::ExpandBit5Option, (flags & kOptExpandBit5) ? 1 : 0);
  dm.SetU8(&L::TapeCutOption, (flags & kOptTapeCut) ? 1 : 0);
}

// OptionFlags from the option bytes.
uint32_t FlagsFromOptions(const Devmode& dm) {
  uint32_t flags = 0;
  // A build without the AutoCutAllowed field counts as allowing the cut. Where the field is 0 the
  // flag is reported as off even if AutoCut is 1, and the AutoCut byte itself is not changed.
  bool cutAllowed = !dm.Has(&L::AutoCutAllowed) || dm.U8(&L::AutoCutAllowed) != 0;
  if (dm.U8(&L::AutoCut) == 1 && cutAllowed) flags |= kOptAutoCut;
  if (dm.U8(&L::Mirror) == 1) flags |= kOptMirror;
  // The Has test keeps a build that lacks the field from reporting the option as switched off.
  if (dm.Has(&L::ExpandBit3Option) && dm.U8(&L::ExpandBit3Option) == 0) flags |= kOptExpandBit3Off;
  if (dm.U8(&L::ExpandBit5Option) == 1) flags |= kOptExpandBit5;
  if (dm.Has(&L::TapeCutOption) && dm.U8(&L::TapeCutOption) == 1) flags |= kOptTapeCut;
  return flags;
}

// Selections 1 to 4 stand for types 0 to 3. Selection 0 and values above 4 also give type 0.
uint8_t SplitTypeFromSel(uint16_t sel) {
  switch (sel) {
    case 0:
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    default:
      return 0;
  }
}

bool SplitPaperId(uint32_t id) { return id >= 257 && id <= 262; }

// The paper id as the block reports it, before the split offset is taken off.
uint32_t CurrentPaperId(const Devmode& work, const PaperContext& ctx) {
  int32_t paper = work.pub().dmPaperSize;
  if (paper == DMPAPER_USER) {
    // With no match, or no record at the matched index, the answer is DMPAPER_USER itself.
    if (auto i = MatchCustomPaper(work, ctx))
      if (const MediaRecord* r = ctx.media.At(0, *i)) return r->paperId;
    return static_cast<uint16_t>(paper);
  }
  // At most 20 user papers are looked at here.
  uint32_t users = std::min<uint32_t>(ctx.UserCount(), 20);
  // The distance from kUserPaperIdBase is the index of the user paper, so kUserPaperIdBase + 2
  // yields the base paper id of user paper 2.
  if (paper >= kUserPaperIdBase && paper < kUserPaperIdBase + static_cast<int32_t>(users))
    return ctx.users->BasePaperId(static_cast<uint32_t>(paper - kUserPaperIdBase));
  // The cast keeps a negative dmPaperSize from being sign-extended: -1 is returned as 65535.
  return static_cast<uint16_t>(paper);
}

const MediaRecord* SelectedRecord(const Devmode& dm, const PaperContext& ctx) {
  return ctx.media.At(dm.I32(&L::MediaBase), dm.U16(&L::MediaIndex));
}

}  // namespace

int32_t CopyDevmodeVersioned(std::span<const uint8_t> caller, Devmode& work) {
  return CopyDevmodeBytes(caller, work.pub(), work.priv());
}

// For each group, a set InFlags bit moves the block's value into the internal bytes, and a clear
// bit refreshes the block from them. An invalid block ends the call before the media lookup, so
// the index stays as it was.
void SyncPrivateOptions(Devmode& work, const PaperContext& ctx) {
  OptionBlock block = work.Block();
  if (!block.Valid()) return;
  const BuildDescriptor& b = work.build();
  DEVMODEW& p = work.pub();

  if (block.InFlags & kBlockOptions) {
    OptionsFromFlags(work, block.OptionFlags);
  } else {
    block.OptionFlags = FlagsFromOptions(work);
  }

  if (block.InFlags & kBlockSplit) {
    work.SetU8(&L::SplitType, SplitTypeFromSel(block.SplitSel));
  } else {
    uint8_t type = work.U8(&L::SplitType);
    block.SplitSel = type > 3 ? 1 : static_cast<uint16_t>(type + 1);
  }
  // Must follow the split group, which may just have changed SplitType. The block holds the paper
  // id without this offset and dmPaperSize holds it with the offset, which is added only to ids
  // 257 to 262.
  uint16_t d = SplitOffset(work.U8(&L::SplitType));

  if (block.InFlags & kBlockPaperId) {
    uint32_t id = block.PaperId + (SplitPaperId(block.PaperId) ? d : 0);
    p.dmPaperSize = static_cast<short>(id);
  } else {
    block.PaperId = static_cast<uint16_t>(CurrentPaperId(work, ctx) - d);
  }

  // If both margin flags are set, the dots group below runs second and wins. A request in mm alone
  // goes on to the last branch, which reports what was really stored: with presets, 8 mm becomes
  // 113 dots and reads back as 10 mm at 300 dpi.
  if (block.InFlags & kBlockMarginMm) {
    work.SetU8(&L::MarginInDots, 0);
    work.SetU16(&L::FeedMarginDots, MmToMarginDots(b, block.Margin));
  }
  if (block.InFlags & kBlockMarginDots) {
    work.SetU8(&L::MarginInDots, 1);
    work.SetU16(&L::FeedMarginDots, DotsToMarginDots(b, block.Margin));
  } else if (work.U8(&L::MarginInDots) == 1) {
    block.OutFlags = static_cast<uint16_t>((block.OutFlags | kBlockMarginDots) & ~kBlockMarginMm);
    block.Margin = work.U16(&L::FeedMarginDots);
  } else {
    block.OutFlags = static_cast<uint16_t>((block.OutFlags | kBlockMarginMm) & ~kBlockMarginDots);
    block.Margin = MarginMillimetres(work.U16(&L::FeedMarginDots), p.dmYResolution);
  }
  // The block goes back before the lookup, because FindMediaIndex is given work and not this local
  // block.
  work.SetBlock(block);

  MediaLookup found = FindMediaIndex(work, ctx);
  // The index found is stored for class 0 only; for other classes both index fields keep their
  // values.
  if (work.U8(&L::MediaClass) == 0) {
    work.SetU16(&L::MediaIndex, static_cast<uint16_t>(found.index));
    work.SetU16(&L::MediaIndexPlain, static_cast<uint16_t>(found.index));
  }
}

void UpdatePrivateMedia(const Devmode& workIn, Devmode& device, const PaperContext& ctx) {
  if (!ctx.media.records || ctx.media.count == 0) return;
  Devmode work = workIn;
  OptionBlock w = work.Block();
  if (w.InFlags & kBlockClass) work.SetU8(&L::MediaClass, 0);
  if (!w.Valid()) return;
  const BuildDescriptor& b = device.build();
  const MediaRecord* rec = SelectedRecord(device, ctx);
  if (rec == nullptr) rec = ctx.media.At(0, FindMediaIndex(device, ctx).index);
  // Nothing has been written to the device up to here, so without a usable record its option block
  // stays as it was.
  if (rec == nullptr) return;

  // Starts from the device's present block, so a field that no step below sets keeps its old
  // value. The flags are built afresh.
  OptionBlock dev = device.Block();
  dev.Format = option_block::kValidFormat;
  dev.InFlags = 0;
  dev.OutFlags = kBlockPaperId;

  // 1. Paper
  if (w.InFlags & kBlockPaperId) {
    dev.InFlags |= kBlockPaperId;
    dev.PaperId = w.PaperId;
  } else if (rec->parts <= 3) {
    // Takes the split offset off the record's id, so the application reads the id in the form it
    // uses for a request.
    dev.PaperId = static_cast<uint16_t>(rec->paperId - SplitOffset(rec->parts));
  } else {
    dev.PaperId = static_cast<uint16_t>(device.pub().dmPaperSize);
  }
  dev.OutFlags = kBlockPaperId | kBlockClass;
  // 2. Class
  if (w.InFlags & kBlockClass) {
    dev.InFlags |= kBlockClass;
    device.SetU8(&L::MediaClass, 0);
    dev.ClassRequest = w.ClassRequest;
  } else {
    dev.ClassRequest = 0;
  }
  // 3. Margin in mm
  int32_t yres = device.pub().dmYResolution;
  if (w.InFlags & kBlockMarginMm) {
    dev.InFlags |= kBlockMarginMm;
    dev.OutFlags = kBlockPaperId | kBlockClass | kBlockMarginMm;
    device.SetU8(&L::MarginInDots, 0);
    device.SetU16(&L::FeedMarginDots, MmToMarginDots(b, w.Margin));
    // Converted back from the stored dots, so the application sees the margin after rounding or
    // presets, not the number it asked for.
    dev.Margin = MarginMillimetres(device.U16(&L::FeedMarginDots), yres);
  }
  // 4. Margin in dots
  if (w.InFlags & kBlockMarginDots) {
    dev.OutFlags |= kBlockMarginDots;
    device.SetU8(&L::MarginInDots, 1);
    uint16_t dots = DotsToMarginDots(b, w.Margin);
    device.SetU16(&L::FeedMarginDots, dots);
    // For a request in mm alone, SyncPrivateOptions has already cleared this byte in work, so that
    // case reaches the last branch and reports mm.
    dev.Margin = dots;
  } else if (work.U8(&L::MarginInDots) == 1) {
    dev.OutFlags |= kBlockMarginDots;
    dev.Margin = device.U16(&L::FeedMarginDots);
  } else {
    dev.OutFlags = static_cast<uint16_t>((dev.OutFlags & ~kBlockMarginDots) | kBlockMarginMm);
    dev.Margin = MarginMillimetres(device.U16(&L::FeedMarginDots), yres);
  }
  // 5. Split
  dev.OutFlags |= kBlockSplit;
  if (w.InFlags & kBlockSplit) {
    dev.InFlags |= kBlockSplit;
    dev.SplitSel = w.SplitSel;
    // The type comes from the chosen record, not from the request: a record whose parts is 2
    // stores 2 even when SplitSel is 4. Selections 0 and 1 store 0.
    device.SetU8(&L::SplitType, w.SplitSel > 1 ? rec->parts : 0);
  }
  // 6. Length
  dev.OutFlags |= kBlockLength;
  if (w.InFlags & kBlockLength) {
    dev.InFlags |= kBlockLength;
    // When words[6] is not 0, BlockLengthDots keeps what the block already held.
    if (rec->words[6] == 0) dev.BlockLengthDots = device.I32(&L::LengthDots);
  } else {
    dev.BlockLengthDots = work.I32(&L::LengthDots);
  }
  // 7. Options
  dev.OutFlags |= kBlockOptions;
  if (w.InFlags & kBlockOptions) {
    dev.InFlags |= kBlockOptions;
    dev.OptionFlags = w.OptionFlags;
    OptionsFromFlags(device, w.OptionFlags);
  } else {
    dev.OptionFlags = FlagsFromOptions(device);
  }
  // 8. Passed through
  dev.InFlags |= (w.InFlags & kBlockPassThrough);
  device.SetBlock(dev);
}

void KeepSelectionInTables(Devmode& device, const PaperContext& ctx) {
  if (!ctx.media.records || ctx.media.count == 0) return;
  // The base must be 0 before the lookup below, which counts MediaIndex from the start of the
  // table.
  device.SetI32(&L::MediaBase, 0);
  const MediaRecord* selected = ctx.media.At(0, device.U16(&L::MediaIndex));
  if (selected == nullptr || !MediaRecordAllowed(device, *selected)) {
    MediaLookup found = FindMediaIndex(device, ctx);
    // The lookup's own result is checked against the table too, and record 0 is the last resort.
    device.SetU16(&L::MediaIndex, static_cast<uint16_t>(found.index < ctx.media.count ? found.index : 0));
  }
  // Needs the MediaIndex settled above as its replacement. Only the range is checked here, not
  // whether the model may take the record.
  if (device.U16(&L::MediaIndexPlain) >= ctx.media.count)
    device.SetU16(&L::MediaIndexPlain, device.U16(&L::MediaIndex));
  // A slot equal to the count is valid: with 3 user papers, 3 stays and 4 becomes 0.
  if (device.U8(&L::UserPaperSlot) > ctx.UserCount()) device.SetU8(&L::UserPaperSlot, 0);
  device.SetU8(&L::HalftoneMode, ValidHalftoneMode(device.U8(&L::HalftoneMode)));
}

BOOL MergeDevmode(Devmode& device, std::span<const uint8_t> caller, const PaperContext& ctx) {
  // The defaults' fixed record numbers may lie beyond a short table, whatever happens below.
  KeepSelectionInTables(device, ctx);
  if (caller.empty() || !ctx.media.records || ctx.media.count == 0) return TRUE;
  const BuildDescriptor& b = device.build();

  // 2. The work copy: the device's DEVMODE with the caller's bytes over it.
  Devmode work = device;
  // Bytes that a shorter caller DEVMODE does not cover keep the device's values, since work began
  // as its copy. A refusal here or at the MediaBase test leaves the device without any of the
  // caller's values.
  if (CopyDevmodeVersioned(caller, work) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // 3. Another driver's private part: ours replaces it, its first word stays.
  if (!work.Block().Valid()) {
    // Saved now because the copy on the next line overwrites offset 0 as well.
    uint16_t foreign = GetLE<uint16_t>(work.priv(), 0);
    std::memcpy(work.priv().data(), device.priv().data(), b.priv.size);
    byte_io::WriteLE<uint16_t>(work.priv(), 0, foreign);
  }
  // 4. Media indices are relative to MediaBase; only a zero base is ours.
  if (work.I32(&L::MediaBase) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Whether the model has a cutter and takes split media follows the printer's name as GDI gave
  // it, not a DEVMODE made for another printer: the device's answer stays through the merge.
  work.SetU8(&L::AutoCutAllowed, device.U8(&L::AutoCutAllowed));
  work.SetU8(&L::SplitMediaAllowed, device.U8(&L::SplitMediaAllowed));
  // 5.
  SyncPrivateOptions(work, ctx);

  // 6. Public fields the caller set.
  DEVMODEW& d = device.pub();
  const DEVMODEW& w = work.pub();
  DWORD fields = w.dmFields;
  if (fields & DM_ORIENTATION) {
    d.dmFields |= DM_ORIENTATION;
    d.dmOrientation = (w.dmOrientation == DMORIENT_PORTRAIT || w.dmOrientation == DMORIENT_LANDSCAPE)
                          ? w.dmOrientation
                          : DMORIENT_LANDSCAPE;
  }
  if (fields & DM_PAPERLENGTH) {
    d.dmFields |= DM_PAPERLENGTH;
    // It later drives LengthTenthMm and LengthDots: kept within the build's limits.
    d.dmPaperLength = static_cast<short>(ClampLength(b, w.dmPaperLength));
  }
  if (fields & DM_PAPERWIDTH) {
    d.dmFields |= DM_PAPERWIDTH;
    d.dmPaperWidth = w.dmPaperWidth;
  }
  if (fields & DM_PAPERSIZE) {
    d.dmFields |= DM_PAPERSIZE;
    ApplyPaperSelection(device, work, ctx);
  }
  if (fields & DM_FORMNAME) {
    d.dmFields |= DM_FORMNAME;
    CopyWideTerminated(d.dmFormName, CCHFORMNAME,
                       std::u16string_view(w.dmFormName, WideLength(w.dmFormName, CCHFORMNAME)));
  }
  if (fields & DM_COPIES) {
    d.dmFields |= DM_COPIES;
    // A count out of range becomes 1 and is not cut to the maximum: if copiesMax is 99, 100 gives
    // 1.
    d.dmCopies = (w.dmCopies >= 1 && w.dmCopies <= b.copiesMax) ? w.dmCopies : 1;
  }
  // 7. The printer has one resolution.
  d.dmPrintQuality = b.resolution;
  d.dmYResolution = b.resolution;
  // The resolution is set in any case, but its field bits are added only if the caller had set
  // them.
  d.dmFields |= fields & (DM_PRINTQUALITY | DM_YRESOLUTION);

  // 8. Our private part from the caller.
  if (work.HasSignature()) {
    uint16_t callerMargin = work.U16(&L::FeedMarginDots);
    // This replaces the device's whole private part, so the lengths and the feed margin have to be
    // set again after it. The lengths follow the public paper length, whatever the caller's
    // private part held.
    std::memcpy(device.priv().data(), work.priv().data(), b.priv.size);
    int64_t length = ClampLength(b, d.dmPaperLength);
    device.SetU32(&L::LengthTenthMm, static_cast<uint32_t>(length));
    device.SetI32(&L::LengthDots, static_cast<int32_t>(TenthMmToDots(length, d.dmYResolution)));
    // The caller's margin is kept only if it was made for 300 dpi, and is then scaled: 57 dots
    // become 114 on a 600 dpi device. Otherwise the build's default margin applies.
    bool keepMargin = w.dmYResolution == 300 &&
                      ((fields & DM_YRESOLUTION) || b.mergeKeepsMarginWithoutYResBit);
    if (keepMargin) {
      int64_t m = static_cast<int64_t>(d.dmYResolution) * callerMargin / 300;
      device.SetU16(&L::FeedMarginDots, static_cast<uint16_t>(std::clamp<int64_t>(m, 0, 0xFFFF)));
    } else {
      device.SetU16(&L::FeedMarginDots, DefaultFeedMarginDots(b, d.dmYResolution));
    }
    DWORD type = 0, needed = 0, useMonitor = 0;
    if (ctx.env && ctx.env->GetPrinterDataValue(u"UseMonitor", &type,
                                                reinterpret_cast<BYTE*>(&useMonitor),
                                                sizeof(useMonitor), &needed) == ERROR_SUCCESS &&
        needed == sizeof(useMonitor)) {
      // Reached only if the stored value is exactly four bytes long; otherwise the UseMonitor byte
      // copied from work stays. Only the low byte is kept.
      device.SetU8(&L::UseMonitor, static_cast<uint8_t>(useMonitor & 0xFF));
    }
  }
  // 9.
  if (work.U8(&L::LocaleChecked) == 0) {
    device.SetU8(&L::InchUnits, LocaleMeasureIsInch(ctx.env) ? 1 : 0);
    device.SetU8(&L::LocaleChecked, 1);
  }

  // The caller's media fields survive the takeover and index the tables: keep them inside.
  KeepSelectionInTables(device, ctx);

  // 10.
  UpdatePrivateMedia(work, device, ctx);
  return TRUE;
}

}  // namespace graphic
