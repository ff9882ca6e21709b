#include "ai/request_body.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace vantorel::ai::request_body {

namespace {

using base::Json;

class JsonBody final : public net::BodySource {
 public:
  explicit JsonBody(Parts parts) : parts_(std::move(parts)) {
    parts_.members.erase(parts_.key);
    // The first pass counts: each item is made, measured and dropped.
    std::uint64_t items_bytes = 0;
    {
      auto pass = parts_.items();
      std::vector<Json> step;
      while (pass->next(step)) {
        for (Json& item : step) {
          item_sizes_.push_back(base::dumped_size(item));
          items_bytes += item_sizes_.back();
          item = nullptr;
        }
        step.clear();
      }
    }
    if (parts_.settle) parts_.settle(parts_.members);
    // As dump writes an object: its members in key order, the array at its
    // key's place.
    head_ = "{";
    bool first = true;
    auto member_text = [&first](std::string& out, const std::string& key) {
      if (!first) out += ',';
      first = false;
      base::append_dumped_string(out, key);
      out += ':';
    };
    auto at = parts_.members.begin();
    for (; at != parts_.members.end() && at.key() < parts_.key; ++at) {
      member_text(head_, at.key());
      base::append_dump(head_, at.value());
    }
    member_text(head_, parts_.key);
    head_ += '[';
    tail_ = "]";
    for (; at != parts_.members.end(); ++at) {
      member_text(tail_, at.key());
      base::append_dump(tail_, at.value());
    }
    tail_ += '}';
    // Items joined by commas.
    const std::uint64_t commas = item_sizes_.empty() ? 0 : item_sizes_.size() - 1;
    size_ = head_.size() + items_bytes + commas + tail_.size();
    rewind();
  }

  std::uint64_t size() const override { return size_; }

  void rewind() override {
    stage_ = Stage::kHead;
    pass_.reset();
    pending_.clear();
    next_item_ = 0;
    made_ = 0;
    std::string().swap(chunk_);
    current_ = head_;
    given_ = 0;
  }

  std::size_t read(char* out, std::size_t max) override {
    std::size_t filled = 0;
    while (filled < max) {
      if (current_.empty() && !advance()) break;
      const std::size_t n = std::min(max - filled, current_.size());
      std::memcpy(out + filled, current_.data(), n);
      current_.remove_prefix(n);
      filled += n;
    }
    given_ += filled;
    if (given_ > size_ || (filled == 0 && given_ != size_)) {
      throw std::runtime_error("the request body changed while it was sent");
    }
    return filled;
  }

 private:
  enum class Stage { kHead, kItems, kTail, kDone };

  // The next piece to give: the next item's text, or the tail; false at
  // the end.
  bool advance() {
    switch (stage_) {
      case Stage::kHead:
        stage_ = Stage::kItems;
        pass_ = parts_.items();
        [[fallthrough]];
      case Stage::kItems: {
        while (next_item_ == pending_.size()) {
          pending_.clear();
          next_item_ = 0;
          if (!pass_->next(pending_)) {
            pass_.reset();
            std::string().swap(chunk_);
            stage_ = Stage::kTail;
            current_ = tail_;
            return true;
          }
        }
        // Room made once for the item's text, as the first pass counted it:
        // a text that grew by doubling would hold a long item twice over.
        if (made_ == item_sizes_.size()) throw std::runtime_error("the request body changed while it was sent");
        const std::size_t room = static_cast<std::size_t>(item_sizes_[made_]) + 1;
        if (chunk_.capacity() < room) std::string().swap(chunk_);
        chunk_.clear();
        chunk_.reserve(room);
        if (made_++ > 0) chunk_ += ',';
        base::append_dump(chunk_, pending_[next_item_]);
        // Written: the item's tree goes before the next is made.
        pending_[next_item_++] = nullptr;
        current_ = chunk_;
        return true;
      }
      case Stage::kTail: stage_ = Stage::kDone; return false;
      case Stage::kDone: return false;
    }
    return false;
  }

  Parts parts_;
  std::string head_;
  std::string tail_;
  std::uint64_t size_ = 0;
  // The length of each item's text, in order.
  std::vector<std::uint64_t> item_sizes_;

  Stage stage_ = Stage::kHead;
  std::unique_ptr<Items> pass_;
  std::vector<Json> pending_;
  std::size_t next_item_ = 0;
  std::size_t made_ = 0;  // items made by this pass
  std::string chunk_;
  std::string_view current_;
  std::uint64_t given_ = 0;
};

}  // namespace

std::shared_ptr<net::BodySource> body(Parts parts) { return std::make_shared<JsonBody>(std::move(parts)); }

Json tree(Parts parts) {
  Json array = Json::array();
  {
    auto pass = parts.items();
    std::vector<Json> step;
    while (pass->next(step)) {
      for (Json& item : step) array.push_back(std::move(item));
      step.clear();
    }
  }
  if (parts.settle) parts.settle(parts.members);
  parts.members[parts.key] = std::move(array);
  return std::move(parts.members);
}

}  // namespace vantorel::ai::request_body
