// Device I/O control and cancellation on handles that CreateFile opened.
#pragma once
#include <windef.h>
#include <fileapi.h>

// Sends `dwIoControlCode` to the device behind `hDevice`. Files and handles whose device does not
// know the code fail with ERROR_INVALID_FUNCTION.
WINBASEAPI BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped);
// Ends the calling thread's pending requests on `hFile` with ERROR_OPERATION_ABORTED.
WINBASEAPI BOOL WINAPI CancelIo(HANDLE hFile);
