#pragma once
// How a Python program the runtime starts hands back its answer: between two
// copies of a marker made for that one run, which the program is given as
// an argument. Whatever else reaches the same output stays outside the
// markers and is never taken for the answer: what a .pth file or a
// sitecustomize prints at start-up, what exit handlers print after, and a
// marked answer of another run (a line copied from an older output), whose
// marker differs. The program writes, on its standard output's byte layer
// after flushing the text layer:
//
//     b"\n" + marker + answer + marker + b"\n"
//
// Every program the runtime asks this way (the venv interpreter's prefix
// question, the OCR runner) is read through this.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantorel::python {

class AnswerMarker {
 public:
  // A marker no other run has: "<vantorel-answer-{uuid}>".
  static AnswerMarker fresh();

  // The argument the program is given.
  const std::string& text() const { return text_; }

  // The answer between the first two copies of the marker in `output`;
  // nothing when the marker is not there twice.
  std::optional<std::string_view> find_in(std::string_view output) const;

 private:
  explicit AnswerMarker(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vantorel::python
