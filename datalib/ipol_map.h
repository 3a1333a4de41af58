// ipol_map: point interpolation through a precomputed form of the positions. For positions
// that are used again and again (the coordinate map of a series), the floor, the fractions and
// the element index of every position are computed once; a row then takes only the loads, the
// weights and the sums. The results are those of Ipol2ldRow, bit for bit.
#pragma once

#include <cstdint>

// Marks of the base index of a position that the precomputed form does not take: the position
// itself is kept in r_1, r_2 and lies out of the reach of the kernel's interpolation, which
// gives it no value (IPOL_MAP_OUT), or is sampled as it is (IPOL_MAP_OTHER); or the position is
// not to be sampled (IPOL_MAP_NONE, ok was 0).
constexpr uint32_t IPOL_MAP_OUT = 0xfffffffdu;
constexpr uint32_t IPOL_MAP_OTHER = 0xfffffffeu;
constexpr uint32_t IPOL_MAP_NONE = 0xffffffffu;

// True when the precomputed form can serve images of Dim_1 x Dim_2 pixels: both at least 2,
// at most 2^24, and fewer than 2^31 pixels.
bool IpolMapFits(int32_t Dim_1, int32_t Dim_2);

// The precomputed form of n positions (f_1[k], f_2[k], flag ok[k]) for images of Dim_1 x Dim_2
// pixels (IpolMapFits must hold): base[k] the element index of the first of the four
// neighbours and r_1[k], r_2[k] the fractions where the position lies off the pixel on both
// axes with all four neighbours in the array; else base[k] is IPOL_MAP_OUT (out of reach of
// Ipol2ld: outside [-1, Dim) on an axis) or IPOL_MAP_OTHER with r_1[k] = f_1[k], r_2[k] =
// f_2[k], or IPOL_MAP_NONE where ok[k] is 0.
void IpolMapBuild(int32_t Dim_1, int32_t Dim_2, const float* f_1, const float* f_2,
                  const uint8_t* ok, int32_t n, uint32_t* base, float* r_1, float* r_2);

// The positions back from their precomputed form (built for images Dim_1 pixels wide):
// f_1[k], f_2[k] and ok[k] as given to IpolMapBuild, bit for bit, where ok[k] was set (the
// fractions and the floor of a position give it back exactly); ok[k] = 0 and the positions 0
// elsewhere.
void IpolMapPositions(int32_t Dim_1, const uint32_t* base, const float* r_1, const float* r_2,
                      int32_t n, float* f_1, float* f_2, uint8_t* ok);

// Ipol2ldRow through the precomputed form: for positions built by IpolMapBuild with the same
// Dim_1, Dim_2, value[k] and count[k] are exactly what Ipol2ldRow gives for them.
void IpolMapRow(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy,
                const uint32_t* base, const float* r_1, const float* r_2, int32_t n, float* value,
                int32_t* count);

// The precomputed form of the unit squares of Isum2ldwERow (centred at f_1[k], f_2[k], flag
// ok[k]) for images of Dim_1 x Dim_2 pixels (IpolMapFits must hold): base[k] the element index of
// the first of the 2 x 2 pixels the square covers and r_1[k], r_2[k] the covered fractions of
// the second pixel on each axis, where the square covers two pixels on both axes inside the
// array, has the extent 1 on both axes, the fraction of the first pixel is 1 - r and the
// position is the base pixel plus r (so that the form gives the position back); else base[k] is
// IPOL_MAP_OUT (the square misses the array on an axis) or IPOL_MAP_OTHER with r_1[k] =
// f_1[k], r_2[k] = f_2[k], or IPOL_MAP_NONE where ok[k] is 0.
// IpolMapPositions gives the positions back from this form as from the other.
void IpolMapBuildSquare(int32_t Dim_1, int32_t Dim_2, const float* f_1, const float* f_2,
                        const uint8_t* ok, int32_t n, uint32_t* base, float* r_1, float* r_2);

// Isum2ldwERow through the precomputed form of its squares: for positions built by
// IpolMapBuildSquare with the same Dim_1, Dim_2, count[k], sum[k], weight[k], varsum[k] and
// varweight[k] are exactly what Isum2ldwERow gives for them (in every mode and weighting; the
// kernels take the squares of the form only with variances, equal weighting and the normal
// mode). Where count[k] is 0 the other outputs are not to be used.
void IpolMapSquareRow(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2,
                      float Dummy, float DDummy, const uint32_t* base, const float* r_1,
                      const float* r_2, int32_t n, float* sum, float* weight, float* varsum,
                      float* varweight, int32_t* count);

// Variants of the IpolMapRow and IpolMapSquareRow kernels: the plain one (the reference) and two
// for the vector extensions of the processor, chosen at run time.
constexpr int IPOL_MAP_PLAIN = 0;
constexpr int IPOL_MAP_AVX2 = 1;
constexpr int IPOL_MAP_AVX512 = 2;

// True when the variant in use is a vector one: only then does the precomputed form beat
// Ipol2ldRow and Isum2ldwERow on the positions as they are (whose straight paths have four lanes
// already).
bool IpolMapFaster();
// True when this processor (and this build) runs the variant.
bool IpolMapVariantSupported(int variant);
// Makes IpolMapRow and IpolMapSquareRow use the variant when it is supported; a negative value
// restores the choice made at start (the widest supported variant). Returns the variant in use. For
// tests and benchmarks; not to be called while a row is being computed.
int IpolMapVariant(int variant);
