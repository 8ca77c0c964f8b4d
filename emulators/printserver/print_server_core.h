// The print server's side of the request stream, apart from sockets: it takes one request
// datagram from a client (named by its address and port) and gives the reply, if any. Keeps one
// transaction per client, runs a command only on a start request, answers a resent request the
// same way, and counts the runs of every command.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ns5000_tables.h"
#include "search_responder.h"

namespace psemu {

struct ClientKey {
  int family = 0;          // 2 IPv4, 6 IPX
  uint64_t address = 0;    // IPv4 address, or the IPX node
  uint16_t port = 0;       // the port or IPX socket
  bool operator<(const ClientKey& o) const {
    return std::tie(family, address, port) < std::tie(o.family, o.address, o.port);
  }
};

class PrintServerCore {
 public:
  PrintServerCore();

  // The server's identity: a command with a target parameter acts only on its own MAC.
  void SetMac(const std::array<uint8_t, 6>& mac) { mac_ = mac; }
  const std::array<uint8_t, 6>& Mac() const { return mac_; }
  uint32_t IpAddress() const { return ipAddress_; }
  void SetIpAddress(uint32_t a) { ipAddress_ = a; }

  // What the server says of itself in its search reply.
  SearchIdentity& Search() { return search_; }
  int SearchesAnswered() const { return searchesAnswered_; }
  // The answer of a single command (command client requests among them) instead of "OK".
  void SetAnswer(int command, const std::vector<uint8_t>& answer) { answers_[command] = answer; }

  // The reply to one datagram, or nothing (silence).
  std::optional<std::vector<uint8_t>> Handle(const ClientKey& client, const std::vector<uint8_t>& datagram);

  // Tables and switches.
  std::vector<uint8_t>& Eep() { return eep_; }
  const SettingsTableSet& Tables() const { return tables_; }
  std::vector<uint8_t>& Label() { return label_; }
  bool LabelValid() const { return labelValid_; }
  void SetEepFirstOffset(uint16_t f) { eepFirstOffset_ = f; }
  // Commands the server does not answer at all.
  void SetSilent(int command, bool silent);
  // Single commands answered with this text instead of "OK" ("NG...", "ER", ...).
  void SetCommandAnswer(const std::string& answer) { commandAnswer_ = answer; }
  // POLLING answers "busy" (more = 1) this many times before "done".
  void SetBusyPolls(int n) { busyPolls_ = n; }
  // An upload reply that reports this offset once instead of what was taken (a resend test).
  void SetShortUploadAck(int afterStoring, uint16_t offset) { shortAckAt_ = afterStoring, shortAckOffset_ = offset; }

  // The answers of "GET STATUS:<name>": byte 1 of "prn1", the IEEE 1284 device id, the texts of
  // "LM RESET" and "LM POWER"; a name listed as failing gets no answer.
  void SetPrinterStatusByte(uint8_t s) { statusByte_ = s; }
  void SetDeviceId(const std::string& id) { deviceId_ = id; }
  void SetStatusText(const std::string& name, const std::string& text) { statusTexts_[name] = text; }
  void SetStatusSilent(const std::string& name, bool silent);
  // The status names asked, in order.
  const std::vector<std::string>& StatusAsked() const { return statusAsked_; }

  // How often each command ran (start requests only, resent ones not counted).
  int Runs(int command) const;
  int Restarts() const { return Runs(11); }
  int TransactionsOpen() const { return static_cast<int>(transactions_.size()); }

 private:
  struct Transaction {
    int command = -1;
    bool upload = false;
    std::vector<uint8_t> startRequest;
    std::vector<uint8_t> startReply;
    std::vector<uint8_t> data;      // download: the snapshot served; upload: what was stored
    size_t uploadEnd = 0;
    uint16_t firstOffset = 0;
    int polls = 0;
  };

  int MatchCommand(const std::vector<uint8_t>& datagram, size_t& textLength) const;
  std::vector<uint8_t> DownloadReply(uint16_t opcode, const Transaction& t, uint16_t offset) const;
  std::optional<std::vector<uint8_t>> Start(const ClientKey& client, const std::vector<uint8_t>& datagram);
  std::optional<std::vector<uint8_t>> RunSingle(int command, const uint8_t* params, size_t paramRoom);
  void Commit(const Transaction& t);

  SearchIdentity search_;
  int searchesAnswered_ = 0;
  std::map<int, std::vector<uint8_t>> answers_;
  SettingsTableSet tables_;
  std::vector<uint8_t> eep_;
  std::vector<uint8_t> label_;
  bool labelValid_ = false;
  std::vector<uint8_t> sslCa_, wpaCert_;
  std::array<uint8_t, 6> mac_{0x00, 0x80, 0x92, 0x00, 0x00, 0x01};
  uint32_t ipAddress_ = 0;
  uint16_t eepFirstOffset_ = 0;
  std::set<int> silent_;
  std::string commandAnswer_ = "OK";
  int busyPolls_ = 0;
  int shortAckAt_ = -1;
  uint16_t shortAckOffset_ = 0;
  int uploadsStored_ = 0;
  std::map<int, int> runs_;
  std::map<ClientKey, Transaction> transactions_;
  uint8_t statusByte_ = 0x05;  // online, printing nothing wrong
  std::string deviceId_ = "MFG:Corvane;CMD:LM;MDL:VR-460TK;CLS:PRINTER;";
  std::map<std::string, std::string> statusTexts_{{"LM RESET", "OK"}, {"LM POWER", "ON"}};
  std::set<std::string> statusSilent_;
  std::vector<std::string> statusAsked_;
  std::optional<std::vector<uint8_t>> StatusAnswer(const uint8_t* name, size_t room);
};

// Walks a ModelDescription to its end; false when it is truncated or malformed.
bool ValidateModelDescription(const std::vector<uint8_t>& data);

}  // namespace psemu
