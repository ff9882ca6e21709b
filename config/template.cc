#include "config/template.h"

namespace vantorel::config::store {

// Kept byte for byte, including the column alignment of the trailing comments.
const std::string_view kDefaultConfigTemplate = R"TEMPLATE(# Vantorel 核心配置
# Agent 启动时自动读取，不存在则创建此默认文件

# ─── Provider 列表 ───
# 可配置多个 provider，每个有唯一 id
#
# [[providers]]
# id = "my-provider"
# type = "openai-compatible"    # anthropic | openai | google | openai-compatible
# api_key = ""
# base_url = ""
#
#   [[providers.models]]
#   name = "model-name"
#   enabled = true
#   context_window = 128000
#   capabilities = ["text", "vision", "tool_use", "thinking"]

# ─── 默认选择 ───

[defaults]
provider = ""
model = ""

# ─── Compaction（上下文压缩）───

[compaction]
enabled = true
# provider = ""              # 用于摘要的 provider ID，不设则用 defaults.provider
# model = ""                 # 用于摘要的模型，不设则用该 provider 第一个 enabled 的模型
# reserve_tokens = 16384     # 为 LLM 输出预留的 token 数
# keep_recent_tokens = 20000 # 保留最近多少 tokens 不压缩
)TEMPLATE";

}  // namespace vantorel::config::store
