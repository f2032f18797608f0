// A fixed mixed workload over all 24 functions, run on every hardware
// thread at once, must give exactly the single-threaded bits.
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "exact.h"
#include "sorvin.h"

namespace {

// At namespace scope, so the lambdas below read it directly: [=] makes no copy of it, and all
// threads share this one constant array.
const double kappa[4] = {14.0, 5.0, 2.0, 1.0};

// Appends 24 closures for each k, 960 in all. They capture k and the doubles derived from it by
// value, so a call can be repeated on any thread with the same arguments. For k = 1 these are x =
// 0.37, a = 0.5 and p = 0.5; p stays inside (0, 1).
std::vector<std::function<double()>> workload() {
  std::vector<std::function<double()>> w;
  for (int k = 1; k <= 40; ++k) {
    const double x = 0.37 * k, a = 0.5 * k, p = 1.0 / (k + 1);
    w.push_back([=] { return stirlerr(x) + stirlerr(a); });  // log-gamma branch and table
    w.push_back([=] { return bd0(x, a + 0.1); });
    w.push_back([=] { return dbinom_raw(a, 2 * a + 1, p, 1 - p, k & 1); });
    w.push_back([=] { return dpois_raw(x, a, k & 1); });
    w.push_back([=] { return dgamma(x, a, 1.5, k & 1); });
    w.push_back([=] { return dchisq(x, k, k & 1); });
    w.push_back([=] { return dbeta(p, a, 3, k & 1); });
    w.push_back([=] { return df(x, k, 7, k & 1); });
    w.push_back([=] { return igamma(x, a); });
    w.push_back([=] { return ibeta(p, a, 2.5); });
    w.push_back([=] { return pf(x, k, 12); });
    w.push_back([=] { return mut_pnorm(x - 7, 0.5, 2); });
    w.push_back([=] { return area(k); });  // host log-gamma above 9
    w.push_back([=] { return tailp_gaussian(x / 4, kappa, 4, 10 + k % 4, 2, 0); });
    w.push_back([=] { return taild_gaussian(x / 4, kappa, 4, 10 + k % 4, 2, 0); });
    w.push_back([=] { return tailp_tprocess(x / 4, kappa, 4, 3, 2, a + 2); });
    w.push_back([=] { return taild_tprocess(x / 4, kappa, 4, 3, 2, a + 2); });
    w.push_back([=] { return tailp_uniform(p, kappa, 4, 3, 2, 30); });
    w.push_back([=] { return taild_uniform(p, kappa, 4, 3, 2, 30); });
    w.push_back([=] { return tailp(x / 4, kappa, 4, 12, 2, a, 400 + k % 3); });
    w.push_back([=] { return taild(x / 4, kappa, 4, 12, 2, a, 400 + k % 3); });
    w.push_back([=] { return critval(p / 2, kappa, 4, 3 + k % 9, 2, a, 401 + k % 2); });
    // nu is 0 for even k and a for odd k. The output array is a local, so concurrent calls write
    // to separate stacks, and its two results are folded into one sum for the comparison.
    w.push_back([=] {
      const double levels[2] = {1 - p / 2, 0.99};
      const int d = 11 + k % 3, m = 4, n = 2;
      const double nu = (k % 2) * a;
      double out[2];
      scritval(kappa, &d, levels, &m, &nu, out, &n);
      return out[0] + out[1];
    });
    w.push_back([=] {
      const double c[2] = {x / 4, 3.0};
      const int d = 10 + k % 3, m = 4, n = 2;
      const double nu = (k % 2) * a;
      double out[2];
      stailp(c, kappa, &m, &d, &nu, out, &n);
      return out[0] + out[1];
    });
  }
  return w;
}

TEST(Threads, EveryThreadGetsTheSingleThreadedBits) {
  const auto work = workload();
  std::vector<double> expected;
  for (const auto &f : work) expected.push_back(f());

  // hardware_concurrency may return 0 when the count is unknown; the floor of 2 keeps the test
  // concurrent.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  constexpr int rounds = 3;
  // Sized before the first thread starts and not resized afterwards: thread t appends to got[t]
  // alone, so no lock is needed.
  std::vector<std::vector<double>> got(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Each thread starts at its own offset so that different functions
      // overlap in time.
      for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < work.size(); ++i) {
          const size_t j = (i + t * 7) % work.size();
          got[t].push_back(work[j]());
        }
    });
  for (auto &th : pool) th.join();

  for (unsigned t = 0; t < threads; ++t)
    for (size_t k = 0; k < got[t].size(); ++k) {
      // Undoes the offset to find which closure made result k. For t = 2 and k = 1000, the second
      // round is at i = 1000 % 960 = 40, so j = 40 + 14 = 54.
      const size_t j = (k % work.size() + t * 7) % work.size();
      EXPECT_BITS(got[t][k], expected[j]) << "thread " << t << " call " << j;
    }
  std::printf("[threads] %u threads x %zu calls x %d rounds\n", threads, work.size(), rounds);
}

}  // namespace
