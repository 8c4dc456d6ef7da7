// UiCallback: a callback a worker thread queues for the user-interface
// thread, called with the main window's state. It behaves as
// std::function<void(MainFrameState&)> does (copyable, empty or not, made
// from any copyable callable), and it keeps a callable of up to
// kInlineBytes in itself instead of on the heap.
//
// Why: a notice is made on a worker and destroyed on the user-interface
// thread once it ran. std::function keeps on the heap every callable that
// is not trivially copyable (a lambda holding a batch, a shared pointer or
// a string), so each notice cost a block allocated by the worker and freed
// by the user-interface thread. glibc frees a block under the lock of the
// arena it came from, and a worker preempted inside malloc holds its
// arena's lock for as long as it waits for a processor: the window froze
// with it. The notices of a running scan (found-file batches, progress)
// fit here and allocate nothing of their own; larger callables still go on
// the heap.
//
// Thread-safety: none of its own, as std::function: one thread uses an
// object at a time (the bridge hands it from the queuing thread to the
// user-interface thread under its lock).
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace qx {

class MainFrameState;

class UiCallback {
 public:
  // Large enough for the notices of a scan: a found-file batch with its way
  // home (40 bytes), a progress message with its relay (48).
  static constexpr size_t kInlineBytes = 64;

  // A callable kept in place: small enough, no stricter alignment than the
  // buffer's, and movable without throwing (the bridge's queue moves its
  // callbacks as it grows).
  template <class F>
  static constexpr bool kStoredInline =
      sizeof(F) <= kInlineBytes &&
      alignof(F) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<F>;

  UiCallback() noexcept = default;
  UiCallback(std::nullptr_t) noexcept {}  // NOLINT: as std::function

  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, UiCallback> && !std::is_same_v<D, std::nullptr_t> &&
                                     std::is_invocable_v<D&, MainFrameState&>>>
  UiCallback(F&& callable) {  // NOLINT: implicit, as std::function
    static_assert(std::is_copy_constructible_v<D>, "a UiCallback is copyable, as std::function is");
    if constexpr (IsNullable<D>()) {
      if (!callable) return;  // an empty std::function or a null function pointer makes an empty callback
    }
    if constexpr (kStoredInline<D>) {
      ::new (static_cast<void*>(buffer_)) D(std::forward<F>(callable));
    } else {
      ::new (static_cast<void*>(buffer_)) D*(new D(std::forward<F>(callable)));
    }
    ops_ = &kOps<D>;
  }

  UiCallback(const UiCallback& other) {
    if (other.ops_) {
      other.ops_->copy(buffer_, other.buffer_);
      ops_ = other.ops_;
    }
  }
  UiCallback(UiCallback&& other) noexcept {
    if (other.ops_) {
      other.ops_->move(buffer_, other.buffer_);
      ops_ = other.ops_;
      other.ops_ = nullptr;
    }
  }
  UiCallback& operator=(const UiCallback& other) {
    if (this != &other) {
      UiCallback copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  UiCallback& operator=(UiCallback&& other) noexcept {
    if (this != &other) {
      Reset();
      if (other.ops_) {
        other.ops_->move(buffer_, other.buffer_);
        ops_ = other.ops_;
        other.ops_ = nullptr;
      }
    }
    return *this;
  }
  UiCallback& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }
  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, UiCallback> && !std::is_same_v<D, std::nullptr_t> &&
                                     std::is_invocable_v<D&, MainFrameState&>>>
  UiCallback& operator=(F&& callable) {
    *this = UiCallback(std::forward<F>(callable));
    return *this;
  }
  ~UiCallback() { Reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  friend bool operator==(const UiCallback& callback, std::nullptr_t) noexcept { return !callback; }

  // As std::function's: const, calls the callable it holds (which may
  // change its own state); an empty callback throws std::bad_function_call.
  void operator()(MainFrameState& frame) const {
    if (!ops_) throw std::bad_function_call();
    ops_->invoke(buffer_, frame);
  }

  // Whether the callable is kept on the heap (for tests).
  bool OnHeap() const noexcept { return ops_ != nullptr && ops_->onHeap; }

 private:
  struct Ops {
    void (*invoke)(void* storage, MainFrameState& frame);
    void (*copy)(void* to, const void* from);
    void (*move)(void* to, void* from) noexcept;  // leaves `from` destroyed
    void (*destroy)(void* storage) noexcept;
    bool onHeap;
  };

  template <class D>
  static constexpr bool IsNullable() {
    return std::is_pointer_v<D> || std::is_member_pointer_v<D> ||
           std::is_same_v<D, std::function<void(MainFrameState&)>>;
  }

  template <class D>
  static D& Held(void* storage) noexcept {
    if constexpr (kStoredInline<D>)
      return *std::launder(static_cast<D*>(storage));
    else
      return **std::launder(static_cast<D**>(storage));
  }

  template <class D>
  static constexpr Ops kOps = {
      [](void* storage, MainFrameState& frame) { std::invoke(Held<D>(storage), frame); },
      [](void* to, const void* from) {
        const D& source = Held<D>(const_cast<void*>(from));
        if constexpr (kStoredInline<D>)
          ::new (to) D(source);
        else
          ::new (to) D*(new D(source));
      },
      [](void* to, void* from) noexcept {
        if constexpr (kStoredInline<D>) {
          D& source = Held<D>(from);
          ::new (to) D(std::move(source));
          source.~D();
        } else {
          ::new (to) D*(*std::launder(static_cast<D**>(from)));
        }
      },
      [](void* storage) noexcept {
        if constexpr (kStoredInline<D>)
          Held<D>(storage).~D();
        else
          delete *std::launder(static_cast<D**>(storage));
      },
      !kStoredInline<D>,
  };

  void Reset() noexcept {
    if (ops_) {
      const Ops* ops = ops_;
      ops_ = nullptr;
      ops->destroy(buffer_);
    }
  }
  // The callable, or a pointer to it on the heap. Mutable: calling a const
  // callback may change the callable's own state, as std::function allows.
  alignas(std::max_align_t) mutable unsigned char buffer_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

}  // namespace qx
