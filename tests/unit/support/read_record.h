#pragma once
// Both readers of a record, answering the record written compact or "error: " and the message.
#include <string>
#include <string_view>

#include "records/json.h"

namespace kw::test {

// Reads a T from the value parsed out of `text`, as a command argument arrives.
template <class T>
std::string read_as_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return "bad fixture: " + v.error();
  auto r = json::from_value<T>(*v);
  return r.ok() ? json::to_compact(*r) : "error: " + r.error();
}

// Reads a T straight from `text`, as a file is read.
template <class T>
std::string read_as_text(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r.ok() ? json::to_compact(*r) : "error: " + r.error();
}

}  // namespace kw::test
