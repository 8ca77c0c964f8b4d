// The print server's command vocabulary and the parameter that names one server by its MAC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rqp {

constexpr int kCommandCount = 52;

// Command numbers the protocol itself names.
enum RqpCommand : int {
  kCmdGetContext = 0,
  kCmdGetMenuData = 1,
  kCmdGetEnumData = 2,
  kCmdGetEepData = 3,
  kCmdGetPortName = 4,
  kCmdGetStatus = 5,
  kCmdPolling = 6,
  kCmdChkPassword = 7,
  kCmdSetDefaultData = 8,
  kCmdSaveEepData = 9,
  kCmdSetIpAddr = 10,
  kCmdExecRebootSystem = 11,
  kCmdExecClearEepData = 15,
  kCmdGetpContext = 25,
  kCmdGetpMenuData = 26,
  kCmdGetpEnumData = 27,
  kCmdGetpEepData = 28,
  kCmdSetpDefaultData = 29,
  kCmdSavepEepData = 30,
  kCmdSslGetContext = 31,
  kCmdSslGetMenuData = 32,
  kCmdSslGetEnumData = 33,
  kCmdSslGetEepData = 34,
  kCmdSslGetCsrData = 35,
  kCmdSslSaveEepData = 36,
  kCmdSslSaveCaData = 37,
  kCmdSetLabelName = 43,
  kCmdGetLabelName = 44,
  kCmdWpaSaveCertData = 46,
  kCmdWpaGetCertData = 48,
};

// The text of a command number; nullptr outside 0-51.
const char* RqpCommandText(int command);

// RqpTargetParam: 01 06, the MAC of the server meant, an IPv4 address in network order.
constexpr size_t kTargetParamSize = 12;
using RqpTargetParam = std::array<uint8_t, kTargetParamSize>;
// `ipv4` in host order (a.b.c.d is 0xaabbccdd).
RqpTargetParam MakeTargetParam(const uint8_t mac[6], uint32_t ipv4);

}  // namespace rqp
