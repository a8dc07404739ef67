// The Device as the Signal layer's store: a layer store context whose
// callbacks reach the device's Signal role with one operation context.
//
// A layer call that fails because a store operation failed returns a
// negative code; check() then throws that store error itself (with its
// wrapped causes) rather than the bare code.
#pragma once

#include <exception>
#include <string_view>

#include "velmora/store/Device.hpp"
#include "velmora/util/Context.hpp"

struct signal_protocol_store_context;

namespace velmora::store {

class SignalStore {
 public:
  // The device and the context must outlive this object. Not thread-safe:
  // one layer call at a time.
  SignalStore(Device& device, Context ctx);
  ~SignalStore();
  SignalStore(const SignalStore&) = delete;
  SignalStore& operator=(const SignalStore&) = delete;

  signal_protocol_store_context* get() const { return store_; }
  Device& device() const { return device_; }
  const Context& context() const { return ctx_; }

  // Returns rc when it is not negative; otherwise throws the store error the
  // call ran into, or an error naming what failed and the layer's code.
  int check(int rc, std::string_view what);

  // Used by the callbacks.
  void fail(std::exception_ptr error) { error_ = std::move(error); }

 private:
  Device& device_;
  Context ctx_;
  std::exception_ptr error_;
  signal_protocol_store_context* store_ = nullptr;
};

}  // namespace velmora::store
