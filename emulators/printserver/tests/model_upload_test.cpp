// The model description upload dialogs against an emulated print server: the search that learns
// the model and the request byte, the upload with "SET LABEL NAME", and what is never uploaded.
#include <filesystem>
#include <string>

#include "model_description.h"
#include "owner_window.h"
#include "settings_transfer.h"

namespace {

using namespace owner_testing;
using testing_support::Hex;
namespace fs = std::filesystem;

constexpr uint32_t kA = 0xC0A80132;         // 192.168.1.50
constexpr uint32_t kStranger = 0xC0A80140;  // 192.168.1.64

class ModelUploadTest : public OwnerTest {
 protected:
  void SetUp() override {
    OwnerTest::SetUp();
    fs::copy(fs::path(WIN_SOURCE_DIR) / "printserver/protocol/tests/data/media", Host("C:\\Setup"),
             fs::copy_options::recursive);
    fs::create_directories(Host("C:\\Setup"));
    fs::copy_file(testing_support::BuiltFile("rqpdlg.dll"), Host("C:\\Setup\\rqpdlg.dll"));
    module_ = LoadLibraryA("C:\\Setup\\rqpdlg.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
    rqp::SetModelDescriptionFolders("C:\\Setup", "English");
    ASSERT_TRUE(AllocLabelBuffer());
  }
  void TearDown() override {
    FreeLabelBuffer();
    FreeSettingsBuffers();
    if (module_) FreeLibrary(module_);
    OwnerTest::TearDown();
  }
  // Runs the upload dialog for `server` and returns the outcome it posted.
  LPARAM Upload(rqp::ModelUploadServer& server) {
    Record().uploadDone.clear();
    HWND dialog = StartModelUpload(module_, owner_, &server);
    EXPECT_NE(dialog, nullptr) << GetLastError();
    EXPECT_TRUE(Pump([&] { return !Record().uploadDone.empty(); }));
    EXPECT_TRUE(Pump([&] { return !IsWindow(dialog); }));
    return Record().uploadDone.empty() ? -99 : Record().uploadDone[0];
  }
  static rqp::ModelUploadServer Target(uint32_t address, std::array<uint8_t, 6> mac) {
    rqp::ModelUploadServer s;
    s.address = CSockAddr(AF_INET, address, 19541);
    std::memcpy(s.mac, mac.data(), 6);
    return s;
  }
  static std::vector<uint8_t> Label(psemu::PrintServerEmulator& server) {
    std::vector<uint8_t> l;
    server.WithCore([&](psemu::PrintServerCore& c) { l = c.Label(); });
    return l;
  }
  // The description the fixture's media give for VR-1180.
  static std::vector<uint8_t> FixtureDescription() {
    EXPECT_TRUE(BuildModelDescription(nullptr, "VR-1180"));
    auto d = rqp::ModelDescription();
    return {d.begin(), d.end()};
  }

  HMODULE module_ = nullptr;
};

TEST_F(ModelUploadTest, TheSearchLearnsTheModelAndTheDescriptionIsUploaded) {
  auto& server = Server(kA, Mac(0x50), "VR-1180");
  server.WithCore([](psemu::PrintServerCore& c) { c.Search().descriptionRequest = 1; });
  rqp::ModelUploadServer target = Target(kA, Mac(0x50));
  EXPECT_EQ(Upload(target), 1);
  EXPECT_STREQ(target.modelName, "VR-1180");
  EXPECT_EQ(target.descriptionRequest, 1);
  std::vector<uint8_t> expected = FixtureDescription();
  EXPECT_EQ(Hex(Label(server)), Hex(expected));
  bool valid = false;
  server.WithCore([&](psemu::PrintServerCore& c) { valid = c.LabelValid(); });
  EXPECT_TRUE(valid);
  EXPECT_EQ(server.Runs(rqp::kCmdSetLabelName), 1);
}

TEST_F(ModelUploadTest, KnownModelAndRequestUploadWithoutASearch) {
  auto& server = Server(kA, Mac(0x50), "VR-1180");
  // Whatever request byte the caller knew, it made the dialog: the description goes up.
  int uploads = 0;
  for (int request : {1, 0}) {
    SCOPED_TRACE(request);
    rqp::ModelUploadServer target = Target(kA, Mac(0x50));
    std::strcpy(target.modelName, "VR-1180");
    target.descriptionRequest = request;
    EXPECT_EQ(Upload(target), 1);
    EXPECT_EQ(server.Runs(rqp::kCmdSetLabelName), ++uploads);
    // The worker posts its last message just before it ends; the next run waits for that.
    EXPECT_TRUE(Pump([] { return !IsSettingsTransferRunning(); }));
  }
  int searches = 0;
  server.WithCore([&](psemu::PrintServerCore& c) { searches = c.SearchesAnswered(); });
  EXPECT_EQ(searches, 0);
}

TEST_F(ModelUploadTest, WhatIsNeverUploaded) {
  struct Case {
    const char* name;
    std::string model;       // the model name the server reports
    uint8_t request;
    LPARAM outcome;
  };
  const Case kCases[] = {
      {"the server does not ask", "VR-1180", 0, 1},
      {"a model name that climbs out of the media", "..\\..\\Windows\\system", 1, 1},
      {"a model name with a drive", "C:\\Windows\\system", 1, 1},
      {"a model without a file", "VR-9999", 1, 1},
      {"a model name that fills its field", std::string(32, 'V'), 1, 1},
  };
  WriteHostFile("C:\\Windows\\system.ini", "[INFO]\r\nTYPE=1\r\n[ERR_000]\r\nERR=1\r\nMSG=secret\r\n");
  auto& server = Server(kA, Mac(0x50), "");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server.WithCore([&](psemu::PrintServerCore& core) {
      core.Search().modelName = c.model;
      core.Search().descriptionRequest = c.request;
    });
    rqp::ModelUploadServer target = Target(kA, Mac(0x50));
    EXPECT_EQ(Upload(target), c.outcome);
    EXPECT_EQ(server.Runs(rqp::kCmdSetLabelName), 0);
  }
}

TEST_F(ModelUploadTest, AFailedTransferPostsZero) {
  auto& server = Server(kA, Mac(0x50), "VR-1180");
  server.WithCore([](psemu::PrintServerCore& c) {
    c.Search().descriptionRequest = 1;
    c.SetSilent(rqp::kCmdSetLabelName, true);
  });
  rqp::ModelUploadServer target = Target(kA, Mac(0x50));
  EXPECT_EQ(Upload(target), 0);
}

TEST_F(ModelUploadTest, OnlyTheAskedServersReplyCountsAndTheSearchGivesUpAfterFourRequests) {
  // The reply comes from another address and carries another MAC: it is not the server asked.
  auto& server = Server(kA, Mac(0x51), "VR-1180");
  server.WithCore([](psemu::PrintServerCore& c) { c.Search().descriptionRequest = 1; });
  server.AnswerFrom(kStranger);
  rqp::ModelUploadServer target = Target(kA, Mac(0x50));
  EXPECT_EQ(Upload(target), 1);
  EXPECT_STREQ(target.modelName, "");
  EXPECT_EQ(target.descriptionRequest, -1);
  EXPECT_EQ(server.Received(), 4);
  EXPECT_EQ(server.Runs(rqp::kCmdSetLabelName), 0);

  // The same reply with the MAC of the server asked is taken; the transfer itself then hears only
  // answers from elsewhere and fails.
  rqp::ModelUploadServer byMac = Target(kA, Mac(0x51));
  EXPECT_EQ(Upload(byMac), 0);
  EXPECT_STREQ(byMac.modelName, "VR-1180");
  EXPECT_EQ(byMac.descriptionRequest, 1);
}

TEST_F(ModelUploadTest, ThePagesSearchKeepsItsSocketAndItsTarget) {
  auto& server = Server(kA, Mac(0x50), "VR-1180");
  server.WithCore([](psemu::PrintServerCore& c) { c.Search().descriptionRequest = 1; });
  WriteHostFile("C:\\Windows\\RQ-ADMIN32.INI", "");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x13));
  SOCKET pageSocket = rqp::UdpSearchSocket();
  rqp::ModelUploadServer target = Target(kA, Mac(0x50));
  EXPECT_EQ(Upload(target), 1);
  EXPECT_EQ(rqp::UdpSearchSocket(), pageSocket);
  // The page still finds servers on its own search, delivered to its own window.
  Record().found.clear();
  ASSERT_TRUE(SendSearch(owner_, 0x13, 0));
  ASSERT_TRUE(Pump([&] { return Record().found.size() == 1; }));
  EXPECT_STREQ(Record().found[0].fields.modelName, "VR-1180");
}

}  // namespace
