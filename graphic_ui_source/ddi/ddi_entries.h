// The DDI entries of the graphics driver. DrvQueryDriverInfo, DrvEnableDriver and
// DrvDisableDriver are the DLL's exports; GDI reaches the others through the hook table.
#pragma once

#include <windows.h>
#include <winddi.h>

// These three need C linkage because they are looked up by name in the DLL, and C++ name mangling
// would hide them.
WIN_EXTERN_C BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded);
WIN_EXTERN_C BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
WIN_EXTERN_C VOID WINAPI DrvDisableDriver();

// The hook table casts this and the functions below to PFN, so the compiler can't notice a
// signature that differs from the one GDI calls. The handle returned here is what the other DHPDEV
// entries take.
DHPDEV WINAPI DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                            ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                            HANDLE hDriver);
VOID WINAPI DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
// Both handles must be live records: document state is copied from the old one to the new one.
BOOL WINAPI DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
VOID WINAPI DrvDisablePDEV(DHPDEV dhpdev);

HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev);
VOID WINAPI DrvDisableSurface(DHPDEV dhpdev);
BOOL WINAPI DrvStartBanding(SURFOBJ* pso, POINTL* pptl);
BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl);

BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL WINAPI DrvStartPage(SURFOBJ* pso);
BOOL WINAPI DrvSendPage(SURFOBJ* pso);
BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG fl);

ULONG WINAPI DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG WINAPI DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
PIFIMETRICS WINAPI DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
