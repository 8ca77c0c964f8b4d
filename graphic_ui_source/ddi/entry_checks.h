// The checks and answers of a graphics driver's first entries, DrvQueryDriverInfo and
// DrvEnableDriver, shared by the drivers' shells. Where the drivers answer differently, an
// EntryRules per driver says so.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstdint>
#include <span>

namespace graphic::ddi {

struct EntryRules {
  // The engine version the driver needs at least, and the one it reports.
  ULONG driverVersion;
  // DrvEnableDriver's last error for a DRVENABLEDATA smaller than the structure.
  DWORD shortEnableDataError;
  // Whether DrvQueryDriverInfo sets ERROR_INVALID_PARAMETER for a mode other than
  // DRVQUERY_USERMODE, or just returns FALSE.
  bool otherQueryModesSetError;
};

// DrvQueryDriverInfo: for DRVQUERY_USERMODE writes the DWORD 1 (the driver runs in user mode)
// and sets *pcbNeeded to its size; FALSE with ERROR_INSUFFICIENT_BUFFER when pBuffer cannot
// hold it, and FALSE for any other mode (with the error as rules say).
BOOL QueryDriverInfo(const EntryRules& rules, DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded);

// DrvEnableDriver: fills *pded with the driver version and the hook table. FALSE with
// ERROR_BAD_DRIVER_LEVEL for an engine older than the driver, with the rules' error when cj is
// below the structure's size (nothing is written past what the caller has), and with
// ERROR_INVALID_PARAMETER when pded is null.
BOOL FillEnableData(const EntryRules& rules, std::span<const DRVFN> hooks, ULONG iEngineVersion, ULONG cj,
                    DRVENABLEDATA* pded);

// The DEVMODE an application handed to DrvEnablePDEV, as far as its own size words reach;
// empty for none. The merge bounds every read by this span.
std::span<const uint8_t> CallerDevmode(const DEVMODEW* pdm);

}  // namespace graphic::ddi
