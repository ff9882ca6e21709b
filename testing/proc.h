#pragma once
// Process inspection for tests that check nothing outlives a killed group.

namespace vantorel::testing {

// Live (non-zombie) processes whose process group is `pgid`, read from
// /proc; -1 when /proc cannot be read.
int live_group_members(int pgid);

}  // namespace vantorel::testing
