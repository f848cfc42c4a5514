// The two ways the formatting code searches text: 16 bytes at a time with
// SSE2, or 8 at a time in integer registers on processors without it. The
// converters take the fastest that the processor has, chosen once; tests and
// benchmarks may name a path, to run each of them (the converters' overloads
// that take one are declared beside them).
#pragma once

namespace tarnidx {

enum class ScanPath { Portable, Sse2 };

// SSE2 where the processor has it (always on x86-64), else the portable path.
ScanPath FastestScanPath();

// Whether this build and this processor can take the path.
bool ScanPathAvailable(ScanPath path);

} // namespace tarnidx
