// The settings tables of one print server held module-wide (CONTEXT, ENUM, MENU, EEP, 64 KB
// each), the label, SSL and WPA buffers, and the transfer worker that moves them in and out.
// The EEP table holds the server's password as the server sends it: it is never logged, shown or
// written to a file here.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "settings_interpreter.h"
#include "sock_addr.h"

namespace rqp {

constexpr size_t kTableBufferSize = 65536;
constexpr size_t kLabelBufferSize = 8192;
constexpr size_t kSslBufferSize = 8192;
constexpr size_t kWpaBufferSize = 32768;

enum SettingsTableId { kTableContext = 0, kTableEnum = 1, kTableMenu = 2, kTableEep = 3 };

// Transfer flags.
constexpr DWORD kXferReset = 0x80;
constexpr DWORD kXferContext = 0x01;
constexpr DWORD kXferEnum = 0x02;
constexpr DWORD kXferMenu = 0x04;
constexpr DWORD kXferEep = 0x08;
constexpr DWORD kXferDefault = 0x10;
constexpr DWORD kXferSave = 0x20;
constexpr DWORD kXferPolling = 0x40;
constexpr DWORD kXferPrivate = 0x100;
constexpr DWORD kXferSsl = 0x200;
constexpr DWORD kXferSslCsr = 0x400;
constexpr DWORD kXferSslCa = 0x800;
constexpr DWORD kXferLabel = 0x1000;
constexpr DWORD kXferGetLabel = 0x2000;
constexpr DWORD kXferWpa1 = 0x4000;
constexpr DWORD kXferWpa2 = 0x8000;
constexpr DWORD kXferWpaSave = 0x10000;

}  // namespace rqp

// False when already allocated, or when the CONTEXT or EEP buffer cannot be had (a missing ENUM or
// MENU buffer reads as an empty table).
bool AllocSettingsBuffers();
// Also forgets the transfer target.
void FreeSettingsBuffers();
bool AllocLabelBuffer();
void FreeLabelBuffer();
// False for no data or more than 8192 bytes (or no label buffer).
bool SetLabelData(const uint8_t* bytes, size_t count);
bool AllocSslBuffers();
void FreeSslBuffers();
bool AllocWpaBuffers();
void FreeWpaBuffers();

// False when the address is invalid (an unresolved name) or the copy cannot be allocated.
bool SetTransferTarget(const CSockAddr& address);
void SetTransferNotifyWindow(HWND window);

// Runs the steps of `flags` against the transfer target: on a thread of its own when a notify
// window is set (true when it started; false with ERROR_BUSY while another run is going on), or
// in the caller's thread (true when every step succeeded). The outcome of each transaction is
// posted as 1174 (command, -1 finished / -2 failed); a run that ends early posts -2 for the step
// that ended it.
bool StartSettingsTransfer(DWORD flags, DWORD timeoutMs, int tries);
// Offline: StartSettingsTransfer reads CONTEXT.DAT (0x01), ENUM.DAT (0x02), MENU.DAT (0x04) and
// EEP.DAT (0x08) of the current folder, 64 KB at most each, synchronously, posting (0, 2, 1, 3;
// -1 read, -2 missing or empty). A save (0x20) is refused with (9, -2): the image holds the
// server's password as sent, and it is never written to a file. POLLING (0x40) posts (6, -1).
void SetOfflineMode(bool offline);
bool IsSettingsTransferRunning();

namespace rqp {

// The table buffers and what they hold, for the interpreter and the pages.
std::span<uint8_t> TableBuffer(SettingsTableId table);
uint32_t TableSize(SettingsTableId table);
// The server's first-reply offset of the table's last download.
uint32_t TableFirstOffset(SettingsTableId table);
size_t TableRecordSize(SettingsTableId table);  // ENUM and MENU
// Sets a table's content by hand (the size is cut to the buffer; record sizes are recomputed).
bool SetTable(SettingsTableId table, std::span<const uint8_t> bytes, uint32_t firstOffset);
// The loaded tables as the interpreter reads them.
SettingsTables CurrentSettingsTables();

std::span<uint8_t> LabelBuffer();
uint32_t LabelSize();
// Index 0: the data to upload (SSL: CA data; WPA: the first, downloaded certificate);
// index 1: SSL certificate request downloaded, WPA certificate to upload.
std::span<uint8_t> SslBuffer(int index);
uint32_t SslSize(int index);
bool SetSslSize(int index, uint32_t size);
std::span<uint8_t> WpaBuffer(int index);
uint32_t WpaSize(int index);
bool SetWpaSize(int index, uint32_t size);

}  // namespace rqp
