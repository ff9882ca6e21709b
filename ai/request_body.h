#pragma once
// A model request's JSON body, made as it is sent. The conversation is the
// body's one long member (an array of the service's messages); its items
// are made from the run's messages one step at a time (a message, or what
// closes the list), each written and freed before the next is made. So the
// conversation is held once, as the run's messages, while its request is
// sent: the body is never held whole, as text or as a tree.
//
//   client: the body's other members (a JSON object), the array's key and
//           a maker of the items
//   -> body(): one pass makes every item to count the body's bytes
//      (nothing kept but the count), then the client's settle() may change
//      the other members after seeing every item
//   -> the transfer reads it (net::BodySource): the members before the
//      array, each item's text as it is made, the members after it; a
//      transfer that sends the body again starts a fresh pass
//
// The bytes are those base::dump writes for the whole object, byte for
// byte (tree() builds that object, for tests and for the callers that want
// the tree). A pass that makes other bytes than the first one counted (the
// conversation changed while it was sent) fails the transfer instead of
// sending a body of another length.
//
// The maker reads the conversation it was given: the conversation must
// outlive every transfer of the body (a model call lends its run's list
// for the length of the call; see StreamOptions::lent_messages).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "net/http_client.h"

namespace vantorel::ai::request_body {

// One pass over the items of the array: each call of next() appends the
// items of one step to `out` (none, one or several), and gives false once
// every step was made (appending nothing).
class Items {
 public:
  virtual ~Items() = default;
  virtual bool next(std::vector<base::Json>& out) = 0;
};

// A body: its other members, the key of its array and how a pass begins.
struct Parts {
  base::Json members = base::Json::object();
  std::string key;
  // A fresh pass from the first step; called for the count and for every
  // sending of the body.
  std::function<std::unique_ptr<Items>()> items;
  // Called once, after the first pass, to change the other members by what
  // the items were (the pass can leave what it saw in state the maker and
  // this share); may be empty.
  std::function<void(base::Json& members)> settle;
};

// The body, made as it is sent.
std::shared_ptr<net::BodySource> body(Parts parts);

// The same body as one tree: the members with the array of every item.
base::Json tree(Parts parts);

}  // namespace vantorel::ai::request_body
