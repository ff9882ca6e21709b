#pragma once
// For the table generators of lexicon/ (build-time programs, not the
// library): writes a C++ file that embeds a binary table whole with the
// assembler's .incbin, between the symbols NAME_data and NAME_end. A
// multi-megabyte initialiser would take long to compile; this takes none.

#include <fstream>
#include <sstream>
#include <string>

namespace vantorel::lexicon {

namespace embed_detail {

inline std::string escape_for_asm(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The C++ string literal of `text` (the generated file holds asm text).
inline std::string cxx_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace embed_detail

// Writes `cc_path`, embedding the file at `bin_path` as `name`_data ..
// `name`_end, with `header` (comment lines) on top. False when it cannot be
// written.
inline bool write_embedding(const std::string& cc_path, const std::string& bin_path, const std::string& name,
                            const std::string& header) {
  using embed_detail::cxx_literal;
  std::ostringstream asm_text;
  const std::string incbin = ".incbin \"" + embed_detail::escape_for_asm(bin_path) + "\"\n";
  auto line = [&](const std::string& x) { asm_text << "    " << cxx_literal(x) << "\n"; };
  asm_text << "#if defined(__APPLE__)\n";
  line(".section __TEXT,__const\n");
  line(".globl _" + name + "_data\n.globl _" + name + "_end\n.p2align 3\n");
  line("_" + name + "_data:\n" + incbin + "_" + name + "_end:\n");
  line(".text\n");
  asm_text << "#else\n";
  line(".pushsection .rodata,\"a\"\n");
  line(".globl " + name + "_data\n.globl " + name + "_end\n.balign 8\n");
  line(name + "_data:\n" + incbin + name + "_end:\n");
  line(".popsection\n");
  asm_text << "#endif\n";
  std::ofstream cc(cc_path, std::ios::trunc);
  cc << header << "__asm__(\n" << asm_text.str() << ");\n";
  return static_cast<bool>(cc);
}

}  // namespace vantorel::lexicon
