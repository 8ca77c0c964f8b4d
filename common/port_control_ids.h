// The control ids of GetPrinterDataFromPort as the package's port monitors and its language
// monitor use them: the spooler entry is a control channel here (no value name, a numeric id,
// an input and an output buffer, a count). The USB ids are the device-control codes of the USB
// printer driver or ids only the USB monitors answer; the others belong to the serial monitor
// and the print-server monitor. Every monitor and the language monitor take the numbers from here.
#pragma once

#include <cstdint>

namespace port_control {

// Answered by the USB monitors.
inline constexpr uint32_t kParQueryInformation = 0x160004;    // 1 byte out: parallel-style status
inline constexpr uint32_t kParSetInformation = 0x160008;      // soft reset; input byte 1 (PARALLEL_INIT)
inline constexpr uint32_t kParQueryDeviceId = 0x16000C;       // IEEE 1284 device id, passed to the driver
inline constexpr uint32_t kParQueryDeviceIdSize = 0x160010;   // its length, passed to the driver
inline constexpr uint32_t kGetConfigDescriptor = 0x220000;    // passed to the driver
inline constexpr uint32_t kResetDevice = 0x220004;            // passed to the driver
inline constexpr uint32_t kResetPipe = 0x220008;              // passed to the driver
inline constexpr uint32_t kGetConfigDescriptorSize = 0x22000C;  // not answered by own-class ports
inline constexpr uint32_t kGetDeviceDescriptor = 0x220010;    // driver code: 18-byte device descriptor
inline constexpr uint32_t kGetPortStatus = 0x220014;          // 4 bytes out: bit 0 enabled, bit 1 connected
inline constexpr uint32_t kGetStringDescriptor = 0x220018;    // driver code: u32 index in
inline constexpr uint32_t kGetStringDescriptorLength = 0x22001C;  // driver code: u32 index in, u32 out
inline constexpr uint32_t kReserved = 0x220020;               // TRUE, nothing done
inline constexpr uint32_t kSetTimeouts = 0x220024;            // TRUE, nothing done
inline constexpr uint32_t kGetPrinterStatus = 0x220028;       // driver code: the printer-class status byte
inline constexpr uint32_t kAbortIo = 0x22002C;                // aborts the port's pipe I/O
inline constexpr uint32_t kBytesBuffered = 0x220030;          // monitor's own: u32 bytes in the read buffer
inline constexpr uint32_t kSetPollInterval = 0x220034;        // monitor's own: u32 poll interval in

// Answered by the serial port monitor.
inline constexpr uint32_t kSerialLineState = 0x1B2000;        // count carries the flags word below
inline constexpr uint32_t kSerialCarrierDetect = 0x1B2004;
inline constexpr uint32_t kSerialSetBaudRate = 0x1B2008;

// Answered by the print-server port monitor.
inline constexpr uint32_t kServerBytesWaiting = 0x1B0400;
inline constexpr uint32_t kServerPollInterval = 0x1B0408;

// The parallel-port status bits of 0x160004, by the names of the Windows parallel interface.
inline constexpr uint8_t kParallelInit = 0x01;
inline constexpr uint8_t kParallelPaperEmpty = 0x04;
inline constexpr uint8_t kParallelOffLine = 0x08;
inline constexpr uint8_t kParallelNotConnected = 0x20;
inline constexpr uint8_t kParallelBusy = 0x40;
inline constexpr uint8_t kParallelSelected = 0x80;

// The hub port status bits of 0x220014.
inline constexpr uint32_t kPortEnabled = 0x1;
inline constexpr uint32_t kPortConnected = 0x2;

// The printer-class GET_PORT_STATUS byte (0x220028).
inline constexpr uint8_t kPrinterNotError = 0x08;
inline constexpr uint8_t kPrinterSelect = 0x10;
inline constexpr uint8_t kPrinterPaperEmpty = 0x20;

// The flags word a serial monitor reports in the count of 0x1B2000, as the language monitor reads it.
inline constexpr uint32_t kLineAnswered = 0x0001;
inline constexpr uint32_t kLineDataWaiting = 0x0002;
inline constexpr uint32_t kLineError = 0x000C;
inline constexpr uint32_t kLineBusy = 0x0010;

// The private last-error values between the port monitors and the language monitor.
inline constexpr uint32_t kStatusPortBusy = 0x20000001;
inline constexpr uint32_t kStatusDeviceGone = 0x20000002;

}  // namespace port_control
