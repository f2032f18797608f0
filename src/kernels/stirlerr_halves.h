// stirlerr_halves[k] = Stirling error at n = k/2 for k = 1..30, the double
// nearest to ln G(n+1) - (n+0.5) ln n + n - ln sqrt(2 pi); entry 0 is 0.0
// (the formula has no finite value at n = 0).  The values were computed
// at 50 digits with mpmath and rounded to nearest; tests/reference/
// generate.py recomputes them and the tests compare every entry.
// Only entries 0..29 are read: n = 15 goes to the asymptotic series.
#ifndef SORVIN_STIRLERR_HALVES_H
#define SORVIN_STIRLERR_HALVES_H

namespace sorvin {

inline constexpr double stirlerr_halves[31] = {
    0.0,                    // 0
    0.15342640972002736,    // 0.5
    0.08106146679532726,    // 1
    0.05481412105191765,    // 1.5
    0.0413406959554093,     // 2
    0.03316287351993629,    // 2.5
    0.02767792568499834,    // 3
    0.023746163656297496,   // 3.5
    0.020790672103765093,   // 4
    0.018488450532673187,   // 4.5
    0.016644691189821193,   // 5
    0.015134973221917378,   // 5.5
    0.013876128823070748,   // 6
    0.012810465242920227,   // 6.5
    0.01189670994589177,    // 7
    0.011104559758206917,   // 7.5
    0.010411265261972096,   // 8
    0.009799416126158804,   // 8.5
    0.009255462182712733,   // 9
    0.008768700134139386,   // 9.5
    0.00833056343336287,    // 10
    0.00793411456431402,    // 10.5
    0.007573675487951841,   // 11
    0.007244554301320383,   // 11.5
    0.00694284010720953,    // 12
    0.006665247032707682,   // 12.5
    0.006408994188004207,   // 13
    0.006171712263039458,   // 13.5
    0.0059513701127588475,  // 14
    0.0057462165130101155,  // 14.5
    0.005554733551962801,   // 15
};

}  // namespace sorvin

#endif
