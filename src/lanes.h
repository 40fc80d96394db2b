// Four doubles processed side by side: the row kernels work on four rows at a
// time, one row per lane.  Every lane performs exactly the operations of the
// scalar code, in the same order: separate multiplications and additions, never
// a fused multiply-add.  A row's value therefore depends neither on its place
// in a block nor on the instruction set the kernels were compiled for.
//
// The helpers take and give vectors by reference only, so that no vector
// crosses a function boundary by value (whose calling convention would depend
// on the instruction set).
#ifndef VENDREL_LANES_H
#define VENDREL_LANES_H

#include <cstdint>
#include <cstring>

typedef double lane4 __attribute__((vector_size(32)));
typedef std::int64_t mask4 __attribute__((vector_size(32)));

// Unaligned load and store: rows start anywhere in a column.
inline void load4(lane4& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

inline void store4(double* p, const lane4& v) {
    std::memcpy(p, &v, sizeof v);
}

inline void load4(mask4& v, const std::int64_t* p) {
    std::memcpy(&v, p, sizeof v);
}

inline void store4(std::int64_t* p, const mask4& v) {
    std::memcpy(p, &v, sizeof v);
}

#endif
