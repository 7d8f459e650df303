#pragma once
// Objects handed to the page under small numbers (sign-in credentials,
// snapshot listener registrations): every kind shares one range of ids and
// one lock, so an id is never given to two objects, and a new id is drawn a
// bounded number of times, so that a nearly full range fails an insertion
// instead of spinning.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/services/store/RandomText.h"

namespace services {

template <class... Kinds>
class IdRegistry {
 public:
  // A draw uniform in [0, bound); nothing when the source fails.
  using Draw = std::function<std::optional<std::uint32_t>(std::uint32_t bound)>;

  explicit IdRegistry(std::uint32_t bound = 100'000, int maxDraws = 1000, Draw draw = {})
      : bound_(bound), maxDraws_(maxDraws), draw_(draw ? std::move(draw) : Draw(uniformRandom)) {}

  // Stores the object under a fresh id; nothing when `maxDraws` draws all
  // met ids in use (or the random source failed).
  template <class Kind>
  std::optional<std::int32_t> insert(std::shared_ptr<Kind> object) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < maxDraws_; ++i) {
      auto id = draw_(bound_);
      if (!id || *id >= bound_) continue;
      auto key = static_cast<std::int32_t>(*id);
      if (entries_.count(key)) continue;
      entries_.emplace(key, Entry(std::move(object)));
      return key;
    }
    return std::nullopt;
  }

  // The object of this kind under the id, or null.
  template <class Kind>
  std::shared_ptr<Kind> find(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(static_cast<std::int32_t>(id));
    if (found == entries_.end() || id != found->first) return nullptr;
    if (const auto* object = std::get_if<std::shared_ptr<Kind>>(&found->second)) return *object;
    return nullptr;
  }

  // Takes the object of this kind out; null when the id holds none (so a
  // second removal finds nothing).
  template <class Kind>
  std::shared_ptr<Kind> remove(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(static_cast<std::int32_t>(id));
    if (found == entries_.end() || id != found->first) return nullptr;
    auto* object = std::get_if<std::shared_ptr<Kind>>(&found->second);
    if (!object) return nullptr;
    auto taken = std::move(*object);
    entries_.erase(found);
    return taken;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  using Entry = std::variant<std::shared_ptr<Kinds>...>;

  const std::uint32_t bound_;
  const int maxDraws_;
  Draw draw_;
  mutable std::mutex mutex_;
  std::map<std::int32_t, Entry> entries_;
};

}  // namespace services
