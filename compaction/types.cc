/*
 * Names a compaction reason; any value but Overflow gives "Threshold".
 */
#include "compaction/types.h"

namespace vantorel::compaction {

std::string_view to_string(CompactionReason reason) {
  return reason == CompactionReason::Overflow ? "Overflow" : "Threshold";
}

}  // namespace vantorel::compaction
