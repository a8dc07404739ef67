// The handlers of received nodes, by the node's tag: what the client does
// with a node that is not the answer to one of its own queries.
//
// Threading: the client's strand. It owns the table, filled while the client
// is built; the frame reader asks it whether a tag is handled at all and the
// handler loop runs the tag's handler, one node at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "velmora/binary/Node.hpp"
#include "velmora/util/Context.hpp"

namespace velmora {

class NodeRouter {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(Context, binary::Node)>;

  // Takes the tag over from any handler it had.
  void set(std::string tag, Handler handler) {
    handlers_.insert_or_assign(std::move(tag), std::move(handler));
  }
  // Null when no handler takes the tag; nodes of such tags are dropped.
  const Handler* find(std::string_view tag) const {
    auto it = handlers_.find(tag);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace velmora
