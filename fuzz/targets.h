#pragma once
// The fuzz targets: one function per input the runtime takes from outside.
// Each runs the reader over `input`, checks what must hold for any input
// (answers are one JSON line, round trips give the same value, a stream read
// whole or in pieces gives the same payloads) and aborts when it does not.
// They are built into libFuzzer programs by `make fuzz`, and the regular
// test suite replays the committed corpora through them.

#include <string_view>
#include <utility>

namespace vantorel::fuzz {

void stdio_line(std::string_view input);
void json_strict(std::string_view input);
void sse_stream(std::string_view input);
void config_toml(std::string_view input);
void hooks_file(std::string_view input);
void session_records(std::string_view input);
void image_ref_walk(std::string_view input);
void weixin_reply(std::string_view input);
void temporal_text(std::string_view input);
void net_url(std::string_view input);

// Every target by name; the name is also its corpus folder and program.
inline constexpr std::pair<std::string_view, void (*)(std::string_view)> kTargets[] = {
    {"stdio_line", &stdio_line}, {"json_strict", &json_strict}, {"sse_stream", &sse_stream},
    {"config_toml", &config_toml}, {"hooks_file", &hooks_file}, {"session_records", &session_records},
    {"image_ref_walk", &image_ref_walk}, {"weixin_reply", &weixin_reply},
    {"temporal_text", &temporal_text}, {"net_url", &net_url},
};

}  // namespace vantorel::fuzz
