#include "command_answers.h"

#include <string>

namespace psemu {
namespace {

// Lead bytes, then the text and its zero; port names are padded to their 32-byte field.
std::vector<uint8_t> Answer(std::vector<uint8_t> lead, const std::string& text, size_t padTo = 0) {
  std::vector<uint8_t> a = std::move(lead);
  a.insert(a.end(), text.begin(), text.end());
  a.push_back(0);
  if (a.size() < padTo) a.resize(padTo, 0);
  return a;
}

}  // namespace

std::map<int, std::vector<uint8_t>> DefaultCommandAnswers() {
  std::string all = std::string("BPS-P1") + '\0' + "BPS-S1" + '\0' + "BPS-M1";
  return {
      {4, Answer({0x01}, "BPS-P1", 33)},        // GET PORT_NAME
      {18, Answer({0x01}, "BPS-S1", 33)},       // GET SCANNER PORT_NAME
      {40, Answer({0x01}, "BPS-M1", 33)},       // GET STORAGE PORT_NAME
      {42, Answer({}, all)},                    // GET ALL PORT_NAME
      {19, Answer({0x00, 0x00}, "Scanner ready")},
      {41, Answer({0x00, 0x00}, "Storage ready")},
      {20, Answer({0x01}, "VR-1180")},          // GET PRINTER_LIST
      {38, Answer({0x00, 0x01}, "SSL off")},
      {49, Answer({0x00, 0x00}, "WPA off")},
      {50, Answer({0x00, 0x00}, "80")},
      {24, Answer({0x00, 0x01}, "VR-1180")},    // GET USB_DEVICE_LIST
      {45, Answer({0x00, 0x00}, "USB001")},     // GET USB_PORT_NAME
      {51, Answer({0x00, 0x00}, "Docked")},
  };
}

}  // namespace psemu
