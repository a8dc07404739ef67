// The running session servers of a product, read from its sessions folder;
// what dead servers left behind is pruned on the way.
#pragma once

#include "HubletTransport/SessionDescriptor.hpp"
#include "HubletTransport/SupportPaths.hpp"
#include "ParlorixPlatform/async/EventQueue.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace hublet {

class SessionDirectory {
 public:
  explicit SessionDirectory(SupportPaths paths) : paths_(std::move(paths)) {}

  const SupportPaths& paths() const { return paths_; }

  // Descriptors of running servers, oldest first (by "started", then pid).
  // With probeSockets, a server whose socket does not answer counts as gone.
  // Never fails.
  std::vector<SessionDescriptor> list(bool probeSockets) const;

  class Watcher;
  // The lists of a watch: only the newest unread list waits. Dropping it
  // stops the watcher.
  class Watch {
   public:
    explicit Watch(std::shared_ptr<Watcher> watcher);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    boost::asio::awaitable<std::optional<std::vector<SessionDescriptor>>> next();

   private:
    std::shared_ptr<Watcher> watcher_;
  };

  // Delivers the list at once (probing sockets), then again each time it
  // changes: `debounce` seconds after the last change in the folder, and on
  // rechecks every `recheckEvery` seconds (processes only) when given.
  std::unique_ptr<Watch> watch(boost::asio::any_io_executor executor, double debounce,
                               std::optional<double> recheckEvery) const;

 private:
  SupportPaths paths_;
};

}  // namespace hublet
