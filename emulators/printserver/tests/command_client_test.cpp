// The command client window against an emulated print server: the requests on the wire, the
// messages posted to the owner, the window's name and title, and long, short and refused requests.
#include <string>

#include "command_client.h"
#include "common/byte_io.h"
#include "owner_window.h"
#include "rqp_commands.h"

namespace {

using namespace owner_testing;
using testing_support::Hex;

constexpr uint32_t kA = 0xC0A80132;  // 192.168.1.50

std::string Title(HWND w) {
  char t[256] = {};
  GetWindowTextA(w, t, sizeof t);
  return t;
}

// The text field of a request.
std::string TextOf(const std::vector<uint8_t>& request) {
  std::string t;
  for (size_t i = 4; i < 84 && i < request.size() && request[i]; ++i) t += static_cast<char>(request[i]);
  return t;
}

class CommandClientTest : public OwnerTest {
 protected:
  void SetUp() override {
    OwnerTest::SetUp();
    RegisterCommandClientClass(GetModuleHandleA(nullptr));
    server_ = &Server(kA, Mac(0x50), "VR-1180");
  }
  HWND Client(const char* portName) {
    HWND c = CreateMonitorClient(owner_, CSockAddr(AF_INET, kA, 19541), portName, SW_HIDE);
    EXPECT_NE(c, nullptr) << GetLastError();
    return c;
  }
  // Waits for the next answer posted and returns it.
  PostedAnswer Next() {
    size_t before = Record().answers.size();
    EXPECT_TRUE(Pump([&] { return Record().answers.size() > before; }));
    return Record().answers.empty() ? PostedAnswer{} : Record().answers.back();
  }
  // The start requests the server saw, newest last.
  std::vector<std::vector<uint8_t>> Starts() {
    std::vector<std::vector<uint8_t>> s;
    for (auto& r : server_->Requests())
      if (r.size() >= 2 && r[0] == 0 && r[1] == 1) s.push_back(r);
    return s;
  }

  psemu::PrintServerEmulator* server_ = nullptr;
};

TEST_F(CommandClientTest, EveryRequestPostsItsMessageAndSetsTheTitle) {
  HWND client = Client(nullptr);
  struct Case {
    const char* name;
    std::function<BOOL(HWND)> request;
    UINT message;
    const char* command;
    size_t length;      // of the start request
    std::string text;   // the posted long parameter as a text
    const char* title;  // nullptr: the title stays
  };
  const Case kCases[] = {
      {"port name", [](HWND c) { return RequestPortName(c, 0); }, 1224, "GET PORT_NAME", 510, "BPS-P1", "BPS-P1"},
      {"printer status", [](HWND c) { return RequestPrinterStatus(c, "prn1"); }, 1225, "GET STATUS:prn1", 88, "", ""},  // two bytes: no text
      {"scanner status", [](HWND c) { return RequestScannerStatus(c, "scn1"); }, 1225, "GET SCANNER_STATUS:scn1", 88,
       "", "Scanner ready"},
      {"storage status", [](HWND c) { return RequestStorageStatus(c, nullptr); }, 1225, "GET STORAGE_STATUS:scn1", 88,
       "", "Storage ready"},
      {"printer list", [](HWND c) { return RequestPrinterList(c); }, 1226, "GET PRINTER_LIST", 88, "VR-1180", "VR-1180"},
      {"ssl status", [](HWND c) { return RequestSslStatus(c, 0); }, 1227, "GET SSL_STATUS:", 88, "", "SSL off"},
      {"all port names", [](HWND c) { return RequestAllPortNames(c); }, 1228, "GET ALL PORT_NAME", 510, "BPS-P1", nullptr},
      {"usb device list", [](HWND c) { return RequestUsbDeviceList(c); }, 1229, "GET USB_DEVICE_LIST", 88, "", nullptr},
      {"wpa status", [](HWND c) { return RequestWpaStatus(c, 0); }, 1231, "GET WPA_STATUS", 88, "", "WPA off"},
      {"http port", [](HWND c) { return RequestHttpPortNumber(c, 0); }, 1232, "GET HTTP_PORT_NUM", 88, "", "80"},
      {"dock status", [](HWND c) { return RequestDockStatus(c); }, 1233, "GET DOCK_STATUS", 88, "", nullptr},
  };
  std::string title;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.request(client));
    PostedAnswer a = Next();
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.client, client);
    EXPECT_EQ(a.text, c.text);
    auto starts = Starts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(TextOf(starts.back()), c.command);
    EXPECT_EQ(starts.back().size(), c.length);
    if (c.title) title = c.title;
    EXPECT_EQ(Title(client), title);
  }
  EXPECT_EQ(ClientPortNameFirstByte(client), 1);
  EXPECT_TRUE(CloseMonitorClient(client));
  EXPECT_FALSE(IsWindow(client));
}

TEST_F(CommandClientTest, APortNameAnswerNamesTheWindow) {
  HWND client = Client(nullptr);
  ASSERT_TRUE(RequestPortName(client, 0));
  PostedAnswer a = Next();
  EXPECT_EQ(a.message, 1224u);
  EXPECT_EQ(a.text, "BPS-P1");
  EXPECT_EQ(Title(client), "BPS-P1");
  char name[128];
  EXPECT_EQ(ClientPortName(client, name, sizeof name), 6u);
  EXPECT_STREQ(name, "BPS-P1");
  // The name and the zeros behind it, counted to 32.
  EXPECT_EQ(ClientPortNameLength(client), 32u);
  EXPECT_EQ(ClientPortNameFirstByte(client), 1);
  // A status request without a name now asks for that port's status.
  ASSERT_TRUE(RequestPrinterStatus(client, nullptr));
  EXPECT_EQ(Next().message, 1225u);
  EXPECT_EQ(TextOf(Starts().back()), "GET STATUS:BPS-P1");
}

TEST_F(CommandClientTest, AStatusRequestWithoutAnyNameAsksForThePortName) {
  HWND client = Client(nullptr);
  struct Case {
    std::function<BOOL(HWND, const char*)> request;
    const char* sent;
  };
  const Case kCases[] = {
      {RequestPrinterStatus, "GET PORT_NAME"},
      {RequestScannerStatus, "GET SCANNER PORT_NAME"},
      {RequestStorageStatus, "GET STORAGE PORT_NAME"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sent);
    // A fresh client each time: a port-name answer would give it a name.
    HWND fresh = Client(nullptr);
    ASSERT_TRUE(c.request(fresh, ""));
    EXPECT_EQ(Next().message, 1224u);
    EXPECT_EQ(TextOf(Starts().back()), c.sent);
    EXPECT_EQ(Starts().back().size(), 510u);
    CloseMonitorClient(fresh);
  }
  CloseMonitorClient(client);
}

TEST_F(CommandClientTest, AllPortWaitsFor1228WithAnEmptyName) {
  HWND client = Client("[AllPort]");
  char name[128] = "x";
  EXPECT_EQ(ClientPortName(client, name, sizeof name), 0u);
  ASSERT_TRUE(RequestAllPortNames(client));
  PostedAnswer a = Next();
  EXPECT_EQ(a.message, 1228u);
  EXPECT_EQ(a.text, "BPS-P1");
  // A named client's status goes out with its name.
  HWND named = Client("LPT7");
  ASSERT_TRUE(RequestPrinterStatus(named, nullptr));
  EXPECT_EQ(Next().message, 1225u);
  EXPECT_EQ(TextOf(Starts().back()), "GET STATUS:LPT7");
}

TEST_F(CommandClientTest, AMultiChunkAnswerIsCompleteAndTheTitleIsCut) {
  std::vector<uint8_t> list(1500, 0);
  list[0] = 0x07;
  for (size_t i = 1; i < 1499; ++i) list[i] = static_cast<uint8_t>('A' + i % 26);
  server_->WithCore([&](psemu::PrintServerCore& c) { c.SetAnswer(20, list); });
  HWND client = Client(nullptr);
  ASSERT_TRUE(RequestPrinterList(client));
  PostedAnswer a = Next();
  EXPECT_EQ(a.message, 1226u);
  EXPECT_EQ(a.text.size(), 1498u);
  EXPECT_EQ(a.text, std::string(list.begin() + 1, list.begin() + 1499));
  EXPECT_EQ(ClientBytesReceived(client), 1500u);
  EXPECT_EQ(ClientPortNameFirstByte(client), 7);
  EXPECT_EQ(ClientPortNameLength(client), 128u);
  EXPECT_EQ(Title(client), std::string(list.begin() + 1, list.begin() + 128));
  // Three chunks asked for, each answered, then the end request.
  int nexts = 0, ends = 0;
  for (auto& r : server_->Requests()) {
    nexts += r.size() >= 2 && r[1] == 2;
    ends += r.size() >= 2 && r[1] == 3;
  }
  EXPECT_EQ(nexts, 2);
  EXPECT_EQ(ends, 1);

  // A shorter answer afterwards shows nothing of the longer one.
  server_->WithCore([&](psemu::PrintServerCore& c) { c.SetAnswer(20, {0x01, 'S', 'H'}); });
  ASSERT_TRUE(RequestPrinterList(client));
  a = Next();
  EXPECT_EQ(a.text, "SH");
  EXPECT_EQ(Title(client), "SH");
  // The name length counts the zeros behind the text, to the field's width, also behind a short
  // answer.
  EXPECT_EQ(ClientPortNameLength(client), 128u);
  server_->WithCore([&](psemu::PrintServerCore& c) { c.SetAnswer(4, {0x02, 'P', '1'}); });
  ASSERT_TRUE(RequestPortName(client, 0));
  EXPECT_EQ(Next().text, "P1");
  EXPECT_EQ(ClientPortNameLength(client), 32u);
  EXPECT_EQ(ClientPortNameFirstByte(client), 2);
  const std::vector<uint8_t> two = {0x01, 'P', '1', 0, 0, 'P', '2', 0};
  server_->WithCore([&](psemu::PrintServerCore& c) { c.SetAnswer(4, two); });
  ASSERT_TRUE(RequestPortName(client, 0));
  EXPECT_EQ(Next().text, "P1");
  EXPECT_EQ(ClientPortNameLength(client), 4u);  // up to the next name
  // Answers too short for their lead bytes give empty texts.
  server_->WithCore([&](psemu::PrintServerCore& c) { c.SetAnswer(50, {0x00}); });
  ASSERT_TRUE(RequestHttpPortNumber(client, 0));
  EXPECT_EQ(Next().message, 1232u);
  EXPECT_EQ(Title(client), "");
}

TEST_F(CommandClientTest, TheUsbPortNameRequestCarriesTheCallersBytes) {
  HWND client = Client(nullptr);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(RequestUsbPortName(client, bytes, sizeof bytes));
  PostedAnswer a = Next();
  EXPECT_EQ(a.message, 1230u);
  auto start = Starts().back();
  ASSERT_EQ(start.size(), 93u);
  EXPECT_EQ(TextOf(start), "GET USB_PORT_NAME");
  EXPECT_EQ(Hex(&start[86], 7), "05 00 01 02 03 04 05");  // the count little-endian
  // Later answers come as 1225.
  ASSERT_TRUE(RequestPrinterStatus(client, "prn1"));
  EXPECT_EQ(Next().message, 1225u);
}

TEST_F(CommandClientTest, RequestsThatDoNotFitAreRefusedAndSendNothing) {
  HWND client = Client(nullptr);
  std::vector<uint8_t> many(423, 0x11);
  EXPECT_FALSE(RequestUsbPortName(client, many.data(), many.size()));
  std::string longName(70, 'n');  // "GET STATUS:" is 11 characters: 81 in all
  EXPECT_FALSE(RequestPrinterStatus(client, longName.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(server_->Received(), 0);
  EXPECT_TRUE(RequestPrinterStatus(client, std::string(69, 'n').c_str()));  // 80 exactly
  EXPECT_EQ(Next().message, 1225u);
  char name[128];
  EXPECT_EQ(ClientPortName(client, name, sizeof name), 69u);
  EXPECT_FALSE(RequestPortName(nullptr, 0));
}

TEST_F(CommandClientTest, AnswersFromAnotherHostAreIgnored) {
  server_->AnswerFrom(0xC0A80140);
  HWND client = Client(nullptr);
  ASSERT_TRUE(RequestPortName(client, 0));
  ASSERT_TRUE(Pump([&] { return server_->Received() >= 1; }));
  // Asked again, the server answers from its own address: that answer is the only one posted.
  server_->AnswerFrom(0);
  ASSERT_TRUE(RequestPortName(client, 0));
  PostedAnswer a = Next();
  EXPECT_EQ(a.message, 1224u);
  testing_support::PumpMessages();
  EXPECT_EQ(Record().answers.size(), 1u);
}

}  // namespace
