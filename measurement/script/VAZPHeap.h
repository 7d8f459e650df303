#pragma once
// Ownership of the script runtime's objects.
//
// Maps, arrays, functions, scopes and return signals are reference counted
// (one thread, no atomics) and registered with the heap of their runtime.
// Counting frees what a run drops at once; closures make cycles (a function
// holds its defining scope, the scope binds the function), which counting
// alone never frees, so the heap also finds groups of objects that only
// refer to each other and frees them (collect()). Freeing is iterative: a
// long chain of nested arrays never recurses on the native stack. When the
// heap goes, every object it still tracks is emptied, so nothing leaks even
// if a value outlives its runtime.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace measurement {

class VAZPHeap;

enum class VAZPKind : std::uint8_t {
  Undefined,
  Null,
  Boolean,
  Number,
  String,
  Map,
  Array,
  Function,
  Statement,
  Control,
  Scope,
  Hole,  // an array entry that holds nothing; never seen by programs
};

class VAZPObject {
 public:
  using Visitor = void (*)(VAZPObject* child, void* state);

  VAZPObject(VAZPHeap& heap, VAZPKind kind);
  VAZPObject(const VAZPObject&) = delete;
  VAZPObject& operator=(const VAZPObject&) = delete;
  virtual ~VAZPObject();

  VAZPKind kind() const { return kind_; }
  void retain() { ++refs_; }
  void release() {
    if (--refs_ == 0) destroy();
  }
  std::uint32_t referenceCount() const { return refs_; }
  VAZPHeap* heap() const { return heap_; }

  // Calls the visitor once per object this one holds a reference to.
  virtual void traverse(Visitor visit, void* state) const = 0;
  // Drops every reference this object holds (used to break cycles).
  virtual void clearReferences() = 0;

 private:
  friend class VAZPHeap;
  void destroy();

  std::uint32_t refs_ = 0;
  VAZPKind kind_;
  bool marked_ = false;
  std::int64_t gcRefs_ = 0;
  VAZPHeap* heap_;
  VAZPObject* prev_ = nullptr;
  VAZPObject* next_ = nullptr;
};

// A counted reference to an object.
template <class T>
class VAZPRef {
 public:
  VAZPRef() = default;
  explicit VAZPRef(T* p) : p_(p) {
    if (p_) p_->retain();
  }
  VAZPRef(const VAZPRef& o) : VAZPRef(o.p_) {}
  VAZPRef(VAZPRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  VAZPRef(const VAZPRef<U>& o) : VAZPRef(static_cast<T*>(o.get())) {}
  VAZPRef& operator=(VAZPRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~VAZPRef() {
    if (p_) p_->release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { *this = VAZPRef(); }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
VAZPRef<T> VAZPMake(VAZPHeap& heap, A&&... args) {
  return VAZPRef<T>(new T(heap, std::forward<A>(args)...));
}

class VAZPHeap {
 public:
  VAZPHeap();
  ~VAZPHeap();
  VAZPHeap(const VAZPHeap&) = delete;
  VAZPHeap& operator=(const VAZPHeap&) = delete;

  // Frees every group of objects that is referred to only from inside the
  // group. Safe at any time: references held on the native stack count.
  void collect();
  std::size_t objectCount() const { return count_; }
  // Collection runs by itself when this many objects were made since the
  // last one (and the heap has at least doubled).
  void setCollectThreshold(std::size_t n) { threshold_ = n; }

 private:
  friend class VAZPObject;
  void track(VAZPObject* object);
  void untrack(VAZPObject* object);
  void scheduleFree(VAZPObject* object);
  std::vector<VAZPObject*> snapshot() const;

  VAZPObject* head_ = nullptr;
  std::size_t count_ = 0;
  std::size_t madeSinceCollect_ = 0;
  std::size_t liveAfterCollect_ = 0;
  std::size_t threshold_ = 20000;
  bool collecting_ = false;
  bool draining_ = false;
  std::vector<VAZPObject*> pending_;
};

}  // namespace measurement
