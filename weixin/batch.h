#pragma once
// Planning the host's reply batch: one new inbound message merged into the
// pending batch, and what the host is to schedule next. The host keeps the
// batch and runs the timer; this step only decides.

#include "weixin/types.h"

namespace vantorel::weixin {

// The batch with `entry` merged in, and the flush (or, for a batch that so
// far holds only media, the expiry) to schedule under `policy`.
WeixinBatchPlan plan_batch(const WeixinBatchState& current, const WeixinBatchEntry& entry,
                           const WeixinBatchPolicy& policy);

}  // namespace vantorel::weixin
