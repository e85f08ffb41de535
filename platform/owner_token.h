#pragma once

#include <memory>

namespace z5::platform {

class OwnerWatch;

// Held (as a member) by an object that gives its handlers to worker threads. The handlers carry an
// OwnerWatch and are dropped once the token is gone, so a worker that outlives its owner delivers
// nothing to it. Both the owner's destruction and the handlers run on the main thread, so a handler
// never sees its owner half destroyed.
class OwnerToken {
 public:
  OwnerToken() : alive_(std::make_shared<char>()) {}
  // A copy of an owner is a different owner.
  OwnerToken(const OwnerToken&) : OwnerToken() {}
  OwnerToken& operator=(const OwnerToken&) { return *this; }

  OwnerWatch Watch() const;

 private:
  std::shared_ptr<char> alive_;
};

// Tells whether an owner still exists. A default-constructed watch watches nobody and is always
// alive: handlers without an owner are always delivered.
class OwnerWatch {
 public:
  OwnerWatch() = default;

  bool Alive() const { return !watching_ || !owner_.expired(); }

 private:
  friend class OwnerToken;
  explicit OwnerWatch(std::weak_ptr<char> owner) : owner_(std::move(owner)), watching_(true) {}

  std::weak_ptr<char> owner_;
  bool watching_ = false;
};

inline OwnerWatch OwnerToken::Watch() const { return OwnerWatch(alive_); }

}  // namespace z5::platform
