#pragma once
// The program's log: whole lines on standard error, one writer at a time, so that lines written by
// different threads never mix.
//
//   log_line("tray icon unavailable, continuing without it: " + s.error());
//   catch (...) { log_exception("metrics_sampler_loop", std::current_exception()); }
#include <exception>
#include <string>
#include <string_view>

namespace kw {

// Writes `text` and a line end, then flushes.
void log_line(std::string_view text);

// Logs an exception that is caught and not passed on: "{where} failed: {what}" (the exception's
// what(), or "unknown error").
void log_exception(std::string_view where, std::exception_ptr error);

// The text of an exception: its what(), or "unknown error".
std::string exception_text(std::exception_ptr error);

}  // namespace kw
