// olmio: the pass of a NeXus frame's write over its pixels for the data
// stack with a mask of a bit a pixel: v = NaN where src is a dummy
// (|x - d| <= dd, when dummies are in effect), else src as it is; bit 7 - k
// of mask byte j is 1 for a dummy pixel 8 j + k, the bits after the last
// pixel 0. Every kind of the pass gives the same bytes; the plain one (a
// loop a pixel) is their reference.
#pragma once

#include <cstddef>
#include <cstdint>

enum OlmNexusPass { OLMNEXUS_PASS_PLAIN, OLMNEXUS_PASS_SSE2, OLMNEXUS_PASS_AVX2 };

// Whether this build and processor run the pass of that kind.
bool olmnexus_pass_available(OlmNexusPass kind);

// The pass of the given kind (one available); the caller's mask starts at a byte.
void olmnexus_dummy_bits_with(OlmNexusPass kind, const float* src, size_t n, bool dummies, float d,
                              float dd, float* v, uint8_t* bits);

// The pass of the fastest kind this processor has.
void olmnexus_dummy_bits(const float* src, size_t n, bool dummies, float d, float dd, float* v,
                         uint8_t* bits);
