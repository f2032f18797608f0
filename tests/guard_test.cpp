// Arrays placed against inaccessible guard pages: inputs in read-only
// pages that end where a PROT_NONE page begins, outputs in writable pages
// that end the same way.  Any read past the elements a call may use, any
// write into an input, or any write beyond out[0..n-1] faults the test.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "exact.h"
#include "sorvin.h"

namespace {

// `count` doubles (or ints) ending exactly at a guard page.
class Guarded {
 public:
  explicit Guarded(size_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    data_pages_ = (bytes + page_ - 1) / page_ + 1;
    base_ = static_cast<char *>(mmap(nullptr, (data_pages_ + 1) * page_, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + data_pages_ * page_, page_, PROT_NONE), 0);
    end_ = base_ + data_pages_ * page_;
  }
  ~Guarded() { munmap(base_, (data_pages_ + 1) * page_); }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;

  template <class T>
  T *place(const T *values, size_t count) {
    T *p = reinterpret_cast<T *>(end_) - count;
    if (count) std::memcpy(p, values, count * sizeof(T));
    return p;
  }
  void read_only() { EXPECT_EQ(mprotect(base_, data_pages_ * page_, PROT_READ), 0); }

 private:
  size_t page_, data_pages_;
  char *base_, *end_;
};

struct Input {
  Guarded mem{4096};
  const double *kappa;
  Input(const double *values, size_t m) : kappa(mem.place(values, m)) { mem.read_only(); }
};

const double coefficients[8] = {20.0, 9.0, 4.0, 2.0, 1.0, 0.5, 0.25, 0.125};

TEST(Guard, TailsReadOnlyTheirMCoefficients) {
  using Tail = double (*)(double, const double *, int, int, int, double);
  for (Tail f : {tailp_gaussian, taild_gaussian, tailp_tprocess, taild_tprocess, tailp_uniform,
                 taild_uniform})
    for (int m = 0; m <= 8; ++m)
      for (int d : {-1, 0, 3, 6, 12}) {
        Input in(coefficients, static_cast<size_t>(m));
        const double v = f(0.5, in.kappa, m, d, 2, 9.0);
        if (m > d + 2) {
          EXPECT_TRUE(std::isnan(v)) << m << " " << d;
        }
      }
  for (int code : {PROC_UNIFORM, PROC_GAUSSIAN, PROC_TPROCESS, 7}) {
    Input in(coefficients, 3);
    (void)tailp(0.5, in.kappa, 3, 2, 2, 9.0, code);
    (void)taild(0.5, in.kappa, 3, 2, 2, 9.0, code);
  }
}

TEST(Guard, CritvalReadsAtMostDPlusOneAndWritesNothing) {
  for (int proc : {PROC_GAUSSIAN, PROC_TPROCESS, PROC_UNIFORM})
    for (int m = 0; m <= 8; ++m)
      for (int d : {-1, 0, 2, 5}) {
        Input in(coefficients, static_cast<size_t>(m));
        // The special case (no terms, alpha > 0.5) with m >= 1 and d = -1
        // once stored into kappa[0]: a read-only page faults on that.
        for (double alpha : {0.05, 0.7, 0.95}) (void)critval(alpha, in.kappa, m, d, 2, 12.0, proc);
      }
}

TEST(Guard, HostEntryPointsWriteOnlyOut) {
  const double levels[3] = {0.9, 0.95, 0.99};
  const double thresholds[3] = {1.5, 2.5, 3.5};
  for (double nuv : {0.0, 15.0})
    for (int mv = 0; mv <= 5; ++mv)
      for (int dv : {-1, 0, 2, 3})
        for (int nv = 0; nv <= 3; ++nv) {
          const size_t count = static_cast<size_t>(nv);
          Guarded gn(8), gm(8), gd(8), gnu(8), lv(64), th(64), out(64);
          const int *n = gn.place(&nv, 1), *m = gm.place(&mv, 1), *d = gd.place(&dv, 1);
          const double *nu = gnu.place(&nuv, 1);
          const double *l = lv.place(levels, count), *c = th.place(thresholds, count);
          for (Guarded *g : {&gn, &gm, &gd, &gnu, &lv, &th}) g->read_only();
          Input in(coefficients, static_cast<size_t>(mv));
          // out ends at its guard page: out[n] would fault; with n = 0 it
          // points at the guard page itself.
          const double none[1] = {0};
          double *o = out.place(none, 0) - nv;
          scritval(in.kappa, d, l, m, nu, o, n);
          stailp(c, in.kappa, m, d, nu, o, n);
          for (int i = 0; i < nv; ++i) {
            if (mv > dv + 2) {
              EXPECT_TRUE(std::isnan(o[i])) << mv << " " << dv;
            }
          }
        }
}

}  // namespace
