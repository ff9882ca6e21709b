#pragma once
// The OCR runner script (rapidocr-runner.py in this directory), carried in
// the program: the build turns the file into a source that returns its
// bytes, and every preparation of the OCR runtime writes them out.

#include <string_view>

namespace vantorel::tools::ocr {

// The script's bytes, exactly as in the source tree.
std::string_view runner_script_text();

}  // namespace vantorel::tools::ocr
