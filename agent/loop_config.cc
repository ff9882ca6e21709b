#include "agent/loop_config.h"

namespace vantorel::agent {

compaction::CompactionConfig AgentCompactionConfig::to_compaction_config() const {
  compaction::CompactionConfig config;
  config.summarizer = summarizer;
  config.trim_keep_recent_turns = 2;
  config.trim_max_chars = 4000;
  config.trim_preview_chars = 200;
  config.context_window = context_window;
  config.reserve_tokens = reserve_tokens;
  config.keep_recent_tokens = keep_recent_tokens;
  config.enabled = enabled;
  return config;
}

}  // namespace vantorel::agent
