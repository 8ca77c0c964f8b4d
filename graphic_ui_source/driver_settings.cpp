/*
 * Builds a complete DEVMODE in layers: the build's constants first, then the model's data, then
 * the stored default options, each layer overriding the one before. SetDefaultDevmode runs that
 * sequence; ApplyModelDefaults and the stored paper option both hand a paper to ApplyPaperRecord.
 * Many settings are kept twice, as a private field and in the option block, and some a third time
 * in the public part, so a change often has to reach several places. The block is edited as a
 * copy: taken with Block, changed, and put back with SetBlock.
 */
#include "driver_settings.h"

#include <algorithm>
#include <cstring>

#include "common/byte_io.h"
#include "model_data.h"
#include "wide_text.h"

namespace graphic {

using byte_io::GetLE;
using byte_io::WriteLE;

// ---- OptionBlock -----------------------------------------------------------------------------

OptionBlock ReadOptionBlock(std::span<const uint8_t> priv) {
  namespace o = option_block;
  // Each field is read at its own little-endian offset, so the layout of the struct need not match
  // the bytes. The reserved words at 14, 16 and 30 are carried along, so reading a block and
  // writing it back keeps them.
  OptionBlock b;
  b.Format = GetLE<uint16_t>(priv, o::kFormat);
  b.InFlags = GetLE<uint16_t>(priv, o::kInFlags);
  b.OutFlags = GetLE<uint16_t>(priv, o::kOutFlags);
  b.PaperId = GetLE<uint16_t>(priv, o::kPaperId);
  b.ClassRequest = GetLE<uint16_t>(priv, o::kClassRequest);
  b.Margin = GetLE<uint16_t>(priv, o::kMargin);
  b.SplitSel = GetLE<uint16_t>(priv, o::kSplitSel);
  b.reserved14 = GetLE<uint16_t>(priv, 14);
  b.reserved16 = GetLE<uint16_t>(priv, 16);
  b.BlockLengthDots = GetLE<int32_t>(priv, o::kBlockLengthDots);
  b.OptionFlags = GetLE<uint32_t>(priv, o::kOptionFlags);
  for (size_t i = 0; i < 4; ++i) b.tag[i] = GetLE<uint8_t>(priv, o::kTag + i);
  b.reserved30 = GetLE<uint16_t>(priv, 30);
  return b;
}

// Mirrors ReadOptionBlock field for field. A field added to one must be added to the other, or a
// block that is read, changed and written back goes out of step with the bytes.
void WriteOptionBlock(std::span<uint8_t> priv, const OptionBlock& b) {
  namespace o = option_block;
  WriteLE<uint16_t>(priv, o::kFormat, b.Format);
  WriteLE<uint16_t>(priv, o::kInFlags, b.InFlags);
  WriteLE<uint16_t>(priv, o::kOutFlags, b.OutFlags);
  WriteLE<uint16_t>(priv, o::kPaperId, b.PaperId);
  WriteLE<uint16_t>(priv, o::kClassRequest, b.ClassRequest);
  WriteLE<uint16_t>(priv, o::kMargin, b.Margin);
  WriteLE<uint16_t>(priv, o::kSplitSel, b.SplitSel);
  WriteLE<uint16_t>(priv, 14, b.reserved14);
  WriteLE<uint16_t>(priv, 16, b.reserved16);
  WriteLE<int32_t>(priv, o::kBlockLengthDots, b.BlockLengthDots);
  WriteLE<uint32_t>(priv, o::kOptionFlags, b.OptionFlags);
  for (size_t i = 0; i < 4; ++i) WriteLE<uint8_t>(priv, o::kTag + i, b.tag[i]);
  WriteLE<uint16_t>(priv, 30, b.reserved30);
}

// ---- Devmode ---------------------------------------------------------------------------------

bool Devmode::CopyTo(std::span<uint8_t> out) const {
  // A longer buffer is accepted and its tail left alone; a shorter one gets nothing at all, not
  // even the public part.
  if (out.size() < Size()) return false;
  std::memcpy(out.data(), &bytes_.pub, kPublicDevmodeSize);
  std::memcpy(out.data() + kPublicDevmodeSize, bytes_.priv, build_->priv.size);
  return true;
}

std::array<uint8_t, kMaxDevmodeSize> Devmode::Bytes() const {
  // Zero-filled first, so whatever CopyTo does not reach, such as the tail behind a smaller
  // private part, is zero and not stray memory.
  std::array<uint8_t, kMaxDevmodeSize> out{};
  CopyTo(out);
  return out;
}

// Takes the bytes as they come: the private part is read from behind kPublicDevmodeSize whatever
// dmSize says, and the signature is left to HasSignature. The build stays the one this object
// already has.
bool Devmode::CopyFrom(std::span<const uint8_t> in) {
  if (in.size() < Size()) return false;
  std::memcpy(&bytes_.pub, in.data(), kPublicDevmodeSize);
  std::memcpy(bytes_.priv, in.data() + kPublicDevmodeSize, build_->priv.size);
  return true;
}

// The member pointer selects an offset from this build's layout, so the same call works for builds
// that keep the field in different places. The other accessors below do the same for their widths.
uint8_t Devmode::U8(uint16_t PrivateLayout::*field) const {
  return GetLE<uint8_t>(priv(), build_->priv.*field);
}
uint16_t Devmode::U16(uint16_t PrivateLayout::*field) const {
  return GetLE<uint16_t>(priv(), build_->priv.*field);
}
uint32_t Devmode::U32(uint16_t PrivateLayout::*field) const {
  return GetLE<uint32_t>(priv(), build_->priv.*field);
}
void Devmode::SetU8(uint16_t PrivateLayout::*field, uint8_t v) {
  WriteLE<uint8_t>(priv(), build_->priv.*field, v);
}
void Devmode::SetU16(uint16_t PrivateLayout::*field, uint16_t v) {
  WriteLE<uint16_t>(priv(), build_->priv.*field, v);
}
void Devmode::SetU32(uint16_t PrivateLayout::*field, uint32_t v) {
  WriteLE<uint32_t>(priv(), build_->priv.*field, v);
}

// The signature and the private flags sit at constant offsets, not at offsets from the build's
// layout like the fields above.
bool Devmode::HasSignature() const {
  return std::memcmp(bytes_.priv + private_devmode::kSignature, private_devmode::kSignatureBytes, 4) ==
         0;
}
void Devmode::SetSignature() {
  std::memcpy(bytes_.priv + private_devmode::kSignature, private_devmode::kSignatureBytes, 4);
}
uint32_t Devmode::PrivFlags() const { return GetLE<uint32_t>(priv(), private_devmode::kPrivFlags); }
void Devmode::SetPrivFlags(uint32_t v) { WriteLE<uint32_t>(priv(), private_devmode::kPrivFlags, v); }

// ---- Defaults --------------------------------------------------------------------------------

uint16_t DefaultFeedMarginDots(const BuildDescriptor& build, int32_t yResolution) {
  // Adding 5000 before dividing by 10000 rounds to the nearest dot: 300 dots per inch and a factor
  // of 1180 give 359000 / 10000 = 35. The result is clamped before it is narrowed, so it cannot
  // wrap around.
  int64_t v = (static_cast<int64_t>(yResolution) * build.feedMarginFactor + 5000) / 10000;
  return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

int64_t TenthMmToDots(int64_t tenthMm, int32_t yResolution) {
  // The inner division turns tenths of a millimetre into ten-thousandths of an inch (254 tenths
  // are one inch), the outer one into dots with rounding. 1000 tenths at 300 dots per inch: 39370,
  // then 11816000 / 10000 = 1181.
  return (static_cast<int64_t>(yResolution) * (tenthMm * 10000 / 254) + 5000) / 10000;
}

bool LocaleMeasureIsInch(DriverEnvironment* env) {
  // No environment, or a locale query that fails, counts as metric.
  if (env == nullptr) return false;
  WCHAR value[8] = {};
  int n = env->GetLocaleMeasure(value, 8);
  if (n <= 0) return false;
  value[7] = 0;
  // The value converts to the number 1: leading blanks and zeros are allowed.
  size_t i = 0;
  while (i < 7 && value[i] == u' ') ++i;
  while (i < 7 && value[i] == u'0') ++i;
  // Only a lone 1 counts: " 1" and "01" pass, "10" does not. Should blanks and zeros fill the
  // array, i stops at 7, where the terminator set above makes the test fail.
  return value[i] == u'1' && (i + 1 >= 8 || value[i + 1] == 0);
}

namespace {

// dmDeviceName and dmFormName both hold 32 characters, hence the one fixed size.
void SetName(WCHAR* field, std::u16string_view name) { CopyWideTerminated(field, 32, name); }

bool CodePageWantsFlags(UINT cp) {
  // Western European and the East Asian double-byte code pages (Japanese, simplified Chinese,
  // Korean, traditional Chinese). The 0 that SetDefaultDevmode passes without an environment is
  // not among them.
  return cp == 1252 || cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

// lmvr3v's model without a cutter is told apart by the device name.
bool CutterModel(LPCWSTR deviceName) {
  // A null or empty name counts as having no cutter, just like the one name compared below; every
  // other name counts as having one.
  if (deviceName == nullptr) return false;
  std::u16string_view name(deviceName, WideLength(deviceName, 256));
  return !name.empty() && !EqualsNoCase(name, u"Corvane VR-300");
}

void SetOptionFlag(OptionBlock& b, uint32_t bit, bool on) {
  b.OptionFlags = on ? (b.OptionFlags | bit) : (b.OptionFlags & ~bit);
}

}  // namespace

// env and model may both be null: the units are then metric, the code page flag stays off, and the
// model and stored layers add nothing. Returns TRUE on every path.
BOOL SetDefaultDevmode(Devmode& dm, LPCWSTR deviceName, const ModelData* model,
                       DriverEnvironment* env) {
  const BuildDescriptor& b = dm.build();
  // Drops everything dm held except its build. deviceName must not point into dm, because this
  // line overwrites the text before it is read.
  dm = Devmode(b);
  DEVMODEW& p = dm.pub();
  SetName(p.dmDeviceName, deviceName ? std::u16string_view(deviceName, WideLength(deviceName, 256))
                                     : std::u16string_view());
  p.dmSpecVersion = DM_SPECVERSION;
  p.dmDriverVersion = 0x500;
  // These two sizes tell a reader where the private part begins and ends, so they must agree with
  // the layout that CopyTo writes.
  p.dmSize = kPublicDevmodeSize;
  p.dmDriverExtra = b.priv.size;
  // dmScale, dmColor, dmDuplex and dmCollate get values below but are not announced here, so a
  // consumer that goes by dmFields passes over them.
  p.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES |
               DM_PRINTQUALITY | DM_YRESOLUTION | DM_TTOPTION | DM_FORMNAME;
  p.dmOrientation = DMORIENT_LANDSCAPE;
  p.dmPaperSize = b.defaultPaperId;
  p.dmPaperWidth = b.defaultPaperWidth;
  p.dmPaperLength = b.defaultPaperLength;
  p.dmScale = 100;
  p.dmCopies = 1;
  p.dmPrintQuality = b.resolution;
  p.dmColor = DMCOLOR_MONOCHROME;
  p.dmDuplex = DMDUP_SIMPLEX;
  p.dmTTOption = DMTT_SUBDEV;
  p.dmCollate = DMCOLLATE_FALSE;
  p.dmYResolution = b.resolution;
  SetName(p.dmFormName, b.defaultFormName);

  OptionBlock block;
  block.Format = option_block::kValidFormat;
  block.OutFlags = b.defaultOutFlags;
  block.PaperId = static_cast<uint16_t>(b.defaultPaperId);
  block.Margin = b.defaultMargin;
  // One more than the split type, as in ApplyPaperRecord, so this 1 goes with split type 0.
  block.SplitSel = 1;
  block.BlockLengthDots = b.defaultLengthDots;
  block.OptionFlags = b.defaultOptionFlags;
  std::copy(std::begin(option_block::kTagBytes), std::end(option_block::kTagBytes), block.tag.begin());
  dm.SetBlock(block);
  dm.SetSignature();
  UINT cp = env ? env->AnsiCodePage() : 0;
  dm.SetPrivFlags(private_devmode::kPrivFlagsDefault |
                  (CodePageWantsFlags(cp) ? private_devmode::kPrivFlagsCodePage : 0));
  // COLORADJUSTMENT: size 24, gammas and reference white 10000, the rest 0.
  const uint16_t colour[12] = {24, 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
  // Twelve words of two bytes make the 24 bytes that the first word states.
  for (size_t i = 0; i < 12; ++i)
    WriteLE<uint16_t>(dm.priv(), private_devmode::kColorAdjustment + 2 * i, colour[i]);

  using L = PrivateLayout;
  dm.SetU16(&L::MediaIndex, b.defaultMediaIndex);
  dm.SetU16(&L::MediaIndexPlain, b.defaultMediaIndex);
  dm.SetU8(&L::HalftoneMode, 3);
  dm.SetI32(&L::LengthDots, b.defaultLengthDots);
  dm.SetU32(&L::LengthTenthMm, b.defaultLengthTenthMm);
  dm.SetU8(&L::InchUnits, LocaleMeasureIsInch(env) ? 1 : 0);
  dm.SetU8(&L::MarginInDots, 1);
  // Provisional: a paper that brings its own length replaces this margin in ApplyPaperRecord.
  dm.SetU16(&L::FeedMarginDots, DefaultFeedMarginDots(b, p.dmYResolution));
  dm.SetU8(&L::UseMonitor, 1);
  dm.SetU8(&L::ExpandBit3Option, 1);
  dm.SetU8(&L::AutoCut, b.defaultAutoCut);
  dm.SetU32(&L::CutEveryNum, 1);
  dm.SetU8(&L::TapeCutOption, 1);
  // Decided by the name the caller passed, as p.dmDeviceName may be replaced by the model's name
  // in the next step.
  uint8_t cutter = CutterModel(deviceName) ? 1 : 0;
  dm.SetU8(&L::AutoCutAllowed, cutter);
  dm.SetU8(&L::SplitMediaAllowed, cutter);

  if (model != nullptr && model->paperCount > 0) ApplyModelDefaults(dm, *model);

  if (b.stored.size != 0) {
    // ReadRegDefaultOptions expects its caller to state the record size in the first four bytes
    // and refuses the buffer otherwise.
    StoredOptions record{};
    WriteLE<uint32_t>(record, 0, b.stored.size);
    // The model defaults have put the model's name into the DEVMODE by now: the stored options
    // live under the model's key, whatever the printer is called.
    if (ReadRegDefaultOptions(env, b, p.dmDeviceName, model, &record))
      ApplyRegDefaultOptions(dm, model, std::span<const uint8_t>(record.data(), b.stored.size));
  }
  return TRUE;
}

// Sets the model's default length before looking up its default paper, so a paper with a length of
// its own can replace it. When the paper is not found, the build's paper stays, combined with the
// model's length.
void ApplyModelDefaults(Devmode& dm, const ModelData& model) {
  using L = PrivateLayout;
  const BuildDescriptor& b = dm.build();
  DEVMODEW& p = dm.pub();
  const LmdModel& m = model.model;
  // The stored name may fill all 32 characters without a terminator.
  SetName(p.dmDeviceName, std::u16string_view(m.name.data(), WideLength(m.name.data(), 32)));
  p.dmPaperLength = static_cast<short>(m.defaultLength);
  dm.SetU32(&L::LengthTenthMm, m.defaultLength);
  dm.SetI32(&L::LengthDots, m.defaultLengthDots);
  OptionBlock block = dm.Block();
  block.BlockLengthDots = m.defaultLengthDots;
  dm.SetBlock(block);
  uint32_t index = 0;
  if (const LmdPaper* paper = model.FindPaper(m.defaultPaperId, &index))
    ApplyPaperRecord(dm, *paper, index, m.seriesCode);
  // ReadModelData refuses zero resolutions; keep the build's own should one get here.
  if (m.resolution1 != 0 && m.resolution1 <= 0x7FFF) p.dmPrintQuality = static_cast<short>(m.resolution1);
  // 0x7FFF is the largest value a short holds: 40000 would be stored as -25536, and a negative
  // print quality means a quality level, not dots per inch. Such a value is passed over like zero,
  // for both resolutions.
  if (m.resolution2 != 0 && m.resolution2 <= 0x7FFF) p.dmYResolution = static_cast<short>(m.resolution2);
  SetName(p.dmFormName, b.defaultFormName);
}

// Writes one paper to each place that describes it: the public size and width, the media indexes
// and the option block. The paper and its index must come from the same lookup, because the index
// is stored to stand for the record.
void ApplyPaperRecord(Devmode& dm, const LmdPaper& paper, uint32_t paperIndex, uint8_t seriesCode) {
  using L = PrivateLayout;
  const BuildDescriptor& b = dm.build();
  DEVMODEW& p = dm.pub();
  OptionBlock block = dm.Block();
  p.dmPaperSize = static_cast<short>(paper.nPaperSize);
  p.dmPaperWidth = static_cast<short>(paper.nPaperWidth);
  // The series codes are the characters '1' and '2', not numbers. For other series and types, or a
  // paper length of zero, the length and feed margin set earlier stay, and only the paper's
  // identity, width and split change.
  bool lengthFromPaper = seriesCode == '1' || seriesCode == '2' || paper.nType == 5 ||
                         paper.nType == 8 || paper.nType == 11;
  if (lengthFromPaper && paper.nPaperLength > 0) {
    p.dmPaperLength = static_cast<short>(paper.nPaperLength);
    dm.SetU32(&L::LengthTenthMm, paper.nPaperLength);
    dm.SetI32(&L::LengthDots, paper.nPaperLengthRes);
    block.BlockLengthDots = paper.nPaperLengthRes;
    int64_t margin;
    if (b.paperFeedMarginFromTenthMm) {
      // The margin is half of what the image area leaves of the length, rounded up. A paper of 900
      // tenths with an image area of 841 gives (59 + 1) / 2 = 30 tenths, which at 300 dots per
      // inch is 9127 / 254 = 35 dots.
      int64_t tenth = (static_cast<int64_t>(paper.nPaperLength) - paper.nImageAreaLength + 1) / 2;
      margin = (static_cast<int64_t>(p.dmYResolution) * tenth + 127) / 254;
    } else {
      // The same halving done directly in dots: 991 less 922 leaves 69, so the margin is 35.
      margin = (static_cast<int64_t>(paper.nPaperLengthRes) - paper.nImageAreaLengthRes + 1) / 2;
    }
    // An image area larger than the paper would make a negative margin; none is left instead.
    uint16_t m16 = static_cast<uint16_t>(std::clamp<int64_t>(margin, 0, 0xFFFF));
    dm.SetU16(&L::FeedMarginDots, m16);
    block.Margin = m16;
  }
  dm.SetU16(&L::MediaIndex, static_cast<uint16_t>(paperIndex));
  dm.SetU16(&L::MediaIndexPlain, static_cast<uint16_t>(paperIndex));
  block.PaperId = paper.nPaperSize;
  dm.SetU8(&L::SplitType, static_cast<uint8_t>(paper.wSplit));
  // The block counts the split from one while SplitType counts from zero: a wSplit of 2 is stored
  // as 2 there and as 3 here.
  block.SplitSel = static_cast<uint16_t>(paper.wSplit + 1);
  dm.SetBlock(block);
}

// ---- Stored default options ------------------------------------------------------------------

BOOL ReadRegDefaultOptions(DriverEnvironment* env, const BuildDescriptor& build, LPCWSTR deviceName,
                           const ModelData* model, StoredOptions* buffer) {
  // Tries the model's key first and the printer's data when that fails for whatever reason. The
  // caller's buffer is written only once a whole record has been found, so FALSE leaves it
  // unchanged. The model is only tested for null.
  const DWORD size = build.stored.size;
  if (env == nullptr || model == nullptr || buffer == nullptr || size == 0 ||
      GetLE<uint32_t>(*buffer, 0) != size) {
    return FALSE;
  }
  if (build.stored.needsResourceLibrary) {
    WCHAR dir[MAX_PATH];
    WCHAR path[MAX_PATH];
    if (!env->GetDriverDirectory(dir, MAX_PATH)) return FALSE;
    WideBuilder w(path, MAX_PATH);
    w.Append(std::u16string_view(dir, WideLength(dir, MAX_PATH)));
    w.Append(u"\\3\\");
    w.Append(build.resourceLibrary);
    if (!w.ok()) return FALSE;
    // The library is released as soon as it has loaded: for builds that ask for it, being able to
    // load it is a condition for the stored options to count.
    HMODULE resource = env->LoadModule(path);
    if (resource == nullptr) return FALSE;
    env->FreeModule(resource);
  }

  StoredOptions value{};
  DWORD type = 0;
  // Goes in as the room in the buffer and comes back as the size of the value, as with
  // RegQueryValueExW.
  DWORD got = size;
  bool read = false;
  DWORD rc = env->QueryModelKeyValue(deviceName ? deviceName : u"", u"RegDefaultOptions", &type,
                                     value.data(), &got);
  if (rc == ERROR_SUCCESS) {
    read = true;
  } else {
    DWORD needed = 0;
    // The failed query may have changed both, so they are reset and nothing from the first try can
    // pass for part of the second answer.
    got = 0;
    value.fill(0);
    rc = env->GetPrinterDataValue(u"RegDefaultOptions", &type, value.data(), size, &needed);
    if (rc == ERROR_SUCCESS) {
      read = true;
      got = needed;
    }
  }
  // Only a whole record counts: a shorter value with a forged size field would otherwise be
  // taken with the rest of the buffer as its fields.
  if (!read || got != size || GetLE<uint32_t>(value, 0) != size) return FALSE;
  *buffer = value;
  return TRUE;
}

void ApplyRegDefaultOptions(Devmode& dm, const ModelData* model, std::span<const uint8_t> record) {
  using L = PrivateLayout;
  const BuildDescriptor& b = dm.build();
  const StoredOptionsLayout& layout = b.stored;
  // The size is checked here as well, since the record arrives as a bare span; later reads at the
  // field offsets rely on it.
  if (layout.size == 0 || record.size() < layout.size) return;
  if (GetLE<uint32_t>(record, 0) != layout.size) return;
  // Each bit of the first word says whether one field is present. The second word only helps
  // decide whether the record is empty: with the first word zero, the loop applies nothing.
  uint32_t flags = GetLE<uint32_t>(record, 4);
  uint32_t flags2 = GetLE<uint32_t>(record, 8);
  if (flags == 0 && flags2 == 0) return;

  DEVMODEW& p = dm.pub();
  // Fields take effect in table order, and that order matters: a paper can set the length too, so
  // of PaperId and LengthDots the later one wins.
  for (uint8_t i = 0; i < layout.fieldCount && i < layout.fields.size(); ++i) {
    const StoredOptionField& f = layout.fields[i];
    // A field whose bit is clear keeps its default. The test against 32 comes first because
    // shifting a 32-bit value that far is undefined.
    if (f.flagBit >= 32 || (flags & (1u << f.flagBit)) == 0) continue;
    // Enough for the one-byte options; the length, the paper and the cut count read their wider
    // values at the same offset again.
    uint8_t byte = GetLE<uint8_t>(record, f.offset);
    switch (f.option) {
      case StoredOption::LengthDots: {
        // The stored length is outside input: keep it within the build's length limits.
        int64_t lo = TenthMmToDots(b.lengthMin, p.dmYResolution);
        int64_t hi = TenthMmToDots(b.lengthMax, p.dmYResolution);
        // The value is read unsigned and widened to 64 bits, so 0xFFFFFFFF ends up at the upper
        // limit and not as a negative length.
        int64_t v = std::clamp<int64_t>(GetLE<uint32_t>(record, f.offset), lo, hi);
        dm.SetI32(&L::LengthDots, static_cast<int32_t>(v));
        OptionBlock block = dm.Block();
        block.BlockLengthDots = static_cast<int32_t>(v);
        dm.SetBlock(block);
        // Negative print qualities are levels and zero would divide by zero, so the build's
        // resolution steps in for both. At 300, 1181 dots become 99991 hundredths of a tenth of a
        // millimetre, and (99991 + 50) / 100 = 1000 tenths.
        int quality = p.dmPrintQuality > 0 ? p.dmPrintQuality : b.resolution;
        p.dmPaperLength = static_cast<short>((v * 25400 / quality + 50) / 100);
        break;
      }
      case StoredOption::PaperId: {
        uint32_t index = 0;
        const LmdPaper* paper =
            model ? model->FindPaper(GetLE<uint16_t>(record, f.offset), &index) : nullptr;
        // A paper the model does not know, or no model at all, leaves the current paper in place.
        if (paper) ApplyPaperRecord(dm, *paper, index, model->model.seriesCode);
        break;
      }
      case StoredOption::Mirror: {
        // The private field keeps the byte as stored, while the block has a single bit that is set
        // for any value but zero. The other options with a block flag follow this pattern, except
        // ExpandBit3.
        dm.SetU8(&L::Mirror, byte);
        OptionBlock block = dm.Block();
        SetOptionFlag(block, kOptMirror, byte != 0);
        dm.SetBlock(block);
        break;
      }
      case StoredOption::Collate:
        dm.SetU8(&L::Collate, byte);
        p.dmCollate = byte != 0 ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
        break;
      case StoredOption::HalftoneMode:
        dm.SetU8(&L::HalftoneMode, ValidHalftoneMode(byte));
        break;
      case StoredOption::Contrast:
        dm.SetU8(&L::Contrast, byte);
        break;
      case StoredOption::Brightness:
        dm.SetU8(&L::Brightness, byte);
        break;
      case StoredOption::PageOrder:
        dm.SetU8(&L::PageOrderFlag, byte);
        break;
      case StoredOption::ExpandBit5: {
        dm.SetU8(&L::ExpandBit5Option, byte);
        OptionBlock block = dm.Block();
        SetOptionFlag(block, kOptExpandBit5, byte != 0);
        dm.SetBlock(block);
        break;
      }
      case StoredOption::UseMonitor:
        dm.SetU8(&L::UseMonitor, byte);
        break;
      case StoredOption::InfoBit6:
        dm.SetU8(&L::InfoBit6Option, byte);
        break;
      case StoredOption::ExpandBit3: {
        dm.SetU8(&L::ExpandBit3Option, byte);
        OptionBlock block = dm.Block();
        // Inverted against the other flags: this bit marks the option as off, so it is set when
        // the byte is zero.
        SetOptionFlag(block, kOptExpandBit3Off, byte == 0);
        dm.SetBlock(block);
        break;
      }
      case StoredOption::AutoCut:
        dm.SetU8(&L::AutoCut, byte);
        break;
      // Differs from AutoCut only in keeping the block's flag in step; the build's field table
      // chooses which of the two applies.
      case StoredOption::AutoCutWithFlag: {
        dm.SetU8(&L::AutoCut, byte);
        OptionBlock block = dm.Block();
        SetOptionFlag(block, kOptAutoCut, byte != 0);
        dm.SetBlock(block);
        break;
      }
      case StoredOption::TapeCut: {
        dm.SetU8(&L::TapeCutOption, byte);
        OptionBlock block = dm.Block();
        SetOptionFlag(block, kOptTapeCut, byte != 0);
        dm.SetBlock(block);
        break;
      }
      case StoredOption::CutEvery:
        dm.SetU32(&L::CutEveryNum, GetLE<uint32_t>(record, f.offset));
        break;
    }
  }
}

}  // namespace graphic
