/*
 * Answers a driver's two opening DDI calls from its EntryRules and turns an application's DEVMODE
 * into a sized byte span, keeping no state between calls and refusing before pBuffer or *pded is
 * written.
 */
#include "ddi/entry_checks.h"

#include "common/byte_io.h"

namespace graphic::ddi {

BOOL QueryDriverInfo(const EntryRules& rules, DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  if (dwMode != DRVQUERY_USERMODE) {
    if (rules.otherQueryModesSetError) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size goes out before the buffer is tested, so a call with a null buffer fails but still
  // learns how much to allocate.
  if (pcbNeeded) *pcbNeeded = sizeof(DWORD);
  if (!pBuffer || cbBuf < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  byte_io::StoreLE<DWORD>(static_cast<uint8_t*>(pBuffer), 1);
  return TRUE;
}

BOOL FillEnableData(const EntryRules& rules, std::span<const DRVFN> hooks, ULONG iEngineVersion, ULONG cj,
                    DRVENABLEDATA* pded) {
  if (iEngineVersion < rules.driverVersion) {
    SetLastError(ERROR_BAD_DRIVER_LEVEL);
    return FALSE;
  }
  if (cj < sizeof(DRVENABLEDATA)) {
    SetLastError(rules.shortEnableDataError);
    return FALSE;
  }
  if (!pded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pded->iDriverVersion = rules.driverVersion;
  pded->c = static_cast<ULONG>(hooks.size());
  // The table is lent, not copied, so the storage behind hooks must outlive the engine's use of
  // it.
  pded->pdrvfn = const_cast<DRVFN*>(hooks.data());
  return TRUE;
}

std::span<const uint8_t> CallerDevmode(const DEVMODEW* pdm) {
  if (!pdm) return {};
  const size_t size = static_cast<size_t>(pdm->dmSize) + pdm->dmDriverExtra;
  return {reinterpret_cast<const uint8_t*>(pdm), size};
}

}  // namespace graphic::ddi
