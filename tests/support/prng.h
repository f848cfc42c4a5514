// The pseudo-random draws of the generated tests: splitmix64, the same
// sequence on every compiler and standard library, so that a seed or an
// index finds a failing input again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnidx::test {

class Prng {
  public:
    explicit Prng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
    bool OneIn(std::size_t n) { return Below(n) == 0; }
    // Uniform in [low, high).
    double Between(double low, double high) {
        return low + (high - low) * static_cast<double>(Next() >> 11) * 0x1p-53;
    }

  private:
    std::uint64_t state_;
};

} // namespace tarnidx::test
