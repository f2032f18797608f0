// sphere_area_table[j] = 2 pi^(j/2) / G(j/2), the surface area of the unit
// sphere in j-dimensional space, for j = 1..9, each the double nearest to
// its closed form (2, 2pi, 4pi, 2pi^2, 8pi^2/3, pi^3, 16pi^3/15, pi^4/3,
// 32pi^4/105), computed at 50 digits with mpmath; entry 0 is fixed at 1.0
// (the formula gives 0).  tests/reference/generate.py recomputes them.
#ifndef SORVIN_SPHERE_AREA_TABLE_H
#define SORVIN_SPHERE_AREA_TABLE_H

namespace sorvin {

inline constexpr double sphere_area_table[10] = {
    1.0,                 // fixed
    2.0,                 // 2
    6.283185307179586,   // 2 pi
    12.566370614359172,  // 4 pi
    19.739208802178716,  // 2 pi^2
    26.318945069571622,  // 8 pi^2 / 3
    31.00627668029982,   // pi^3
    33.07336179231981,   // 16 pi^3 / 15
    32.46969701133415,   // pi^4 / 3
    29.686580124648362,  // 32 pi^4 / 105
};

}  // namespace sorvin

#endif
