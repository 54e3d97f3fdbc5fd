// An answer's matches, read from the storage the search fills.
#include <nearword/nearword.h>

#include <memory>
#include <utility>

#include "matches.h"

using namespace nearword::detail;

namespace nearword {

Matches::Matches() noexcept = default;
// Gives the copy a store of its own, or none if the other has none; entries locate words by
// offset, so they need no adjusting.
Matches::Matches(const Matches& other)
    : store_(other.store_ ? std::make_unique<MatchStore>(*other.store_) : nullptr) {}
Matches::Matches(Matches&& other) noexcept = default;
Matches& Matches::operator=(const Matches& other) {
  // The copy is complete before the move assignment, so a failed allocation leaves the old matches
  // in place.
  if (this != &other) *this = Matches(other);
  return *this;
}
Matches& Matches::operator=(Matches&& other) noexcept = default;
Matches::~Matches() = default;

size_t Matches::size() const noexcept { return store_ ? store_->entries.size() : 0; }

// Needs i < size(), unchecked here. The word is a view into the store's buffer and must not
// outlive it.
Match Matches::operator[](size_t i) const {
  const MatchEntry& e = store_->entries[i];
  return {std::string_view(store_->words.data() + e.offset, static_cast<size_t>(e.length)), e.freq,
          static_cast<int32_t>(e.distance)};
}

}  // namespace nearword
