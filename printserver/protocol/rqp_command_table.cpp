/*
 * Maps command numbers to the texts sent to a print server and builds the 12-byte parameter that
 * names one server. The position in the table is the command number, so the table's order must
 * stay in step with the RqpCommand values.
 */
#include "rqp_commands.h"

namespace rqp {
namespace {

// RqpCommandTable: the command texts by number, ended by a null entry.
constexpr const char* kRqpCommandTable[kCommandCount + 1] = {
    "GET CONTEXT",
    "GET MENU_DATA",
    "GET ENUM_DATA",
    "GET EEP_DATA",
    "GET PORT_NAME",
    "GET STATUS:",
    "POLLING",
    "CHK PASSWORD",
    "SET DEFAULT_DATA",
    "SAVE EEP_DATA",
    "SET IP_ADDR:",
    "EXEC REBOOT SYSTEM:",
    "EXEC REBOOT LOADER:",
    "EXEC PRINT DIAGNOSTIC:",
    "EXEC PRINT CONFIGDATA:",
    "EXEC CLEAR EEP_DATA:",
    "EXEC SCANNER CONNECT:",
    "EXEC SCANNER DISCONNECT:",
    "GET SCANNER PORT_NAME",
    "GET SCANNER_STATUS:",
    "GET PRINTER_LIST",
    "EXEC CONFIG WIRELESS_DATA:",
    "EXEC RESTART WIRELESS:",
    "GET PORT_NAME_EX",
    "GET USB_DEVICE_LIST",
    "GETP CONTEXT",
    "GETP MENU_DATA",
    "GETP ENUM_DATA",
    "GETP EEP_DATA",
    "SETP DEFAULT_DATA",
    "SAVEP EEP_DATA",
    "SSL GET_CONTEXT",
    "SSL GET_MENU_DATA",
    "SSL GET_ENUM_DATA",
    "SSL GET_EEP_DATA",
    "SSL GET_CSR_DATA",
    "SSL SAVE_EEP_DATA",
    "SSL SAVE_CA_DATA",
    "GET SSL_STATUS:",
    "EXEC SSL REQUEST:",
    "GET STORAGE PORT_NAME",
    "GET STORAGE_STATUS:",
    "GET ALL PORT_NAME",
    "SET LABEL NAME",
    "GET LABEL NAME",
    "GET USB_PORT_NAME",
    "WPA SAVE_CERT_DATA",
    "EXEC WPA REQUEST:",
    "WPA GET_CERT_DATA",
    "GET WPA_STATUS",
    "GET HTTP_PORT_NUM",
    "GET DOCK_STATUS",
    nullptr,
};

}  // namespace

// The range test matters because callers may pass any number: 43 gives "SET LABEL NAME", while -1
// and 52 give nullptr.
const char* RqpCommandText(int command) {
  if (command < 0 || command >= kCommandCount) return nullptr;
  return kRqpCommandTable[command];
}

// A null `mac` leaves six zeros. The shifts put the highest byte first on any processor, so
// 0x0A000001 becomes 0A 00 00 01 in bytes 8 to 11.
RqpTargetParam MakeTargetParam(const uint8_t mac[6], uint32_t ipv4) {
  RqpTargetParam p{};
  p[0] = 0x01;
  p[1] = 0x06;
  for (int i = 0; i < 6; ++i) p[2 + i] = mac ? mac[i] : 0;
  p[8] = static_cast<uint8_t>(ipv4 >> 24);
  p[9] = static_cast<uint8_t>(ipv4 >> 16);
  p[10] = static_cast<uint8_t>(ipv4 >> 8);
  p[11] = static_cast<uint8_t>(ipv4);
  return p;
}

}  // namespace rqp
