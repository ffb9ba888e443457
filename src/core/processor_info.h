// What the program learns about the processor: the cache-line size and instruction-set
// features from CPUID, the brand name, and the core and socket counts of /proc/cpuinfo
// (the default thread count of the parallel analyses).
#pragma once

#include <cstdint>

// Indices into the CpuFeatureFlags bytes.
enum CpuFeature : int {
  kCpuMmx = 0, kCpu64BitMode, kCpuAbm, kCpuRdrand, kCpuBmi1, kCpuBmi2, kCpuAdx, kCpuPrefetchWt1,
  kCpuSse, kCpuSse2, kCpuSse3, kCpuSsse3, kCpuSse41, kCpuSse42, kCpuSse4a, kCpuAes, kCpuSha,
  kCpuAvx, kCpuXop, kCpuFma3, kCpuFma4, kCpuAvx2, kCpuAvx512F, kCpuAvx512CD, kCpuAvx512PF,
  kCpuAvx512ER, kCpuAvx512VL, kCpuAvx512BW, kCpuAvx512DQ, kCpuAvx512Ifma, kCpuAvx512Vbmi,
  kCpuFeatureCount // 31
};

// One byte per feature, 1 when the processor has it.
using CpuFeatureFlags = uint8_t[kCpuFeatureCount];

// The data cache-line size from CPUID leaf 0x80000006; 64 when not reported. Replaces the
// memory layer's fallback, which asks once and keeps the answer.
uint32_t queryCacheLineSize();

// Fills all 31 bytes (0 for every feature the processor lacks).
void readCpuFeatures(CpuFeatureFlags flags);

// SSSE3, read once and kept: it selects the vector paths of bit counting and parsimony.
bool cpuHasSsse3();

// The processor's brand string in buffer (48 bytes), leading blanks dropped; falls back on
// the "model name" line of /proc/cpuinfo; null when neither is there.
char *getCpuModelName(char *buffer);
// The "model name" line of a cpuinfo file; null when the file or the line is missing.
char *readCpuInfoModelName(const char *path, char *buffer);

// The integer after ": " of a cpuinfo line (whose last character, the newline, is dropped).
int parseCpuInfoValue(char *line);

// Physical cores counted from /proc/cpuinfo: packages x "cpu cores". packages and
// logicalPerCore may be null. 0 cores (packages 0, 1 logical per core) without the file.
uint32_t readCpuInfoCounts(uint32_t *packages, uint32_t *logicalPerCore);
// The same from another cpuinfo file.
uint32_t readCpuInfoCountsFrom(const char *path, uint32_t *packages, uint32_t *logicalPerCore);

// Physical cores and logical processors, read once and kept for the run (0 and 0 when
// /proc/cpuinfo says nothing; callers then take one core). Either pointer may be null.
void getProcessorCounts(uint32_t *physical, uint32_t *logical);
// The same counts for the quartet code.
void getProcessorCountsAgain(uint32_t *physical, uint32_t *logical);
// The processors the calling thread may run on (its affinity mask, as set by taskset); 0
// when the mask cannot be read. Asked afresh on every call.
uint32_t countAllowedProcessors();
// The cores that automatic thread counts start from: the physical cores of
// getProcessorCounts, but no more than the processors the affinity mask allows; 0 when the
// cores are unknown. The counts the program prints stay those of getProcessorCounts.
uint32_t getUsableCoreCount();
// Physical cores and logical processors from a cpuinfo file, not kept.
void readProcessorCountsFrom(const char *path, uint32_t *physical, uint32_t *logical);
