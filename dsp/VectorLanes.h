// How the DSP code writes a vector kernel: the body once, as an always-inline
// template over the fixed GCC vector types below, and thin wrappers that instantiate
// it, one for the baseline (SSE2) and one under [[gnu::target("avx")]] (and one under
// [[gnu::target("avx512f")]] where the wider lanes pay);
// the caller takes the wrapper from a choice made once (the VectorPath a plan stores
// when it is made). A vector type lowers to SSE2 or AVX instructions by itself, and
// with no fused multiply-add on either path each lane goes through the plain code's
// operations in their order, so every path gives the plain code's bits.
//
//   template <class D> [[gnu::always_inline]] inline void scaleBody(double* x, int n, double g)
//   {
//       for (int i = 0; i + lanes::count<D> <= n; i += lanes::count<D>) {
//           D v;
//           lanes::load(v, x + i);
//           lanes::store(x + i, D(v * g));
//       }
//   }
//   void scale(double* x, int n, double g) { scaleBody<lanes::Doubles4>(x, n, g); }
//   [[gnu::target("avx")]] void scaleAvx(double* x, int n, double g) { scaleBody<lanes::Doubles4>(x, n, g); }
#pragma once

#include <immintrin.h> // declares the builtins of every instruction set

#include <cstddef>

namespace sk::lanes {

using Doubles2 = double __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
using Doubles8 = double __attribute__((vector_size(64)));
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

template <class V>
inline constexpr int count = static_cast<int>(sizeof(V) / sizeof(V{}[0]));

// Vectors go in and out of the helpers by reference only: passed by value, a 32-byte
// vector would cross a call differently in baseline and AVX code.
template <class V, class T>
[[gnu::always_inline]] inline void load(V& v, const T* p) noexcept
{
    __builtin_memcpy(&v, p, sizeof v);
}

template <class V, class T>
[[gnu::always_inline]] inline void store(T* p, const V& v) noexcept
{
    __builtin_memcpy(p, &v, sizeof v);
}

// Four values from p, last first: (p[3], p[2], p[1], p[0]).
template <class V, class T>
[[gnu::always_inline]] inline void loadReversed(V& v, const T* p) noexcept
{
    V f;
    load(f, p);
    v = __builtin_shufflevector(f, f, 3, 2, 1, 0);
}

// Four floats from p widened to doubles, in order or last first: one vector load,
// then lane by lane, which GCC turns into one widening conversion on either path (its
// vector conversion of four floats splits the AVX one in two).
[[gnu::always_inline]] inline void widen(Doubles4& v, const float* p) noexcept
{
    Floats4 f;
    load(f, p);
    v = Doubles4{f[0], f[1], f[2], f[3]};
}
// Eight floats widened to doubles, for the kernels built for the widest path.
[[gnu::always_inline]] inline void widen(Doubles8& v, const float* p) noexcept
{
    Floats8 f;
    load(f, p);
    v = __builtin_convertvector(f, Doubles8);
}
[[gnu::always_inline]] inline void widenReversed(Doubles4& v, const float* p) noexcept
{
    Floats4 f;
    load(f, p);
    v = Doubles4{f[3], f[2], f[1], f[0]};
}

// Whether any lane of v is NaN: an unordered compare and the lanes' signs gathered in
// one instruction each, as a generic vector compare would not be (GCC reduces it lane
// by lane). The wider forms use the builtins of their instruction set: a kernel
// compiled for it is the only place they are ever inlined into, which is also why the
// ABI note on the vector values that they pass is moot.
#if defined(__clang__)
// clang checks a builtin's instruction set against the helper it is written in rather
// than the kernel it is inlined into, so its builds (the fuzzers') take the generic
// compare: the same answer, a little slower.
template <class V>
[[gnu::always_inline]] inline bool anyNaN(const V& v) noexcept
{
    const auto unordered = v != v;
    for (int i = 0; i < count<V>; ++i)
        if (unordered[i])
            return true;
    return false;
}
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline bool anyNaN(const Doubles2& v) noexcept
{
    return __builtin_ia32_movmskpd(__builtin_ia32_cmpunordpd(v, v)) != 0;
}
[[gnu::always_inline]] inline bool anyNaN(const Doubles4& v) noexcept
{
    return __builtin_ia32_movmskpd256(__builtin_ia32_cmppd256(v, v, _CMP_UNORD_Q)) != 0;
}
[[gnu::always_inline]] inline bool anyNaN(const Doubles8& v) noexcept
{
    return __builtin_ia32_cmppd512_mask(v, v, _CMP_UNORD_Q, 0xFF, _MM_FROUND_CUR_DIRECTION) != 0;
}
#pragma GCC diagnostic pop
#endif

} // namespace sk::lanes
