#include "weixin/batch.h"

#include "base/text.h"

namespace vantorel::weixin {

WeixinBatchPlan plan_batch(const WeixinBatchState& current, const WeixinBatchEntry& entry,
                           const WeixinBatchPolicy& policy) {
  WeixinBatchPlan plan;
  WeixinBatchState& batch = plan.state;
  batch = current;
  // The text already held is kept as it is; only the new piece is trimmed.
  if (auto text = base::trim(entry.text); !text.empty()) {
    if (!batch.text.empty()) batch.text += '\n';
    batch.text += text;
  }
  batch.has_media = batch.has_media || entry.has_media;
  // The id goes in untrimmed; a blank one is left out.
  if (!base::trim(entry.message_id).empty()) batch.message_ids.push_back(entry.message_id);
  batch.is_new_conv = batch.is_new_conv || entry.is_new_conv;

  if (batch.text.empty() && batch.has_media) {
    plan.delay_ms = policy.media_only_hold_ms;
    plan.action = policy.flush_media_only ? WeixinBatchAction::ScheduleFlush : WeixinBatchAction::ScheduleExpire;
    plan.emit_pending_media = !policy.flush_media_only;
  } else {
    plan.action = WeixinBatchAction::ScheduleFlush;
    plan.delay_ms = policy.delay_ms;
    plan.emit_pending_media = false;
  }
  return plan;
}

}  // namespace vantorel::weixin
