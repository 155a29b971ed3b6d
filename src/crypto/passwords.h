#pragma once

// Which byte strings a password is tried as: the text the user gave, and
// that text in the code pages old Windows tools wrote passwords in.
//
// Threads: see Passwords.

#include <atomic>
#include <optional>
#include <vector>

#include "base/secret.h"
#include "unicode/codepage.h"

namespace quorvel::crypto {

// The byte strings a password is tried as, in order (passwordCandidates),
// and the one found to open the archive. One candidate is right for a whole
// archive, but a wrong one passes an entry's check now and then (1 in 256
// for the traditional cipher, 1 in 65,536 for AES): the one that has opened
// entries is tried first by every other.
//
// Threads: `candidates` is read by any number of threads; settle() and
// settled() may be called on any thread at any time.
struct Passwords {
  Passwords() = default;
  Passwords(Passwords&& other) noexcept
      : candidates(std::move(other.candidates)), settled_(other.settled_.load()) {}
  Passwords& operator=(Passwords&& other) noexcept {
    candidates = std::move(other.candidates);
    settled_.store(other.settled_.load());
    return *this;
  }

  std::vector<Secret> candidates;

  // The candidate an entry's data or the archive's headers proved right;
  // nothing until then.
  std::optional<size_t> settled() const {
    const int at = settled_.load(std::memory_order_acquire);
    return at < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(at));
  }
  // The first proof stands; later ones of the same archive agree with it.
  void settle(size_t candidate) const {
    int none = -1;
    settled_.compare_exchange_strong(none, static_cast<int>(candidate), std::memory_order_acq_rel);
  }
  // The candidates' indexes in the order an entry tries them: the settled
  // one first, then the others in their order.
  std::vector<size_t> order() const;

 private:
  mutable std::atomic<int> settled_{-1};
};

// The user's password as the front end gave it (UTF-8), then, when it holds
// text beyond ASCII, its NFC form, and that text in `namesPage` (the code
// page the archive's names were read in) or, when the names did not say, in
// 949, 932 and 936: Windows tools of the past encoded passwords in the
// system's code page. Pages that cannot encode it and repeats are left out.
Passwords passwordCandidates(const Secret& given, std::optional<unicode::CodePage> namesPage);

}  // namespace quorvel::crypto
