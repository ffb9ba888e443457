// Frequency distributions of tree scores and their text histograms (see the header). The
// file copy is written whole through the shared output-file writer.
#include "search/frequency_distribution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/print_hooks.h"
#include "search/criterion.h"
#include "search/services.h"

FrequencyDistribution makeRawDistribution() { return FrequencyDistribution{}; }

namespace {

bool fitsBin(double value) { return value >= double(INT32_MIN) && value <= double(INT32_MAX); }

// Integer bins cover at most this many values, from the smallest score to the largest (8 MB of
// counts): a wider range is counted as raw values in classes, as a range beyond 32 bits is.
// One bar per unit of it (lengths under weights of 1e8) would take gigabytes and be no chart.
constexpr int64_t kMaxIntegerBins = int64_t(1) << 20;

// Integer bins that cannot hold a score (beyond 32 bits, or beyond memory) give way to raw
// values with the same counts, printed in classes: a histogram rather than none.
void turnIntoRawDistribution(FrequencyDistribution &d) {
  for (size_t i = 0; i < d.bins.size(); i++)
    if (d.bins[i]) d.values[double(int64_t(d.low) + int64_t(i))] += d.bins[i];
  d.bins = {};
  d.rawMode = true;
  d.oneRowPerValue = false;
}

// Counts a score in the bin of its integer part; false when no bin can hold it.
bool addToBin(FrequencyDistribution &d, double score) {
  const double whole = std::trunc(score);
  if (!fitsBin(whole)) return false;  // checked before the conversion
  int64_t index = static_cast<int64_t>(whole) - d.low;
  const int64_t size = static_cast<int64_t>(d.bins.size());
  try {
    if (d.count == 0 && (index < 0 || index >= size)) {
      // Nothing counted yet: the bins start at the first score, wherever the range began.
      d.bins.assign(1, 0);
      d.low = static_cast<int32_t>(whole);
      index = 0;
    }
    if (std::max<int64_t>(index, int64_t(d.bins.size()) - 1) - std::min<int64_t>(index, 0) >= kMaxIntegerBins)
      return false;
    if (index < 0) {
      // A score below the first bin extends the bins downward, so that every value from the
      // minimum to the maximum has its own bin.
      d.bins.insert(d.bins.begin(), size_t(-index), 0);
      d.low = static_cast<int32_t>(d.low + index);
      index = 0;
    }
    if (static_cast<size_t>(index) >= d.bins.size()) d.bins.resize(size_t(index) + 1, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  d.bins[size_t(index)]++;
  return true;
}

} // namespace

FrequencyDistribution makeIntegerScoreDistribution(double low, double high) {
  FrequencyDistribution d;
  if (!fitsBin(low) || !fitsBin(high)) return d;
  d.rawMode = false;
  d.oneRowPerValue = true;
  d.low = static_cast<int32_t>(low);
  // A range wider than the bins may cover gets its bins as the scores come.
  if (high - low >= double(kMaxIntegerBins)) return d;
  try {
    d.bins.assign(high >= low ? size_t(high - low) + 1 : 1, 0);
  } catch (const std::bad_alloc &) {
    return makeRawDistribution();
  }
  return d;
}

int addScoreToDistribution(FrequencyDistribution &d, double score) {
  if (!isCurrentScoreValid(score)) return 0;
  try {
    if (!d.rawMode && !addToBin(d, score)) turnIntoRawDistribution(d);
    if (d.rawMode) d.values[score]++;
  } catch (const std::bad_alloc &) {
    return 1;
  }
  d.count++;
  if (score < d.minimum) d.minimum = score;
  if (score > d.maximum) d.maximum = score;
  return 0;
}

std::string getDistributionFileName(const char *given) {
  return given && *given ? std::string(given) : std::string("scoredist.txt");
}

namespace {

// A score with the given decimals, without padding.
std::string scoreText(int decimals, double value) {
  const ScoreText formatted = formatScoreValue(0, decimals, value);
  std::string text(formatted.text);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

struct Row {
  double value;  // the integer value, or the class start
  uint64_t count;
};

int writeDistributionFile(const std::string &path, const std::vector<Row> &rows, bool perValue, double width,
                          int decimals) {
  std::string text;
  char line[64];
  for (const Row &r : rows) {
    if (perValue) {
      std::snprintf(line, sizeof line, "%d\t%d\n", static_cast<int>(r.value), static_cast<int>(r.count));
      text += line;
    } else {
      std::snprintf(line, sizeof line, "\t%d\n", static_cast<int>(r.count));
      text += scoreText(decimals, r.value) + "\t" + scoreText(decimals, r.value + width) + line;
    }
  }
  // Through the shared writer: a temporary file renamed on success (a device written
  // directly), every error reported there.
  PreparedOutputFile file = openPreparedOutputFile(path.c_str(), 1);
  if (!file || commitPreparedOutputFile(file, text.data(), text.size()) != 0) return 1;
  printHooks.print("\nFrequency distribution of tree scores written to file: %s\n", path.c_str());
  return 0;
}

void printRule(int labelWidth, int length, char end) {
  std::string line(size_t(labelWidth) + 1, ' ');
  line += end;
  if (length > 1) line.append(size_t(length - 1), '-');
  printHooks.print("%s\n", line.c_str());
}

} // namespace

int printFrequencyDistribution(const FrequencyDistribution &d, const char *title, bool withMoments, int classes,
                               const std::string &filePath) {
  if (d.minimum >= 1e37 || d.count == 0) return 0;
  const int decimals = getScoreDecimals(getCriterion(), 0, d.minimum);
  int K = classes;
  std::vector<Row> rows;
  double sum = 0, m2 = 0, m3 = 0, m4 = 0, width = 0, start = 0;
  const double N = static_cast<double>(d.count);
  int labelWidth = 0, labelDecimals = std::max(decimals, 3);
  // Every distinct value with its count, in ascending order.
  std::vector<Row> distinct;
  if (d.rawMode) {
    for (const auto &[v, c] : d.values) distinct.push_back({v, c});
  } else {
    for (size_t i = 0; i < d.bins.size(); i++)
      if (d.bins[i]) distinct.push_back({double(d.low + static_cast<int32_t>(i)), d.bins[i]});
  }
  for (const Row &r : distinct) sum += r.value * double(r.count);
  if (withMoments) {
    const double mean = sum / N;
    for (const Row &r : distinct) {
      const double e = r.value - mean;
      m2 += double(r.count) * e * e;
      m3 += double(r.count) * e * e * e;
      m4 += double(r.count) * e * e * e * e;
    }
  }
  const bool perValue = !d.rawMode && d.oneRowPerValue;
  if (perValue) {
    const int lo = static_cast<int>(d.minimum), hi = static_cast<int>(d.maximum);
    for (int v = lo; v <= hi; v++) rows.push_back({double(v), d.bins[size_t(v - d.low)]});
    char text[32];
    labelWidth = std::snprintf(text, sizeof text, "%d", hi);
  } else {
    double lo = d.minimum, hi = d.maximum;
    if (!d.rawMode) {
      lo = std::floor(d.minimum);
      hi = std::floor(d.maximum);
    }
    if (hi > lo && K >= 2) {
      width = (hi - lo) / (K - 1);
      start = d.minimum - width / 2;
    } else {
      K = 1;
    }
    // One row per class: a class count beyond memory is an error, not an abort.
    try {
      rows.assign(size_t(K), Row{0, 0});
    } catch (const std::bad_alloc &) {
      return printHooks.error(0, "Memory allocation failed while preparing the frequency distribution of %d classes.", K);
    }
    for (int k = 0; k < K; k++) rows[size_t(k)].value = start + k * width;
    for (const Row &r : distinct) {
      int k = K < 2 ? 0 : static_cast<int>((r.value - start) / width);
      if (k >= K) k = K - 1;
      if (k < 0) k = 0;
      rows[size_t(k)].count += r.count;
    }
    if (K == 1) rows[0].value = d.minimum;
    const double labelValue = d.rawMode && d.maximum <= 0 ? d.minimum : d.maximum;
    labelWidth = static_cast<int>(scoreText(labelDecimals, labelValue).size());
  }
  uint64_t maxCount = 0;
  for (const Row &r : rows) maxCount = std::max(maxCount, r.count);
  if (maxCount == 0) return 0;
  char text[32];
  const int countWidth = std::snprintf(text, sizeof text, "%d", static_cast<int>(maxCount));
  if (!filePath.empty()) {
    std::vector<Row> fileRows = rows;
    if (!perValue && K == 1) fileRows[0].value = d.minimum;
    if (writeDistributionFile(filePath, fileRows, perValue, width, labelDecimals)) return 1;
  }
  printHooks.print("%s\n\n", title);
  if (withMoments) {
    const double var = m2 / N, sd = std::sqrt(var);
    if (var > 1e-10)
      printHooks.print("%*smean=%f sd=%f g1=%f g2=%f\n", labelWidth + 2, "", sum / N, sd, m3 / (N * var * sd),
                       m4 / (N * var * var) - 3);
    else
      printHooks.print("%*smean=%f sd=%f\n", labelWidth + 2, "", sum / N, sd);
  }
  const int space = getOutputWidth() - labelWidth - countWidth;
  const double scale = double(space - 5) / double(maxCount);
  printRule(labelWidth, space - 4, '/');
  for (size_t k = 0; k < rows.size(); k++) {
    markPreformattedOutput(1);
    if (perValue)
      printHooks.print("%*d %c", labelWidth, static_cast<int>(rows[k].value), '|');
    else
      printHooks.print("%*s %c", labelWidth,
                       scoreText(labelDecimals, d.minimum + double(k) * width).c_str(), '|');
    const int bars = static_cast<int>(std::floor(double(rows[k].count) * scale + 0.5));
    printHooks.print("%s (%d)\n", std::string(size_t(std::max(0, bars)), '#').c_str(),
                     static_cast<int>(rows[k].count));
    markPreformattedOutput(0);
  }
  printRule(labelWidth, space - 4, '\\');
  return 0;
}
