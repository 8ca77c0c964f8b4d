// Feeds outside bytes to the capability core: a caller's DEVMODE (its declared sizes made to
// fit the bytes given, as the interface requires) into the table-backed providers, and paper
// records from a model-data library into the table build and the model-data provider's lists.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capability_front.h"
#include "model_data_provider.h"
#include "table_provider.h"

namespace {

constexpr DWORD kIndices[] = {257, 268, 269, 270, 271, 273, 274, 275, 276, 278, 279, 0x10101, 0};

void QueryAll(const capability::CapabilityProvider& provider, LPCSTR device, const DEVMODEA* dm) {
  for (DWORD index : kIndices) {
    LONG count = capability::AnswerCapabilityQuery(provider, device, index, nullptr, dm);
    if ((index & 0xFFFF) == 257 || (index & 0xFFFF) == 270 || (index & 0xFFFF) == 279) {
      if (count <= 0) continue;
      std::vector<uint8_t> out(static_cast<size_t>(count) * sizeof(CapabilityPaperEntry));
      capability::AnswerCapabilityQuery(provider, device, index, out.data(), dm);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool asDevmode = (data[0] & 1) != 0;
  data += 1;
  size -= 1;
  if (asDevmode) {
    if (size < capability::kDevmodeAHeaderSize) return 0;
    std::vector<uint8_t> block(data, data + size);
    // The caller's contract: dmSize + dmDriverExtra bytes are there.
    uint16_t dmSize, extra;
    std::memcpy(&dmSize, block.data() + 36, 2);
    std::memcpy(&extra, block.data() + 38, 2);
    if (dmSize > size) dmSize = static_cast<uint16_t>(size);
    if (size_t{dmSize} + extra > size) extra = static_cast<uint16_t>(size - dmSize);
    std::memcpy(block.data() + 36, &dmSize, 2);
    std::memcpy(block.data() + 38, &extra, 2);
    block.shrink_to_fit();
    auto* dm = reinterpret_cast<const DEVMODEA*>(block.data());
    for (const auto* build : {&capability::kLm74fBuild, &capability::kLmpro2f2007Build, &capability::kLmpro2f2000Build})
      QueryAll(capability::TableProvider(*build), "Printer", dm);
    return 0;
  }
  static capability::ModelDataState state;
  const auto grouping = (data[0] & 2) ? capability::PaperGrouping::kTwoGroups : capability::PaperGrouping::kThreeGroups;
  const auto& build = grouping == capability::PaperGrouping::kTwoGroups ? capability::kLmdcl2fBuild : capability::kLmvrwfBuild;
  state.row = build.row;
  if (!state.tables.Build({data, size}, 64, state.row, grouping)) return 0;
  std::vector<uint8_t> devmode(sizeof(DEVMODEA), 0);
  const uint16_t dmSize = sizeof(DEVMODEA);
  std::memcpy(devmode.data() + 36, &dmSize, 2);
  QueryAll(capability::ModelDataProvider(build, state), "Corvane VR-300",
           reinterpret_cast<const DEVMODEA*>(devmode.data()));
  state.tables.Free();
  return 0;
}
