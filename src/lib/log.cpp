/*
 * Puts whole lines on standard error under one process-wide mutex, and turns a caught exception
 * into such a line.
 */
#include "lib/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kw {

namespace {
std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

void log_line(std::string_view text) {
  std::lock_guard lock(log_mutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string exception_text(std::exception_ptr error) {
  try {
    // Rethrowing a null exception_ptr is undefined, so null falls through to the text at the end.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

void log_exception(std::string_view where, std::exception_ptr error) {
  log_line(std::string(where) + " failed: " + exception_text(error));
}

}  // namespace kw
