// One server per project folder: an exclusive advisory lock on a lock file in
// the folder, with a one-line record naming the holder. The kernel drops the
// lock when the holder exits, however it exits, so a stale record is simply
// overwritten by the next holder.
#pragma once

#include "HubletTransport/Product.hpp"
#include "HubletTransport/SessionDescriptor.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hublet {

class ProjectLock {
 public:
  struct Holder {
    std::int32_t pid = 0;
    std::string client;
    std::string started;

    Holder(std::int32_t pid, std::string client, std::string started)
        : pid(pid), client(std::move(client)), started(std::move(started)) {}
    explicit Holder(const SessionDescriptor& descriptor)
        : pid(descriptor.pid), client(descriptor.client), started(descriptor.started) {}
    friend bool operator==(const Holder&, const Holder&) = default;
  };

  struct Refusal {
    struct Held {
      std::string root;
      std::string lockFile;
      std::optional<Holder> holder;
      friend bool operator==(const Held&, const Held&) = default;
    };
    struct CannotOpen {
      std::string path;
      std::string reason;
      friend bool operator==(const CannotOpen&, const CannotOpen&) = default;
    };
    struct CannotLock {
      std::string path;
      std::string reason;
      friend bool operator==(const CannotLock&, const CannotLock&) = default;
    };
    std::variant<Held, CannotOpen, CannotLock> value;
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };

  // Turns a refusal into the exception that acquire throws.
  using Refuse = std::function<std::exception_ptr(const Refusal&)>;

  ProjectLock(Holder holder, const Product& product, Refuse refuse);
  ~ProjectLock();
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  // Claims the folder (made when missing); repeated claims through this
  // object are counted. Throws what refuse returns.
  void acquire(const std::string& root);
  void release(const std::string& root);
  void releaseAll();
  std::vector<std::string> heldRoots() const;
  const std::string& fileName() const { return fileName_; }

  // The record in the folder's lock file, without locking or checking that
  // the recorded process lives.
  static std::optional<Holder> holder(const std::string& root, const std::string& fileName);

 private:
  struct Held {
    int fd;
    std::int64_t count;
  };

  std::string fileName_;
  Holder holder_;
  Refuse refuse_;
  mutable std::mutex mutex_;
  std::map<std::string, Held> held_;
  std::map<std::string, std::string> resolved_;
};

}  // namespace hublet
