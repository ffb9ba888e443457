// Processor information: CPUID leaves for the cache line, the features and the brand
// string, and /proc/cpuinfo for the cores and sockets.
#include "core/processor_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// Collects processor facts from CPUID registers and from the text of /proc/cpuinfo. One wrapper
// issues CPUID and yields zeros on other architectures, and its callers first ask for the highest
// supported leaf. The cpuinfo readers take a path, with thin callers supplying the real file. Core
// counts and the SSSE3 answer are kept in function-local statics after the first use, while the
// affinity mask is read on each call; getUsableCoreCount combines the two.
#define VOKR_HAVE_CPUID 1
#endif

namespace {

struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf = 0) {
  CpuidRegs r;
#ifdef VOKR_HAVE_CPUID
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

uint32_t highestStandardLeaf() {
#ifdef VOKR_HAVE_CPUID
  return cpuid(0).eax;
#else
  return 0;
#endif
}

uint32_t highestExtendedLeaf() {
#ifdef VOKR_HAVE_CPUID
  return cpuid(0x80000000u).eax;
#else
  return 0;
#endif
}

enum Reg { EBX, ECX, EDX };

// Where each feature is read: leaf, register, bit, in CpuFeature order.
struct FeatureBit {
  uint32_t leaf;
  Reg reg;
  uint8_t bit;
};

// Row i describes enumerator i of CpuFeature, so both lists must change together. kCpuSsse3 is 11,
// and row 11 is {1, ECX, 9}: bit 9 of ecx in leaf 1.
constexpr FeatureBit kFeatureBits[kCpuFeatureCount] = {
    {1, EDX, 23},          {0x80000001u, EDX, 29}, {0x80000001u, ECX, 5}, {1, ECX, 30},
    {7, EBX, 3},           {7, EBX, 8},            {7, EBX, 19},          {7, ECX, 0},
    {1, EDX, 25},          {1, EDX, 26},           {1, ECX, 0},           {1, ECX, 9},
    {1, ECX, 19},          {1, ECX, 20},           {0x80000001u, ECX, 6}, {1, ECX, 25},
    {7, EBX, 29},          {1, ECX, 28},           {0x80000001u, ECX, 11}, {1, ECX, 12},
    {0x80000001u, ECX, 16}, {7, EBX, 5},           {7, EBX, 16},          {7, EBX, 28},
    {7, EBX, 26},          {7, EBX, 27},           {7, EBX, 31},          {7, EBX, 30},
    {7, EBX, 17},          {7, EBX, 21},           {7, ECX, 1},
};

uint32_t pickRegister(const CpuidRegs &r, Reg reg) {
  switch (reg) {
  case EBX: return r.ebx;
  case ECX: return r.ecx;
  default: return r.edx;
  }
}

bool startsWith(const char *line, const char *prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

} // namespace

uint32_t queryCacheLineSize() {
  // Without leaf 0x80000006 the processor would answer with another leaf's data.
  if (highestExtendedLeaf() < 0x80000006u) return 64;
  uint32_t size = cpuid(0x80000006u).ecx & 0xFF;
  return size != 0 ? size : 64;
}

void readCpuFeatures(CpuFeatureFlags flags) {
  // The array parameter is really a pointer, so sizeof flags would clear too few bytes.
  std::memset(flags, 0, kCpuFeatureCount);
  uint32_t maxStandard = highestStandardLeaf();
  uint32_t maxExtended = highestExtendedLeaf();
  CpuidRegs leaf1, leaf7, leafExt;
  bool have1 = maxStandard != 0, have7 = maxStandard >= 7, haveExt = maxExtended >= 0x80000001u;
  if (have1) leaf1 = cpuid(1);
  if (have7) leaf7 = cpuid(7, 0);
  if (haveExt) leafExt = cpuid(0x80000001u);
  for (int i = 0; i < kCpuFeatureCount; i++) {
    const FeatureBit &f = kFeatureBits[i];
    const CpuidRegs *r = nullptr;
    if (f.leaf == 1 && have1) r = &leaf1;
    else if (f.leaf == 7 && have7) r = &leaf7;
    else if (f.leaf == 0x80000001u && haveExt) r = &leafExt;
    if (r) flags[i] = (pickRegister(*r, f.reg) >> f.bit) & 1;
  }
}

bool cpuHasSsse3() {
  // Initialising a local static is thread-safe, so concurrent first callers still read the
  // features only once.
  static const bool has = [] {
    CpuFeatureFlags flags;
    readCpuFeatures(flags);
    return flags[kCpuSsse3] != 0;
  }();
  return has;
}

// Takes the first matching line and cuts it to 47 characters, so buffer needs 48 bytes; it stays
// untouched when null is returned.
char *readCpuInfoModelName(const char *path, char *buffer) {
  FILE *f = std::fopen(path, "r");
  if (!f) return nullptr;
  char *line = nullptr;
  size_t capacity = 0;
  char *result = nullptr;
  while (getline(&line, &capacity, f) > 0) {
    char *colon = std::strchr(line, ':');
    if (!startsWith(line, "model name") || !colon) continue;
    const char *text = colon[1] == ' ' ? colon + 2 : colon + 1;
    size_t n = std::strcspn(text, "\n");
    if (n > 47) n = 47;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    result = buffer;
    break;
  }
  std::free(line);
  std::fclose(f);
  return result;
}

char *getCpuModelName(char *buffer) {
  if (highestExtendedLeaf() < 0x80000004u) return readCpuInfoModelName("/proc/cpuinfo", buffer);
  uint32_t words[12];
  for (uint32_t i = 0; i < 3; i++) {
    CpuidRegs r = cpuid(0x80000002u + i);
    // Each leaf yields 16 bytes of text in the order eax, ebx, ecx, edx, so leaf i fills words 4i
    // to 4i + 3 and three leaves make 48 bytes.
    words[4 * i] = r.eax, words[4 * i + 1] = r.ebx, words[4 * i + 2] = r.ecx, words[4 * i + 3] = r.edx;
  }
  char brand[49];
  std::memcpy(brand, words, 48);
  // The 48 bytes may hold no zero, so the extra byte ends the string before strlen runs.
  brand[48] = '\0';
  const char *text = brand;
  while (*text == ' ') text++;
  // The buffer holds 48 bytes: at most 47 characters and the terminator.
  size_t n = std::strlen(text);
  if (n > 47) n = 47;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

int parseCpuInfoValue(char *line) {
  size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
  const char *colon = std::strchr(line, ':');
  if (!colon) return 0;
  return std::atoi(colon + 1);
}

// With 16 processor lines, physical ids 0 and 1 and 4 cpu cores, this gives 2 packages, 2 x 4 = 8
// physical cores and 16 / 8 = 2 logical processors per core.
uint32_t readCpuInfoCountsFrom(const char *path, uint32_t *packages, uint32_t *logicalPerCore) {
  uint32_t pkgs = 0, perCore = 1, physical = 0;
  FILE *f = std::fopen(path, "r");
  if (f) {
    // Whole lines: the long "flags" lines must not be split into pieces that could be
    // mistaken for the start of another line.
    char *line = nullptr;
    size_t capacity = 0;
    uint32_t processors = 0, cpuCores = 0;
    int largestId = 0;
    bool haveCores = false;
    while (getline(&line, &capacity, f) > 0) {
      if (startsWith(line, "processor")) {
        processors++;
      } else if (startsWith(line, "physical id")) {
        int id = parseCpuInfoValue(line);
        if (id > largestId) largestId = id;
      } else if (!haveCores && startsWith(line, "cpu cores")) {
        int n = parseCpuInfoValue(line);
        cpuCores = n > 0 ? static_cast<uint32_t>(n) : 0;
        // Later cpu cores lines are ignored, so every package is taken to have the core count of
        // the first entry.
        haveCores = true;
      }
    }
    std::free(line);
    std::fclose(f);
    // Ids are taken to count from 0, so the largest plus one is the number of packages; a file
    // without any id line gives 1.
    pkgs = static_cast<uint32_t>(largestId) + 1;
    physical = processors == 0 ? 0 : cpuCores * pkgs;
    // A missing cpu cores line makes physical 0, which must not become the divisor.
    perCore = physical == 0 ? 1 : processors / physical;
    // Fewer listed processors than computed cores, say 6 / 8, divide to 0 and are raised to 1.
    if (perCore == 0) perCore = 1;
  }
  if (packages) *packages = pkgs;
  if (logicalPerCore) *logicalPerCore = perCore;
  return physical;
}

uint32_t readCpuInfoCounts(uint32_t *packages, uint32_t *logicalPerCore) {
  return readCpuInfoCountsFrom("/proc/cpuinfo", packages, logicalPerCore);
}

void readProcessorCountsFrom(const char *path, uint32_t *physical, uint32_t *logical) {
  uint32_t perCore = 1;
  uint32_t cores = readCpuInfoCountsFrom(path, nullptr, &perCore);
  if (physical) *physical = cores;
  if (logical) *logical = cores * perCore;
}

namespace {
struct ProcessorCounts {
  uint32_t physical = 0, logical = 0;
};

const ProcessorCounts &keptProcessorCounts() {
  static const ProcessorCounts counts = [] {
    ProcessorCounts c;
    readProcessorCountsFrom("/proc/cpuinfo", &c.physical, &c.logical);
    return c;
  }();
  return counts;
}
} // namespace

void getProcessorCounts(uint32_t *physical, uint32_t *logical) {
  const ProcessorCounts &c = keptProcessorCounts();
  if (physical) *physical = c.physical;
  if (logical) *logical = c.logical;
}

void getProcessorCountsAgain(uint32_t *physical, uint32_t *logical) { getProcessorCounts(physical, logical); }

uint32_t countAllowedProcessors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // Pid 0 means the calling thread. The call also fails when the kernel's mask does not fit
  // cpu_set_t, and 0 then stands for no known limit.
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 0;
  return static_cast<uint32_t>(CPU_COUNT(&mask));
}

uint32_t getUsableCoreCount() {
  uint32_t physical = 0;
  getProcessorCounts(&physical, nullptr);
  const uint32_t allowed = countAllowedProcessors();
  // For 8 physical cores, a mask of 4 processors gives 4 and one of 16 gives 8; an unreadable
  // mask, reported as 0, sets no limit.
  return allowed > 0 && allowed < physical ? allowed : physical;
}
