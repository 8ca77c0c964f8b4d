// Settings tables as a server could send them, and user text, through the interpreter: every
// offset and length comes from the tables, and no output is written past its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings_interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // Four table sizes, then the tables, then the user's text.
  size_t sizes[4];
  for (int i = 0; i < 4; ++i) sizes[i] = data[i] * 4u + (data[4 + i] & 3u);
  size_t pos = 8;
  std::vector<uint8_t> tables[4];
  for (int i = 0; i < 4; ++i) {
    size_t n = sizes[i] < size - pos ? sizes[i] : size - pos;
    tables[i].assign(data + pos, data + pos + n);
    pos += n;
  }
  std::string text(reinterpret_cast<const char*>(data + pos), size - pos);

  rqp::SettingsTables t;
  t.context = tables[0];
  t.enumTable = tables[1];
  t.enumRecordSize = rqp::ComputeRecordSize(tables[1]);
  t.menu = tables[2];
  t.menuRecordSize = rqp::ComputeRecordSize(tables[2]);
  t.eep = tables[3];
  if (t.enumRecordSize > 64 || t.menuRecordSize > 64) std::abort();

  for (size_t off = 0; off + 16 <= t.context.size(); off += 16) {
    rqp::SettingsItem item;
    if (!rqp::ReadItemAt(t, off, item)) std::abort();
    if (item.type == 'z') break;
    for (size_t outSize : {size_t{0}, size_t{1}, size_t{7}, size_t{300}}) {
      std::vector<char> out(outSize + 1, '\x7f');
      size_t n = rqp::GetItemText(t, item, out.data(), outSize);
      if (out[outSize] != '\x7f') std::abort();
      if (outSize && (n >= outSize || out[n] != '\0')) std::abort();
    }
    rqp::GetItemValue(t, item);
    std::vector<uint8_t> before(tables[3]);
    char error[20];
    int code = rqp::SetItemFromText(t, item, text.c_str(), error, sizeof error);
    if (code < 0 || code > 4) std::abort();
    if (code != 0 && before != tables[3]) std::abort();
    rqp::GetMenuEntry(t, item.menuIndex, 0);
    rqp::GetEnumEntry(t, item.minimum);
  }
  rqp::FindEnumIndex(t, text, 1);
  uint8_t c = 0;
  for (const char* p = text.c_str(); *p;) {
    size_t used = rqp::ParseEscapedChar(p, c);
    if (used == 0 || used > std::strlen(p)) std::abort();
    p += used;
  }
  return 0;
}
