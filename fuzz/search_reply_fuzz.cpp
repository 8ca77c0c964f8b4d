// Search replies as any host on the LAN could send them: every field is read within its own
// field, whatever the length, and a model name taken from a reply that is accepted as a file
// name never leaves the media folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model_description.h"
#include "rqp_search.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the datagram is an overflow the sanitizer sees.
  std::vector<uint8_t> reply(data, data + size);
  rqp::SearchReplyFields f;
  rqp::ReadSearchReplyFields(reply, f);
  Check(std::strlen(f.modelName) <= rqp::kReplyModelNameSize);
  Check(std::strlen(f.typeName) <= rqp::kReplyTypeNameEnd - rqp::kReplyTypeNameField);
  Check(f.modelNameTerminated == (std::strlen(f.modelName) < rqp::kReplyModelNameSize));
  if (rqp::IsPlainModelName(f.modelName)) {
    Check(f.modelNameTerminated && f.modelName[0]);
    Check(!std::strpbrk(f.modelName, "\\/:") && !std::strstr(f.modelName, ".."));
  }
  return 0;
}
