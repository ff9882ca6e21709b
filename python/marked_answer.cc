/*
 * Builds a marker around a new UUID and cuts the answer out with two forward searches, copying
 * nothing.
 */
#include "python/marked_answer.h"

#include "base/text.h"

namespace vantorel::python {

AnswerMarker AnswerMarker::fresh() { return AnswerMarker("<vantorel-answer-" + base::uuid_v4() + ">"); }

std::optional<std::string_view> AnswerMarker::find_in(std::string_view output) const {
  const auto begin = output.find(text_);
  if (begin == std::string_view::npos) return std::nullopt;
  const auto start = begin + text_.size();
  const auto end = output.find(text_, start);
  if (end == std::string_view::npos) return std::nullopt;
  // Points into the caller's buffer, which must outlive it; two adjacent markers give an empty
  // answer, not nullopt.
  return output.substr(start, end - start);
}

}  // namespace vantorel::python
