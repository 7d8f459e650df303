#include "measurement/script/VAZPHeap.h"

namespace measurement {

VAZPObject::VAZPObject(VAZPHeap& heap, VAZPKind kind) : kind_(kind), heap_(&heap) { heap.track(this); }

VAZPObject::~VAZPObject() {
  if (heap_) heap_->untrack(this);
}

void VAZPObject::destroy() {
  if (heap_) {
    heap_->scheduleFree(this);
  } else {
    // Detached from a heap that is gone: its references were cleared then.
    clearReferences();
    delete this;
  }
}

VAZPHeap::VAZPHeap() = default;

VAZPHeap::~VAZPHeap() {
  // Empty every object (breaking all cycles); those that nobody outside
  // holds are freed, the rest are detached and stay alive, empty.
  std::vector<VAZPObject*> all = snapshot();
  for (VAZPObject* o : all) o->retain();
  for (VAZPObject* o : all) o->clearReferences();
  for (VAZPObject* o : all) o->release();
  while (head_) {
    VAZPObject* o = head_;
    untrack(o);
    o->heap_ = nullptr;
  }
}

void VAZPHeap::track(VAZPObject* object) {
  if (!collecting_ && ++madeSinceCollect_ >= threshold_ && count_ >= 2 * liveAfterCollect_) collect();
  object->next_ = head_;
  if (head_) head_->prev_ = object;
  head_ = object;
  ++count_;
}

void VAZPHeap::untrack(VAZPObject* object) {
  if (object->prev_) object->prev_->next_ = object->next_;
  else head_ = object->next_;
  if (object->next_) object->next_->prev_ = object->prev_;
  object->prev_ = object->next_ = nullptr;
  --count_;
}

void VAZPHeap::scheduleFree(VAZPObject* object) {
  pending_.push_back(object);
  if (draining_) return;
  draining_ = true;
  while (!pending_.empty()) {
    VAZPObject* o = pending_.back();
    pending_.pop_back();
    o->clearReferences();  // may schedule more
    delete o;
  }
  draining_ = false;
}

std::vector<VAZPObject*> VAZPHeap::snapshot() const {
  std::vector<VAZPObject*> all;
  all.reserve(count_);
  for (VAZPObject* o = head_; o; o = o->next_) all.push_back(o);
  return all;
}

void VAZPHeap::collect() {
  if (collecting_) return;
  collecting_ = true;
  std::vector<VAZPObject*> all = snapshot();
  for (VAZPObject* o : all) {
    o->gcRefs_ = o->refs_;
    o->marked_ = false;
  }
  // References from inside the heap do not keep anything alive.
  for (VAZPObject* o : all) {
    o->traverse([](VAZPObject* child, void*) { --child->gcRefs_; }, nullptr);
  }
  // What something outside holds is alive, and so is all it reaches.
  std::vector<VAZPObject*> stack;
  for (VAZPObject* o : all) {
    if (o->gcRefs_ > 0 && !o->marked_) {
      o->marked_ = true;
      stack.push_back(o);
    }
  }
  while (!stack.empty()) {
    VAZPObject* o = stack.back();
    stack.pop_back();
    o->traverse(
        [](VAZPObject* child, void* state) {
          if (!child->marked_) {
            child->marked_ = true;
            static_cast<std::vector<VAZPObject*>*>(state)->push_back(child);
          }
        },
        &stack);
  }
  std::vector<VAZPObject*> garbage;
  for (VAZPObject* o : all) {
    if (!o->marked_) garbage.push_back(o);
  }
  for (VAZPObject* o : garbage) o->retain();
  for (VAZPObject* o : garbage) o->clearReferences();
  for (VAZPObject* o : garbage) o->release();
  liveAfterCollect_ = count_;
  madeSinceCollect_ = 0;
  collecting_ = false;
}

}  // namespace measurement
