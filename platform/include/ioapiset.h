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
// The outcome of an overlapped request: the bytes it moved, TRUE when it succeeded, or FALSE with
// its error; ERROR_IO_INCOMPLETE while it runs unless `bWait` waits for its end.
WINBASEAPI BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                           LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Ends the calling thread's pending requests on `hFile` with ERROR_OPERATION_ABORTED.
WINBASEAPI BOOL WINAPI CancelIo(HANDLE hFile);
