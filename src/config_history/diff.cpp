// The line diff of the configuration history.
#include <algorithm>
#include <cstdint>

#include "config_history/config_history.h"
#include "lib/text.h"

namespace kw {

namespace {

using Lines = std::vector<std::string_view>;

void emit(std::string& out, bool& first, const char* mark, std::string_view line) {
  if (!first) out += '\n';
  first = false;
  out += mark;
  out += line;
}

// The exact walk over the full table of longest-common-subsequence lengths.
void diff_exact(const Lines& a, const Lines& b, std::string& out, bool& first) {
  const size_t n = a.size(), m = b.size(), w = m + 1;
  std::vector<uint32_t> table((n + 1) * w, 0);
  auto L = [&](size_t i, size_t j) -> uint32_t& { return table[i * w + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;) L(i, j) = a[i] == b[j] ? L(i + 1, j + 1) + 1 : std::max(L(i + 1, j), L(i, j + 1));
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      emit(out, first, "  ", a[i]);
      ++i, ++j;
    } else if (L(i + 1, j) < L(i, j + 1)) {
      emit(out, first, "+ ", b[j++]);
    } else {
      emit(out, first, "- ", a[i++]);
    }
  }
  while (i < n) emit(out, first, "- ", a[i++]);
  while (j < m) emit(out, first, "+ ", b[j++]);
}

// The shortest edit script (Myers), keeping each round's furthest points to walk back. Answers
// false, having written nothing, when it needs more than `max_edits` edits.
bool diff_shortest(const Lines& a, const Lines& b, size_t max_edits, std::string& out, bool& first) {
  const long n = long(a.size()), m = long(b.size());
  const long limit = std::min<long>(n + m, long(max_edits));
  const long offset = limit + 1;
  std::vector<long> v(size_t(2 * limit + 3), 0);
  std::vector<std::vector<int32_t>> trace;
  long found = -1;
  for (long d = 0; d <= limit && found < 0; ++d) {
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                   ? v[size_t(offset + k + 1)]
                   : v[size_t(offset + k - 1)] + 1;
      long y = x - k;
      while (x < n && y < m && a[size_t(x)] == b[size_t(y)]) ++x, ++y;
      v[size_t(offset + k)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return false;

  // Walk back from (n, m), collecting the steps in reverse.
  struct Step {
    char kind;  // ' ', '-', '+'
    long index;
  };
  std::vector<Step> steps;
  long x = n, y = m;
  for (long d = found; d >= 0; --d) {
    const std::vector<int32_t>& pv = trace[size_t(d)];  // the furthest points before round d
    auto at = [&](long k) { return long(pv[size_t(k + d)]); };
    const long k = x - y;
    long prev_x = 0, prev_y = 0;
    if (d > 0) {
      const long prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
      prev_x = at(prev_k);
      prev_y = prev_x - prev_k;
    }
    while (x > prev_x && y > prev_y) {
      --x, --y;
      steps.push_back({' ', x});
    }
    if (d > 0) {
      if (x == prev_x) steps.push_back({'+', prev_y});  // down: a line of b
      else steps.push_back({'-', prev_x});              // right: a line of a
    }
    x = prev_x, y = prev_y;
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->kind == ' ') emit(out, first, "  ", a[size_t(it->index)]);
    else if (it->kind == '-') emit(out, first, "- ", a[size_t(it->index)]);
    else emit(out, first, "+ ", b[size_t(it->index)]);
  }
  return true;
}

}  // namespace

std::string diff_texts(std::string_view current, std::string_view snapshot) {
  const Lines a = split_setting_lines(current), b = split_setting_lines(snapshot);
  std::string out;
  bool first = true;
  if ((a.size() + 1) * (b.size() + 1) <= kExactDiffCells) {
    diff_exact(a, b, out, first);
    return out;
  }
  // Large texts: match the common start and end, then diff the middle.
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  for (size_t i = 0; i < head; ++i) emit(out, first, "  ", a[i]);
  const Lines mid_a(a.begin() + long(head), a.end() - long(tail));
  const Lines mid_b(b.begin() + long(head), b.end() - long(tail));
  if (!diff_shortest(mid_a, mid_b, kMaxDiffEdits, out, first)) {
    for (auto line : mid_a) emit(out, first, "- ", line);
    for (auto line : mid_b) emit(out, first, "+ ", line);
  }
  for (size_t i = a.size() - tail; i < a.size(); ++i) emit(out, first, "  ", a[i]);
  return out;
}

}  // namespace kw
