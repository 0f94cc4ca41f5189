// Two small holders for values that several threads read and replace as a whole.
//
//   SharedSlot<const Detector> detector;   // readers take their own reference
//   auto in_use = detector.load();         // stays alive while in use, whatever replaces it
//   Guarded<std::string> region{"univ"};   // copied out and in under a mutex
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tavrin::server {

// A shared object that can be replaced or cleared at any time: a reader gets its own
// reference, so replacing the object frees nothing still in use. An object dropped by
// store() or exchange() is released outside the lock. Thread-safe.
template <typename T>
class SharedSlot {
 public:
  SharedSlot() = default;
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  [[nodiscard]] std::shared_ptr<T> load() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

  void store(std::shared_ptr<T> value) { (void)exchange(std::move(value)); }

  // Puts `value` in and returns what was there.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    const std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

  [[nodiscard]] explicit operator bool() const { return load() != nullptr; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

// A value read and written whole under a mutex (texts, records). Thread-safe.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] T get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    const std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Runs `edit` on the value under the lock and returns what it returns; `edit` must not
  // touch this holder again.
  template <typename Edit>
  decltype(auto) update(Edit&& edit) {
    const std::lock_guard lock(mutex_);
    return std::forward<Edit>(edit)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tavrin::server
