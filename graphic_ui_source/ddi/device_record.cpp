/*
 * Builds the grey palette, stores it in the device record and describes the device to GDI with it.
 */
#include "ddi/device_record.h"

namespace graphic::ddi {

BOOL FillGreyDevInfo(HPALETTE* devicePalette, FLONG graphicsCaps, ULONG cjDevInfo, DEVINFO* pdi) {
  ULONG grey[256];
  for (ULONG i = 0; i < 256; ++i) grey[i] = i | (i << 8) | (i << 16);
  HPALETTE palette = EngCreatePalette(PAL_INDEXED, 256, grey, 0, 0, 0);
  if (!palette) return FALSE;
  // The old palette goes only once the new one exists, so a failure leaves the record as it was.
  if (*devicePalette) EngDeletePalette(*devicePalette);
  *devicePalette = palette;
  DEVINFO info{};
  info.flGraphicsCaps = graphicsCaps;
  info.cFonts = 0;
  info.iDitherFormat = BMF_8BPP;
  info.hpalDefault = palette;
  if (pdi) std::memcpy(pdi, &info, cjDevInfo < sizeof info ? cjDevInfo : sizeof info);
  return TRUE;
}

}  // namespace graphic::ddi
